// Fixture of the narrow-phase tests: guest vectors in and out, the physics
// tolerances that only the game image holds (each set to one documented test
// value), and a seeded random source.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "box_triangle_separation.h"
#include "guest_fixture.h"
#include "pair_test_shapes.h"
#include "kiln/function_registry.h"
#include "physics/pair_collision/collision_triangle.h"
#include "math/constants.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/contact_candidate.h"
#include "physics/pair_collision/pair_collision.h"

namespace tavel::test {

// Distance of the origin from a triangle, exact in double: the plane's foot
// when it lies inside, else the nearest of the three clamped edges.
inline double TriangleDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const Eigen::Vector3d n = (b - a).cross(c - a);
  const Eigen::Vector3d foot = n * (n.dot(a) / n.squaredNorm());
  auto same_side = [&](const Eigen::Vector3d& p, const Eigen::Vector3d& q, const Eigen::Vector3d& r) {
    return (q - p).cross(foot - p).dot(n) >= 0 && (r - q).cross(foot - q).dot(n) >= 0 &&
           (p - r).cross(foot - r).dot(n) >= 0;
  };
  if (same_side(a, b, c)) return foot.norm();
  double best = 1e300;
  const Eigen::Vector3d v[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d s = v[i], e = v[(i + 1) % 3] - s;
    const double t = std::clamp(-s.dot(e) / e.squaredNorm(), 0.0, 1.0);
    best = std::min(best, (s + t * e).norm());
  }
  return best;
}

// Exact minimum of |P0 + s d0 - P1 - t d1|^2 over the unit square: the inner
// stationary point when it lies inside, and the four edges clamped.
inline double ExactSegSeg(const Eigen::Vector3d& p0, const Eigen::Vector3d& q0, const Eigen::Vector3d& p1,
                          const Eigen::Vector3d& q1) {
  const Eigen::Vector3d d0 = q0 - p0, d1 = q1 - p1, r = p0 - p1;
  auto dist = [&](double s, double t) { return (r + s * d0 - t * d1).squaredNorm(); };
  auto clamp01 = [](double x) { return std::clamp(std::isfinite(x) ? x : 0.0, 0.0, 1.0); };
  double best = std::numeric_limits<double>::infinity();
  const double a = d0.dot(d0), b = d0.dot(d1), c = d1.dot(d1), d = d0.dot(r), e = d1.dot(r);
  const double den = a * c - b * b;
  if (den > 1e-12 * a * c) {
    const double s = (b * e - c * d) / den, t = (a * e - b * d) / den;
    if (s >= 0 && s <= 1 && t >= 0 && t <= 1) best = dist(s, t);
  }
  for (double s : {0.0, 1.0}) best = std::min(best, dist(s, c > 0 ? clamp01((e + s * b) / c) : 0.0));
  for (double t : {0.0, 1.0}) best = std::min(best, dist(a > 0 ? clamp01((t * b - d) / a) : 0.0, t));
  return best;
}

// Squared distance of a segment from a triangle, exact in double: 0 when the
// segment crosses the triangle, else the least of its ends against the
// triangle and the three edges against the segment.
inline double ExactSegTriSqr(const Eigen::Vector3d& p, const Eigen::Vector3d& q, const Eigen::Vector3d (&v)[3]) {
  const Eigen::Vector3d n = (v[1] - v[0]).cross(v[2] - v[0]);
  const double dp = n.dot(p - v[0]), dq = n.dot(q - v[0]);
  if ((dp <= 0 && dq >= 0) || (dp >= 0 && dq <= 0)) {
    if (dp != dq) {
      const Eigen::Vector3d x = p + (q - p) * (dp / (dp - dq));
      bool inside = true;
      for (int i = 0; i < 3; ++i) inside = inside && (v[(i + 1) % 3] - v[i]).cross(x - v[i]).dot(n) >= 0;
      if (inside) return 0;
    }
  }
  double best = std::min(std::pow(TriangleDistance(v[0] - p, v[1] - p, v[2] - p), 2),
                         std::pow(TriangleDistance(v[0] - q, v[1] - q, v[2] - q), 2));
  for (int i = 0; i < 3; ++i) best = std::min(best, ExactSegSeg(p, q, v[i], v[(i + 1) % 3]));
  return best;
}

// Barycentric coordinates (of b and c) of p's projection onto the triangle's
// plane, in double; with the plane distance, whether p lies on the triangle
// within tol.
inline bool OnTriangle(const Eigen::Vector3f& p, const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                       const Eigen::Vector3f& c, double tol) {
  const Eigen::Vector3d e1 = (b - a).cast<double>(), e2 = (c - a).cast<double>(), r = (p - a).cast<double>();
  const double d11 = e1.dot(e1), d12 = e1.dot(e2), d22 = e2.dot(e2), den = d11 * d22 - d12 * d12;
  const double b1 = (d22 * e1.dot(r) - d12 * e2.dot(r)) / den, b2 = (d11 * e2.dot(r) - d12 * e1.dot(r)) / den;
  const double plane = e1.cross(e2).normalized().dot(r);
  return std::fabs(plane) < tol && b1 > -tol && b2 > -tol && b1 + b2 < 1 + tol;
}

