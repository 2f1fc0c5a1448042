// Box against one collision triangle: the plane rejection at its bound, a
// box flat on a large triangle, a small triangle under a box face, the
// one-sided back, and random boxes against a brute-force separating-axis
// test over the thirteen axes.
#include <cmath>

#include "narrow_fixture.h"
#include "physics/pair_collision/box_triangle.h"

namespace tavel::test {
namespace {

using V3b = Eigen::Vector3f;
using M3b = Eigen::Matrix3f;

class BoxTriangle : public NarrowTest {
 protected:
  // Test values of the image's box-stage constants.
  static constexpr float kTestEpsilon = 1e-4f;   // bias and tolerance
  static constexpr float kTestBig = 1e30f;       // interval and clipping starts
  static constexpr float kTestInPlane = 0.05f;   // factor of the in-plane threshold
  uint32_t query_ = 0, out_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    Store<float>(vel::physics::k::kPenetrationTolerance, kTestEpsilon);
    Store<float>(vel::physics::k::kSearchBig, kTestBig);
    Store<float>(vel::physics::k::kSearchNegBig, -kTestBig);
    Store<float>(vel::physics::k::kSearchLow, -kTestBig);
    Store<float>(vel::physics::k::kSearchHigh, kTestBig);
    Store<float>(vel::math::k::kWordAE8, kTestInPlane);
    query_ = Alloc(148);
    out_ = Alloc(28 * 11);
  }
  // rows: the box axes in the triangle's space (orthonormal).
  uint32_t Run(uint32_t tri, V3b half, const M3b& rows, V3b c, float m) {
    Put(query_, half);
    PutFrame(query_ + 12, query_ + 76, rows, c);
    Store<uint32_t>(query_ + 140, tri);
    Store<float>(query_ + 144, m);
    return Call<uint32_t>(&vel_PSCollide_BoxTriangle, query_, out_);
  }
  float Sep(int k = 0) { return Load<float>(out_ + 28 * k); }
  V3b Normal(int k = 0) { return GetVec(out_ + 28 * k + 4); }
  V3b Point(int k = 0) { return GetVec(out_ + 28 * k + 16); }
};

bool BoxHasPoint(std::vector<V3b> pts, V3b p, float tol = 1e-5f) {
  for (const V3b& q : pts) {
    if ((q - p).norm() < tol) return true;
  }
  return false;
}

// A box resting flat on a large triangle gives the four corners of its
// bottom face, each straight below its corner at the face's depth; the box
// face axis along n equals the plane separation and does not take the lead
// (it must beat it by the bias).
TEST_F(BoxTriangle, FlatOnALargeTriangle) {
  const uint32_t tri = Triangle({-10, -10, 0}, {10, -10, 0}, {-10, 10, 0});
  ASSERT_EQ(Run(tri, {1, 0.5f, 0.25f}, M3b::Identity(), {-2, -2, 0.2f}, 0.1f), 4u);
  std::vector<V3b> pts;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(Sep(k), -0.05f, 1e-6f);
    EXPECT_EQ(Normal(k), V3b(0, 0, 1));
    pts.push_back(Point(k));
  }
  for (V3b corner : {V3b(-3, -2.5f, 0), V3b(-1, -2.5f, 0), V3b(-1, -1.5f, 0), V3b(-3, -1.5f, 0)}) {
    EXPECT_TRUE(BoxHasPoint(pts, corner)) << corner.transpose();
  }
}

// A small triangle wholly under a box face: no corner survives the clipping
// and the three triangle vertices are the contacts, measured to the face.
TEST_F(BoxTriangle, SmallTriangleUnderAFace) {
  const uint32_t tri = Triangle({-0.3f, -0.3f, 0}, {0.3f, -0.3f, 0}, {-0.3f, 0.3f, 0});
  ASSERT_EQ(Run(tri, {1, 1, 0.5f}, M3b::Identity(), {0.1f, 0, 0.45f}, 0.1f), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(Sep(k), -0.05f, 1e-6f);
    EXPECT_EQ(Normal(k), V3b(0, 0, 1));
  }
  EXPECT_EQ(Point(0), V3b(-0.3f, -0.3f, 0));
  EXPECT_EQ(Point(1), V3b(0.3f, -0.3f, 0));
  EXPECT_EQ(Point(2), V3b(-0.3f, 0.3f, 0));
}

// The plane rejection at |s_c| - r = m exactly (kept) and one step beyond
// (0, the output untouched).
TEST_F(BoxTriangle, PlaneRejectionBound) {
  const uint32_t tri = Triangle({-10, -10, 0}, {10, -10, 0}, {-10, 10, 0});
  ASSERT_EQ(Run(tri, {1, 1, 0.5f}, M3b::Identity(), {-2, -2, 0.75f}, 0.25f), 4u);
  EXPECT_EQ(Sep(), 0.25f);
  for (int i = 0; i < 77; ++i) Store<uint32_t>(out_ + 4 * i, 0x5A5A5A5Au);
  EXPECT_EQ(Run(tri, {1, 1, 0.5f}, M3b::Identity(), {-2, -2, std::nextafter(0.75f, 1.0f)}, 0.25f), 0u);
  for (int i = 0; i < 77; ++i) EXPECT_EQ(Load<uint32_t>(out_ + 4 * i), 0x5A5A5A5Au);
}

