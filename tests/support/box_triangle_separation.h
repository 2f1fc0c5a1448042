// The thirteen-axis separation of a box and a triangle in double precision,
// a reference for the tests of box and triangle routines.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tavel::test {

// Brute-force separation of a box and a triangle over the thirteen axes
// (box faces, triangle face, the nine edge crosses), in double.
inline double BoxTriangleSeparation(const Eigen::Vector3d& half, const Eigen::Matrix3d& rows, const Eigen::Vector3d& c,
                 const Eigen::Vector3d (&v)[3]) {
  std::vector<Eigen::Vector3d> axes = {rows.row(0), rows.row(1), rows.row(2), (v[1] - v[0]).cross(v[2] - v[0])};
  for (int i = 0; i < 3; ++i) {
    for (int a = 0; a < 3; ++a) axes.push_back((v[(i + 1) % 3] - v[i]).cross(rows.row(a).transpose()));
  }
  double best = -1e300;
  for (Eigen::Vector3d ax : axes) {
    if (ax.norm() < 1e-9) continue;
    ax.normalize();
    double tlo = 1e300, thi = -1e300;
    for (const auto& p : v) tlo = std::min(tlo, ax.dot(p)), thi = std::max(thi, ax.dot(p));
    const double r = half[0] * std::fabs(ax.dot(rows.row(0))) + half[1] * std::fabs(ax.dot(rows.row(1))) +
                     half[2] * std::fabs(ax.dot(rows.row(2)));
    const double bc = ax.dot(c);
    best = std::max(best, std::max(tlo - (bc + r), (bc - r) - thi));
  }
  return best;
}

}  // namespace tavel::test
