// The convex pair routine on test shapes (points with a margin, boxes):
// distance, normal and contact point against the analytic values, the
// separated pair, the manifold rules.
#include <cmath>
#include <vector>

#include "kiln/function_registry.h"
#include "narrow_fixture.h"
#include "physics/pair_collision/contact_manifold.h"
#include "physics/pair_collision/convex_pair.h"
#include "physics/pair_collision/shape.h"

namespace tavel::test {
namespace {

using vel::physics::PSGjkState;
using V3 = Eigen::Vector3f;

struct PairContact {
  uint32_t address, manifold;
  V3 normal, point;
  float distance;
  uint32_t swap, part_a, part_b;
};
std::vector<PairContact> g_pair_contacts;

template <uint32_t Address>
void PairTestManifold(PPCContext& c, uint8_t* b) {
  auto vec = [&](uint32_t a) {
    return V3(kiln::memory::Load<float>(b, a), kiln::memory::Load<float>(b, a + 4), kiln::memory::Load<float>(b, a + 8));
  };
  g_pair_contacts.push_back(
      {Address, c.r3.u32, vec(c.r4.u32), vec(c.r5.u32), float(c.f1), c.r7.u32, c.r8.u32, c.r9.u32});
  c.r3.u64 = 1;
}

class ConvexPair : public BoxShapeTest {
 protected:
  uint32_t state_ = 0, input_ = 0, output_ = 0, manifold_ = 0;
  void SetUp() override {
    BoxShapeTest::SetUp();
    // Test values of the convex pair search's constants.
    Store<float>(vel::physics::k::kGjkLargeValue, 1e18f);
    Store<float>(vel::physics::k::kGjkProgress, 1e-6f);
    Store<float>(vel::physics::k::kGjkShortAxis, 1e-4f);
    Store<float>(vel::physics::k::kMinSupportDirSqr, 1e-12f);
    g_pair_contacts.clear();
    Double(vel::physics::kManifoldAddPoint, &PairTestManifold<vel::physics::kManifoldAddPoint>);
    Double(vel::physics::kManifoldReportContact, &PairTestManifold<vel::physics::kManifoldReportContact>);
    state_ = Alloc(sizeof(PSGjkState));
    input_ = Alloc(0x84);
    output_ = Alloc(0x14);
    manifold_ = Alloc(0x30);
    Store<float>(manifold_ + 0x14, 10.0f);
    Store<uint8_t>(output_, 1);
    Store<uint32_t>(output_ + 4, manifold_);
    Store<uint32_t>(output_ + 8, 0x11);
    Store<uint32_t>(output_ + 12, 0x22);
  }
  // Transforms: identity rotations (or `rot_a` for A) at the given positions.
  uint32_t Run(uint32_t a, uint32_t b, V3 pa, V3 pb, float max_sq, uint32_t store,
               const Eigen::Matrix3f& rot_a = Eigen::Matrix3f::Identity()) {
    Store<uint32_t>(state_, a);
    Store<uint32_t>(state_ + 4, b);
    Store<uint32_t>(state_ + 0x10, 0);
    Store<float>(input_, max_sq);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        Store<float>(input_ + 4 + 16 * r + 4 * c, r < 3 && c < 3 ? rot_a(r, c) : r == c ? 1.0f : 0.0f);
        Store<float>(input_ + 0x44 + 16 * r + 4 * c, r == c ? 1.0f : 0.0f);
      }
    Put(input_ + 4 + 48, pa);
    Put(input_ + 0x44 + 48, pb);
    return Call<uint32_t>(&vel_PSCollide_ConvexConvex, state_, input_, output_, store);
  }
  uint32_t Code() { return Load<uint32_t>(state_ + 0x20); }
  int32_t Method() { return Load<int32_t>(state_ + 0x24); }
};

TEST_F(ConvexPair, PointsWithMarginsGiveTheAnalyticContact) {
  struct Case {
    V3 pa, pb;
    float ra, rb;
  } cases[] = {
      {{3, 0, 0}, {0, 0, 0}, 0.5f, 0.25f},       // apart: distance 2.25
      {{100, 50, 0}, {100, 50.5f, 0}, 0.5f, 0.25f},  // overlapping margins, away from the origin
      {{1, 2, 3}, {-2, 6, 3}, 1.0f, 2.0f},       // d = 5, touching at distance 2
  };
  for (const Case& c : cases) {
    g_pair_contacts.clear();
    const V3 d = c.pa - c.pb;
    const float want = d.norm() - (c.ra + c.rb);
    ASSERT_EQ(Run(Shape(c.ra), Shape(c.rb), c.pa, c.pb, 100.0f, 1), 1u);
    EXPECT_EQ(Code(), vel::physics::kGjkSameVertex);
    EXPECT_EQ(Method(), vel::physics::kGjkMethodClosest);
    ASSERT_EQ(g_pair_contacts.size(), 1u);
    const PairContact& k = g_pair_contacts[0];
    EXPECT_EQ(k.address, vel::physics::kManifoldAddPoint);
    EXPECT_EQ(k.manifold, manifold_);
    EXPECT_NEAR(k.distance, want, 1e-5f);
    EXPECT_NEAR((k.normal - d.normalized()).norm(), 0, 1e-6f);  // from B towards A
    EXPECT_NEAR((k.point - (c.pb + c.rb * d.normalized())).norm(), 0, 1e-4f);
    EXPECT_EQ(k.swap, 1u);
    EXPECT_EQ(k.part_a, 0x11u);
    EXPECT_EQ(k.part_b, 0x22u);
    EXPECT_NEAR(Load<float>(state_ + 8), want, 1e-5f);
    EXPECT_NEAR((GetVec(state_ + 0x14) - d.normalized()).norm(), 0, 1e-6f);
  }
}

TEST_F(ConvexPair, BoxesApartAlongEachAxis) {
  const uint32_t a = Shape(0.0f, {1, 2, 0.5f}), b = Shape(0.1f, {0.5f, 0.5f, 0.5f});
  struct Case {
    V3 pa, normal;
    float want;
  } cases[] = {{{4, 0.3f, 0}, {1, 0, 0}, 4 - 1.5f - 0.1f}, {{0, -6, 0.2f}, {0, -1, 0}, 6 - 2.5f - 0.1f},
               {{0.2f, 0.1f, 3}, {0, 0, 1}, 3 - 1.0f - 0.1f}};
  for (const Case& c : cases) {
    g_pair_contacts.clear();
    ASSERT_EQ(Run(a, b, c.pa, {0, 0, 0}, 100.0f, 1), 1u);
    ASSERT_EQ(g_pair_contacts.size(), 1u);
    EXPECT_NEAR(g_pair_contacts[0].distance, c.want, 1e-4f) << c.pa.transpose();
    EXPECT_NEAR((g_pair_contacts[0].normal - c.normal).norm(), 0, 1e-4f) << c.pa.transpose();
  }
}

TEST_F(ConvexPair, SeparatedPairsAndTheManifoldRules) {
  // Far apart with a small maximum distance: code 10 at the first iteration.
  EXPECT_EQ(Run(Shape(0.5f), Shape(0.5f), {0, 10, 0}, {0, 0, 0}, 1e-20f, 1), 0u);
  EXPECT_EQ(Code(), vel::physics::kGjkSeparated);
  EXPECT_EQ(Method(), vel::physics::kGjkMethodNone);
  EXPECT_EQ(Load<uint32_t>(state_ + 0xC), 0u);
  EXPECT_TRUE(g_pair_contacts.empty());
  // With a larger maximum the first iteration finds the axis and the second
  // separates: (v . w)^2 = 10^4 above |v|^2 * 4.
  EXPECT_EQ(Run(Shape(0.5f), Shape(0.5f), {0, 10, 0}, {0, 0, 0}, 4.0f, 1), 0u);
  EXPECT_EQ(Code(), vel::physics::kGjkSeparated);
  EXPECT_EQ(Load<uint32_t>(state_ + 0xC), 1u);
  EXPECT_TRUE(g_pair_contacts.empty());
  // No manifold: 1, the cached distance and the axis not written as a contact.
  Store<uint32_t>(output_ + 4, 0);
  EXPECT_EQ(Run(Shape(0.5f), Shape(0.25f), {3, 0, 0}, {0, 0, 0}, 100.0f, 1), 1u);
  EXPECT_TRUE(g_pair_contacts.empty());
  EXPECT_EQ(Load<float>(state_ + 8), 0.0f);
  EXPECT_NE(GetVec(state_ + 0x14), V3(1, 0, 0));
  Store<uint32_t>(output_ + 4, manifold_);
  // Store flag with the distance above the threshold: nothing added, still 1.
  Store<float>(manifold_ + 0x14, 2.0f);
  EXPECT_EQ(Run(Shape(0.5f), Shape(0.25f), {3, 0, 0}, {0, 0, 0}, 100.0f, 1), 1u);
  EXPECT_TRUE(g_pair_contacts.empty());
  // At the threshold exactly it is added.
  Store<float>(manifold_ + 0x14, 2.25f);
  EXPECT_EQ(Run(Shape(0.5f), Shape(0.25f), {3, 0, 0}, {0, 0, 0}, 100.0f, 1), 1u);
  EXPECT_EQ(g_pair_contacts.size(), 1u);
  // Report only: the report routine gets it whatever the threshold.
  g_pair_contacts.clear();
  Store<float>(manifold_ + 0x14, 1.0f);
  EXPECT_EQ(Run(Shape(0.5f), Shape(0.25f), {3, 0, 0}, {0, 0, 0}, 100.0f, 0), 1u);
  ASSERT_EQ(g_pair_contacts.size(), 1u);
  EXPECT_EQ(g_pair_contacts[0].address, vel::physics::kManifoldReportContact);
}

TEST_F(ConvexPair, CoincidingPenetrationWitnessesGiveTheNormalFromBToA) {
  // Test values of the penetration search's tolerances.
  Store<float>(vel::physics::k::kPenetrationTolerance, 1e-6f);
  Store<float>(vel::physics::k::kEpaInsideTolerance, -1e-5f);
  Store<float>(vel::physics::k::kEpaPlaneTolerance, -1e-5f);
  // Flat squares of zero margin overlapping in the plane z = 0: the cores
  // overlap, the penetration routine falls back with coinciding witnesses,
  // and the contact normal points from B towards A, also for a rotated A.
  const V3 pa(0.5f, 0.25f, 0), pb(0, 0, 0);
  for (const Eigen::Matrix3f& ra :
       {Eigen::Matrix3f(Eigen::Matrix3f::Identity()),
        Eigen::Matrix3f(Eigen::AngleAxisf(float(M_PI / 2), V3::UnitZ()).toRotationMatrix())}) {
    g_pair_contacts.clear();
    ASSERT_EQ(Run(Shape(0.0f, {1, 1, 0}), Shape(0.0f, {1, 1, 0}), pa, pb, 100.0f, 1, ra), 1u);
    EXPECT_EQ(Method(), vel::physics::kGjkMethodPenetration);
    ASSERT_EQ(g_pair_contacts.size(), 1u);
    EXPECT_LT((g_pair_contacts[0].normal - (pa - pb).normalized()).norm(), 1e-6f)
        << g_pair_contacts[0].normal.transpose();
  }
}

}  // namespace
}  // namespace tavel::test
