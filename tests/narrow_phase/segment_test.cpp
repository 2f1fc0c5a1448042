// Closest point on a segment, and the squared distance between two segments
// against an exact double-precision minimisation.
#include <algorithm>
#include <cmath>
#include <limits>

#include "narrow_fixture.h"

namespace tavel::test {
namespace {

using Segments = NarrowTest;
using V3 = Eigen::Vector3f;
using Eigen::Vector3d;

TEST_F(Segments, ClosestPointClampsToTheEnds) {
  struct Case {
    V3 point, want;
  } cases[] = {
      {{5, 3, 0}, {4, 0, 0}},     // beyond the end: the end point
      {{-2, 1, 1}, {0, 0, 0}},    // before the start: the start
      {{1, 7, -3}, {1, 0, 0}},    // between: the foot of the perpendicular
      {{4, 9, 9}, {4, 0, 0}},     // exactly over the end (t = one is kept)
  };
  const uint32_t start = Vec(0, 0, 0), dir = Vec(4, 0, 0), point = Alloc(12);
  for (const Case& c : cases) {
    Put(point, c.point);
    Call<void>(&vel_PSMath_ClosestPointOnSegment, point, start, dir);
    EXPECT_EQ(GetVec(point), c.want) << c.point.transpose();
  }
  // The start is added after the scaled direction: an offset start.
  const uint32_t start2 = Vec(1, 2, 3);
  Put(point, {3, 2, 10});
  Call<void>(&vel_PSMath_ClosestPointOnSegment, point, start2, dir);
  EXPECT_EQ(GetVec(point), V3(3, 2, 3));
}

TEST_F(Segments, ZeroLengthSegmentGivesItsStart) {
  // t = 0/0 fails both comparisons and becomes one: start + 0 * 1.
  const uint32_t start = Vec(2, -1, 5), dir = Vec(0, 0, 0), point = Vec(9, 9, 9);
  Call<void>(&vel_PSMath_ClosestPointOnSegment, point, start, dir);
  EXPECT_EQ(GetVec(point), V3(2, -1, 5));
}

TEST_F(Segments, CrossingSegmentsAreAtDistanceZeroInside) {
  const uint32_t s = Alloc(4), t = Alloc(4);
  const float d = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, Vec(-1, 0, 0), Vec(3, 0, 0), Vec(0, -2, 0),
                              Vec(0, 2, 0));
  EXPECT_EQ(d, 0.0f);
  EXPECT_FLOAT_EQ(Load<float>(s), 0.25f);
  EXPECT_FLOAT_EQ(Load<float>(t), 0.5f);
}

TEST_F(Segments, ParallelAndDegenerateCases) {
  const uint32_t s = Alloc(4), t = Alloc(4);
  // Acute parallel overlap, third rule: s = 0, t = -b0 / a01 on segment 1.
  // P0 = (1,1,0), d0 = (2,0,0); P1 = (0,0,0), d1 = (4,0,0): k = (1,1,0),
  // a01 = -8, b0 = 2: t = 2/8.
  float d = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, Vec(1, 1, 0), Vec(3, 1, 0), Vec(0, 0, 0),
                        Vec(4, 0, 0));
  EXPECT_FLOAT_EQ(d, 1.0f);
  EXPECT_EQ(Load<float>(s), 0.0f);
  EXPECT_FLOAT_EQ(Load<float>(t), 0.25f);
  // Obtuse parallel (opposite directions), apart along the line: s = 1 and
  // t from the obtuse rules. P0 = (0,1,0)..(2,1,0); P1 = (5,0,0)..(3,0,0).
  d = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, Vec(0, 1, 0), Vec(2, 1, 0), Vec(5, 0, 0),
                  Vec(3, 0, 0));
  EXPECT_FLOAT_EQ(d, 2.0f);  // (2,1,0) to (3,0,0)
  EXPECT_EQ(Load<float>(s), 1.0f);
  EXPECT_EQ(Load<float>(t), 1.0f);
  // A degenerate segment 0 (det = 0) is a point: its closest point on
  // segment 1, at an end or inside (where the parallel rules alone give the
  // start, 5 instead of 4).
  d = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, Vec(-1, 2, 0), Vec(-1, 2, 0), Vec(0, 0, 0),
                  Vec(4, 0, 0));
  EXPECT_FLOAT_EQ(d, 5.0f);
  EXPECT_EQ(Load<float>(s), 0.0f);
  EXPECT_EQ(Load<float>(t), 0.0f);
  d = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, Vec(1, 2, 0), Vec(1, 2, 0), Vec(0, 0, 0),
                  Vec(4, 0, 0));
  EXPECT_FLOAT_EQ(d, 4.0f);
  EXPECT_EQ(Load<float>(s), 0.0f);
  EXPECT_FLOAT_EQ(Load<float>(t), 0.25f);
  d = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, Vec(6, 2, 0), Vec(6, 2, 0), Vec(0, 0, 0),
                  Vec(4, 0, 0));
  EXPECT_FLOAT_EQ(d, 8.0f);
  EXPECT_EQ(Load<float>(t), 1.0f);
  // Null output addresses: nothing stored, the distance still returned.
  Store<float>(s, 42.0f);
  d = Call<float>(&vel_PSShape_SqrDistSegmentSegment, 0u, 0u, Vec(-1, 0, 0), Vec(3, 0, 0), Vec(0, -2, 1),
                  Vec(0, 2, 1));
  EXPECT_FLOAT_EQ(d, 1.0f);
  EXPECT_EQ(Load<float>(s), 42.0f);
}

// Against the exact minimum, 20000 random pairs (a quarter of them nearly
// parallel): the distance within 1e-4 of the squared scale of the inputs
// (2e-3 for the nearly parallel ones), the
// parameters in [0, 1] and the distance they name equal to the one returned.
TEST_F(Segments, SquaredDistanceMatchesExactMinimum) {
  const uint32_t s = Alloc(4), t = Alloc(4);
  const uint32_t p0 = Alloc(12), q0 = Alloc(12), p1 = Alloc(12), q1 = Alloc(12);
  double worst = 0, worst_parallel = 0;
  for (int n = 0; n < 20000; ++n) {
    V3 a = RandomVec(), b = RandomVec(), c = RandomVec(), d = RandomVec();
    if (n % 4 == 0) d = c + (b - a) * Uniform(-2, 2) + RandomVec(-1e-3f, 1e-3f);
    Put(p0, a), Put(q0, b), Put(p1, c), Put(q1, d);
    const float got = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, p0, q0, p1, q1);
    const double want = ExactSegSeg(a.cast<double>(), b.cast<double>(), c.cast<double>(), d.cast<double>());
    const double scale = 1.0 + std::max({a.squaredNorm(), b.squaredNorm(), c.squaredNorm(), d.squaredNorm()});
    const double err = std::fabs(got - want) / scale;
    if (n % 4 == 0) {
      worst_parallel = std::max(worst_parallel, err);
    } else {
      worst = std::max(worst, err);
    }
    const float sv = Load<float>(s), tv = Load<float>(t);
    ASSERT_TRUE(sv >= 0 && sv <= 1 && tv >= 0 && tv <= 1) << n;
    const double named = ((a + sv * (b - a)) - (c + tv * (d - c))).cast<double>().squaredNorm();
    ASSERT_NEAR(named, got, 1e-4 * scale) << n;
  }
  EXPECT_LT(worst, 1e-4);
  // Nearly parallel pairs take the parallel rules, which treat the
  // directions as exactly parallel: within 2e-3 of the scale.
  EXPECT_LT(worst_parallel, 2e-3);
}

}  // namespace
}  // namespace tavel::test