class NarrowTest : public GuestTest {
 protected:
  // Test values of the image's physics tolerances.
  static constexpr float kTestLineEpsilon = 1e-6f;    // |n . D| below it: parallel
  static constexpr float kTestMinRadialSqr = 1e-8f;   // radial vectors shorter: on the axis
  static constexpr float kTestSegmentTau = 1e-5f;     // determinant below it: parallel segments

  static constexpr float kTestSimplexFlatness = 1e-10f;  // squared volume below it: flat

  void SetUp() override {
    GuestTest::SetUp();
    Store<float>(vel::physics::k::kSimplexFlatness, kTestSimplexFlatness);
    Store<float>(vel::math::k::kLargeValue, 3.4e38f);  // the image's large value
    Store<float>(vel::physics::k::kLineParallelEpsilon, kTestLineEpsilon);
    Store<float>(vel::physics::k::kMinRadialSqr, kTestMinRadialSqr);
    Store<float>(vel::physics::k::kSegmentParallelTau, kTestSegmentTau);
  }

  uint32_t Floats(std::initializer_list<float> values) {
    uint32_t a = Alloc(static_cast<uint32_t>(values.size() * 4));
    uint32_t i = 0;
    for (float v : values) Store<float>(a + 4 * i++, v);
    return a;
  }
  uint32_t Vec(float x, float y, float z) { return Floats({x, y, z}); }
  uint32_t Vec(const Eigen::Vector3f& v) { return Floats({v.x(), v.y(), v.z()}); }
  void Put(uint32_t a, const Eigen::Vector3f& v) {
    for (int i = 0; i < 3; ++i) Store<float>(a + 4 * i, v[i]);
  }
  Eigen::Vector3f GetVec(uint32_t a) { return {Load<float>(a), Load<float>(a + 4), Load<float>(a + 8)}; }

  // A collision triangle laid out from its vertices: the face normal, plane
  // offset and outward edge planes worked out in double precision.
  uint32_t Triangle(const Eigen::Vector3f& a, const Eigen::Vector3f& b, const Eigen::Vector3f& c, uint32_t flags = 0,
                    uint32_t at = 0) {
    if (at == 0) at = Alloc(sizeof(vel::physics::PSCollisionTriangle));
    const Eigen::Vector3d v[3] = {a.cast<double>(), b.cast<double>(), c.cast<double>()};
    const Eigen::Vector3d n = (v[1] - v[0]).cross(v[2] - v[0]).normalized();
    Put(at, n.cast<float>());
    Store<float>(at + 12, float(-n.dot(v[0])));
    for (int i = 0; i < 3; ++i) {
      Put(at + 0x10 + 12 * i, v[i].cast<float>());
      const Eigen::Vector3d e = v[(i + 1) % 3] - v[i];
      const Eigen::Vector3d out = e.cross(n).normalized();
      Put(at + 0x34 + 16 * i, out.cast<float>());
      Store<float>(at + 0x34 + 16 * i + 12, float(-out.dot(v[i])));
    }
    Store<uint32_t>(at + 0x64, flags);
    return at;
  }

  // A rigid frame as two row-vector 4x4 matrices: the one at `matrix` maps
  // local points to p rows + c, the one at `inverse` back (local_a =
  // (x - c) . row_a).
  void PutFrame(uint32_t matrix, uint32_t inverse, const Eigen::Matrix3f& rows, const Eigen::Vector3f& c) {
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        Store<float>(matrix + 16 * r + 4 * k, rows(r, k));
        Store<float>(inverse + 16 * k + 4 * r, rows(r, k));
      }
      Store<float>(matrix + 16 * r + 12, 0.0f);
      Store<float>(inverse + 16 * r + 12, 0.0f);
      Store<float>(inverse + 48 + 4 * r, float(-(c.cast<double>().dot(rows.row(r).transpose().cast<double>()))));
    }
    Put(matrix + 48, c);
    Store<float>(matrix + 60, 1.0f);
    Store<float>(inverse + 60, 1.0f);
  }

  std::mt19937 rng_{0x7E57A11u};
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  // A rotation from the seeded source (Eigen's own random rotation draws
  // from the process-wide rand() and would tie tests to their order).
  Eigen::Matrix3f RandomRotation() {
    return Eigen::Quaternionf(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)).normalized().toRotationMatrix();
  }
  Eigen::Vector3f RandomVec(float lo = -5.0f, float hi = 5.0f) {
    return {Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)};
  }
};

// Tests whose shapes are boxes with a margin (a point when the box is empty).
class BoxShapeTest : public NarrowTest {
 protected:
  uint32_t table_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    table_ = Alloc(13 * 4);
    Store<uint32_t>(table_ + 0x2C, Synthetic("pair test margin", &BoxShapeTestMargin));
    Store<uint32_t>(table_ + 0x30, Synthetic("pair test support", &BoxShapeTestSupport));
  }
  static uint32_t Synthetic(const char* name, PPCFunc* fn) {
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, fn);
    return kiln::runtime::GuestAddressOfName(name);
  }
  uint32_t Shape(float margin, Eigen::Vector3f half = Eigen::Vector3f::Zero()) {
    const uint32_t s = Alloc(0x60);
    Store<uint32_t>(s, table_);
    Store<float>(s + 0x50, margin);
    Put(s + 0x54, half);
    return s;
  }
};

}  // namespace tavel::test