// Behind a one-sided triangle the face stage is not reached; behind a
// two-sided one the contacts take -n.
TEST_F(BoxTriangle, BehindTheTriangle) {
  const V3b a(-10, -10, 0), b(10, -10, 0), c(-10, 10, 0);
  EXPECT_EQ(Run(Triangle(a, b, c), {1, 0.5f, 0.25f}, M3b::Identity(), {-2, -2, -0.2f}, 0.1f), 0u);
  ASSERT_EQ(Run(Triangle(a, b, c, vel::physics::kTriTwoSided), {1, 0.5f, 0.25f}, M3b::Identity(), {-2, -2, -0.2f}, 0.1f),
            4u);
  EXPECT_EQ(Normal(), V3b(0, 0, -1));
  EXPECT_NEAR(Sep(), -0.05f, 1e-6f);
}

// A box standing on a corner: one contact under the corner.
TEST_F(BoxTriangle, CornerDown) {
  const uint32_t tri = Triangle({-10, -10, 0}, {10, -10, 0}, {-10, 10, 0});
  const M3b rows = (Eigen::AngleAxisf(0.6f, V3b::UnitX()) * Eigen::AngleAxisf(0.5f, V3b::UnitY())).toRotationMatrix().transpose();
  const V3b half(0.5f, 0.5f, 0.5f);
  // The lowest corner's height: c.z - sum |e_a row_a.z|.
  const float r = std::fabs(rows(0, 2)) * 0.5f + std::fabs(rows(1, 2)) * 0.5f + std::fabs(rows(2, 2)) * 0.5f;
  ASSERT_EQ(Run(tri, half, rows, {-2, -2, r - 0.02f}, 0.1f), 1u);
  EXPECT_NEAR(Sep(), -0.02f, 1e-5f);
  EXPECT_EQ(Normal(), V3b(0, 0, 1));
  EXPECT_NEAR(Point().z(), 0, 1e-5f);
}

// Random boxes against random triangles with random flags: a box that the
// brute force separates by more than m gets no contact; every contact lies on
// the triangle's plane, its normal is unit length, its separation at most m,
// and there are never more than eleven. With all flags clear most boxes that
// overlap deeply (brute force below -0.05) get contacts; the rest are led by
// an edge-cross axis whose box edge does not cross the triangle's plane over
// the edge, which gives the lead without a contact (and the result 0).
TEST_F(BoxTriangle, RandomBoxesAgainstBruteForce) {
  const uint32_t tri = Alloc(104);
  const float m = 0.1f;
  int contacts = 0, overlapping = 0, found = 0;
  for (int n = 0; n < 5000; ++n) {
    const V3b v0 = RandomVec(-3, 3), v1 = RandomVec(-3, 3), v2 = RandomVec(-3, 3);
    if ((v1 - v0).cross(v2 - v0).norm() < 0.5f) continue;
    const bool plain = n % 2 == 0;
    const uint32_t flags = plain ? vel::physics::kTriTwoSided : (static_cast<uint32_t>(rng_()) & 0xFE);
    Triangle(v0, v1, v2, flags, tri);
    const M3b rows = RandomRotation().transpose();
    const V3b half(Uniform(0.2f, 1.5f), Uniform(0.2f, 1.5f), Uniform(0.2f, 1.5f)), c = RandomVec(-3, 3);
    const Eigen::Vector3d v[3] = {v0.cast<double>(), v1.cast<double>(), v2.cast<double>()};
    const double sat = BoxTriangleSeparation(half.cast<double>(), rows.cast<double>(), c.cast<double>(), v);
    const uint32_t got = Run(tri, half, rows, c, m);
    ASSERT_LE(got, 11u);
    if (sat > m + 1e-4) {
      ASSERT_EQ(got, 0u) << n;
    }
    if (plain && sat < -0.05) {
      ++overlapping;
      found += got > 0;
    }
    for (uint32_t k = 0; k < got; ++k) {
      EXPECT_TRUE(OnTriangle(Point(k), v0, v1, v2, 1e-4)) << n << " flags " << flags;
      EXPECT_NEAR(Normal(k).norm(), 1, 1e-4f) << n;
      EXPECT_LE(Sep(k), m) << n;
    }
    contacts += got > 0;
  }
  EXPECT_GT(contacts, 300);
  EXPECT_GT(overlapping, 100);
  EXPECT_GT(found, overlapping * 3 / 4);
}

}  // namespace
}  // namespace tavel::test
