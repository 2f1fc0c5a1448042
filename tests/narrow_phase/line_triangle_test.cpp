// Line and segment against a triangle: hand cases of the bounds and the
// parallel case, and random lines against plane intersection and barycentric
// coordinates in double precision.
#include <cmath>

#include "narrow_fixture.h"

namespace tavel::test {
namespace {

using LineTriangle = NarrowTest;
using V3 = Eigen::Vector3f;
using Eigen::Vector3d;

// Counter-clockwise seen from +z: the front faces +z, lines must run along -z.
struct LineTriangleVerts {
  uint32_t v0, v1, v2;
};

TEST_F(LineTriangle, LineTestIsOneSidedAndInclusive) {
  const LineTriangleVerts tri{Vec(0, 0, 0), Vec(4, 0, 0), Vec(0, 4, 0)};
  struct Case {
    V3 a, d;
    uint32_t want;
  } cases[] = {
      {{1, 1, 5}, {0, 0, -1}, 1},    // through the inside from the front
      {{1, 1, 5}, {0, 0, 1}, 0},     // the same line reversed
      {{0, 0, 5}, {0, 0, -1}, 1},    // through a vertex
      {{2, 0, 5}, {0, 0, -1}, 1},    // through an edge
      {{2, 2, 5}, {0, 0, -1}, 1},    // through the hypotenuse
      {{2.01f, 2, 5}, {0, 0, -1}, 0},  // just outside it
      {{-1, 1, 0}, {1, 0, 0}, 1},    // lying in the plane: every volume is zero
      {{5, 5, 5}, {0, 0, -1}, 0},
  };
  const uint32_t a = Alloc(12), d = Alloc(12);
  for (const Case& c : cases) {
    Put(a, c.a), Put(d, c.d);
    EXPECT_EQ(Call<uint32_t>(&vel_PSShape_IntersectLineTriangle, a, d, tri.v0, tri.v1, tri.v2), c.want)
        << c.a.transpose() << " / " << c.d.transpose();
  }
}

TEST_F(LineTriangle, SegmentBoundsAndParallelCase) {
  // Vertices inside larger records, 24 bytes apart, as the graphics ray test passes them.
  const uint32_t block = Alloc(72);
  Put(block, {0, 0, 0}), Put(block + 24, {4, 0, 0}), Put(block + 48, {0, 4, 0});
  const uint32_t a = Alloc(12), d = Alloc(12), tmax = Alloc(4);
  auto run = [&](V3 av, V3 dv, float limit) {
    Put(a, av), Put(d, dv);
    Store<float>(tmax, limit);
    return Call<uint32_t>(&vel_PSShape_IntersectLineSegmentTriangle, a, d, block, block + 24, block + 48, tmax);
  };
  // Ends exactly on the triangle: t = tmax is a hit (both sides).
  EXPECT_EQ(run({1, 1, 2}, {0, 0, -1}, 2.0f), 1u);
  EXPECT_EQ(Load<float>(tmax), 2.0f);
  EXPECT_EQ(run({1, 1, -2}, {0, 0, 1}, 2.0f), 1u);
  // One short of it: a miss, tmax untouched.
  EXPECT_EQ(run({1, 1, 2}, {0, 0, -1}, 1.99f), 0u);
  EXPECT_EQ(Load<float>(tmax), 1.99f);
  // Behind the start.
  EXPECT_EQ(run({1, 1, -2}, {0, 0, -1}, 10.0f), 0u);
  // Edges and vertices count; outside does not.
  EXPECT_EQ(run({0, 0, 1}, {0, 0, -1}, 10.0f), 1u);
  EXPECT_EQ(Load<float>(tmax), 1.0f);
  EXPECT_EQ(run({2, 2, 1}, {0, 0, -2}, 10.0f), 1u);
  EXPECT_EQ(Load<float>(tmax), 0.5f);
  EXPECT_EQ(run({-0.01f, 1, 1}, {0, 0, -1}, 10.0f), 0u);
  // Parallel: a start in the plane is a hit at t = 0 even outside the
  // triangle; a start off the plane misses.
  EXPECT_EQ(run({9, 9, 0}, {1, 0, 0}, 10.0f), 1u);
  EXPECT_EQ(Load<float>(tmax), 0.0f);
  EXPECT_EQ(run({1, 1, 0.5f}, {1, 0, 0}, 10.0f), 0u);
  // A triangle without area (n = 0) is a miss, not a hit at t = 0, and
  // leaves tmax alone.
  const uint32_t flat = Alloc(36);
  Put(flat, {0, 0, 0}), Put(flat + 12, {1, 1, 1}), Put(flat + 24, {2, 2, 2});
  Put(a, {0, 0, 5}), Put(d, {0, 0, -1});
  Store<float>(tmax, 10.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_PSShape_IntersectLineSegmentTriangle, a, d, flat, flat + 12, flat + 24, tmax), 0u);
  EXPECT_EQ(Load<float>(tmax), 10.0f);
}

// Random lines and triangles (10000 each way); cases within 1e-3 of a bound
// are skipped, the rest must agree exactly on hit or miss, and t within 1e-4
// relative.
TEST_F(LineTriangle, RandomLinesAgreeWithPlaneAndBarycentricReference) {
  const uint32_t a = Alloc(12), d = Alloc(12), v0 = Alloc(12), v1 = Alloc(12), v2 = Alloc(12), tmax = Alloc(4);
  int hits = 0, compared = 0;
  for (int n = 0; n < 10000; ++n) {
    const V3 p0 = RandomVec(), p1 = RandomVec(), p2 = RandomVec(), av = RandomVec(-8, 8);
    const V3 target = p0 + Uniform(-0.3f, 1) * (p1 - p0) + Uniform(-0.3f, 1) * (p2 - p0);
    const V3 dv = (target - av) * Uniform(0.2f, 2.0f);
    Put(a, av), Put(d, dv), Put(v0, p0), Put(v1, p1), Put(v2, p2);
    const float limit = Uniform(0, 3);
    Store<float>(tmax, limit);

    const Vector3d A = av.cast<double>(), D = dv.cast<double>(), V0 = p0.cast<double>();
    const Vector3d e1 = p1.cast<double>() - V0, e2 = p2.cast<double>() - V0, nn = e1.cross(e2);
    const double den = nn.dot(D);
    if (std::fabs(den) < 1e-3 * nn.norm() * D.norm()) continue;
    const double t = -nn.dot(A - V0) / den;
    // Barycentric weights of V1 and V2 by solving in the plane.
    const Vector3d r = A + t * D - V0;
    Eigen::Matrix2d m;
    m << e1.dot(e1), e1.dot(e2), e1.dot(e2), e2.dot(e2);
    const Eigen::Vector2d vw = m.inverse() * Eigen::Vector2d(e1.dot(r), e2.dot(r));
    const double u = 1 - vw[0] - vw[1];
    const double margin = std::min({std::fabs(vw[0]), std::fabs(vw[1]), std::fabs(u)});
    if (margin < 1e-3 || std::fabs(t) < 1e-3 || std::fabs(t - limit) < 1e-3) continue;
    const bool inside = vw[0] >= 0 && vw[1] >= 0 && u >= 0;
    ++compared;

    const bool line_want = inside && den < 0;
    EXPECT_EQ(Call<uint32_t>(&vel_PSShape_IntersectLineTriangle, a, d, v0, v1, v2), line_want ? 1u : 0u) << n;
    const bool seg_want = inside && t >= 0 && t <= limit;
    ASSERT_EQ(Call<uint32_t>(&vel_PSShape_IntersectLineSegmentTriangle, a, d, v0, v1, v2, tmax), seg_want ? 1u : 0u)
        << n;
    if (seg_want) {
      ++hits;
      EXPECT_NEAR(Load<float>(tmax), t, 1e-4 * (1 + t)) << n;
    } else {
      EXPECT_EQ(Load<float>(tmax), limit) << n;
    }
  }
  EXPECT_GT(compared, 8000);
  EXPECT_GT(hits, 1000);
}

}  // namespace
}  // namespace tavel::test
