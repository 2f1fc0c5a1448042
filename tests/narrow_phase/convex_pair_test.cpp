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

#include <ccd/ccd.h>

namespace tavel::test {
namespace {

// A point set at a position (and rotation) as libccd sees it, in double.
struct PairCcdBody {
  std::vector<Eigen::Vector3d> points;  // world
  double margin = 0;                    // the shape's margin: a sphere swept over the set
  double inflate = 0;                   // more of it, for the distance search
};

void PairCcdSupport(const void* obj, const ccd_vec3_t* dir, ccd_vec3_t* out) {
  const auto& body = *static_cast<const PairCcdBody*>(obj);
  const Eigen::Vector3d d(dir->v[0], dir->v[1], dir->v[2]);
  size_t pick = 0;
  for (size_t k = 1; k < body.points.size(); ++k) {
    if (body.points[k].dot(d) > body.points[pick].dot(d)) pick = k;
  }
  Eigen::Vector3d p = body.points[pick];
  const double swept = body.inflate + body.margin;
  if (swept > 0 && d.norm() > 0) p += swept * d.normalized();
  for (int i = 0; i < 3; ++i) out->v[i] = p[i];
}

ccd_t PairCcdSetup() {
  ccd_t ccd;
  CCD_INIT(&ccd);
  ccd.support1 = PairCcdSupport;
  ccd.support2 = PairCcdSupport;
  ccd.max_iterations = 500;
  ccd.epa_tolerance = 1e-7;
  ccd.dist_tolerance = 1e-9;
  return ccd;
}

// The distance of two separated sets by libccd alone: the radius at which
// B swept by a sphere first meets A, by bisection.
double PairCcdDistance(const PairCcdBody& a, PairCcdBody b, const ccd_t& ccd) {
  double lo = 0, hi = 20;
  for (int i = 0; i < 50; ++i) {
    b.inflate = 0.5 * (lo + hi);
    (ccdGJKIntersect(&a, &b, &ccd) ? hi : lo) = b.inflate;
  }
  return 0.5 * (lo + hi);
}

// The margin of the random polytopes (the engine's shapes all carry one).
constexpr float kPairCcdMargin = 0.05f;

class ConvexPairReference : public ConvexPair {
 protected:
  uint32_t poly_table_ = 0;
  void SetUp() override {
    ConvexPair::SetUp();
    poly_table_ = Alloc(13 * 4);
    Store<uint32_t>(poly_table_ + 0x2C, Synthetic("pair test margin", &BoxShapeTestMargin));
    Store<uint32_t>(poly_table_ + 0x30, Synthetic("pair test polytope support", &PolytopeTestSupport));
    // Test values of the penetration search's tolerances.
    Store<float>(vel::physics::k::kPenetrationTolerance, 1e-6f);
    Store<float>(vel::physics::k::kEpaInsideTolerance, -1e-5f);
    Store<float>(vel::physics::k::kEpaPlaneTolerance, -1e-5f);
    // The search's squared-length floor: below it v counts as the cores
    // touching and the distance is taken as it stands, so the reference
    // comparison uses a floor well below its tolerances.
    Store<float>(vel::physics::k::kSegmentParallelTau, 1e-10f);
  }
  uint32_t Polytope(const std::vector<V3>& local, float margin) {
    const uint32_t s = Alloc(0x60), verts = Alloc(uint32_t(12 * local.size()));
    for (size_t k = 0; k < local.size(); ++k) Put(verts + uint32_t(12 * k), local[k]);
    Store<uint32_t>(s, poly_table_);
    Store<float>(s + 0x50, margin);
    Store<uint32_t>(s + 0x54, uint32_t(local.size()));
    Store<uint32_t>(s + 0x58, verts);
    return s;
  }
};

// Axis-aligned boxes overlapping: the contact distance is minus the least
// overlap and the normal lies on that axis, from B towards A.
TEST_F(ConvexPairReference, AlignedBoxesOverlapByTheLeastAxis) {
  const uint32_t a = Shape(0.0f, {1, 1, 1}), b = Shape(0.0f, {1, 1, 1});
  struct Case {
    V3 pa, normal;
    float depth;
  } cases[] = {{{1.7f, 0.2f, 0.1f}, {1, 0, 0}, 0.3f}, {{0.1f, -1.5f, 0.3f}, {0, -1, 0}, 0.5f},
               {{0.2f, 0.3f, 1.9f}, {0, 0, 1}, 0.1f}};
  for (const Case& c : cases) {
    g_pair_contacts.clear();
    ASSERT_EQ(Run(a, b, c.pa, {0, 0, 0}, 100.0f, 1), 1u);
    ASSERT_EQ(g_pair_contacts.size(), 1u);
    EXPECT_NEAR(g_pair_contacts[0].distance, -c.depth, 1e-4f) << c.pa.transpose();
    EXPECT_NEAR((g_pair_contacts[0].normal - c.normal).norm(), 0, 1e-3f) << c.pa.transpose();
  }
}

// 1000 pairs of random convex polytopes (eight to twelve points in a ball of
// radius 1, A rotated, both with the margin above): separated pairs give
// libccd's distance within 1e-3; overlapping ones never less depth than
// libccd's penetration depth (beyond 2e-3) and, for all but one in a hundred,
// that depth within 2e-3; the two always agree on which of the two it is
// (pairs within 1e-3 of touching are left out).
TEST_F(ConvexPairReference, RandomPolytopesAgainstLibccd) {
  const ccd_t ccd = PairCcdSetup();
  int separated = 0, overlapping = 0, off = 0;
  for (int n = 0; n < 1000; ++n) {
    std::vector<V3> la, lb;
    const int na = 8 + int(rng_() % 5), nb = 8 + int(rng_() % 5);
    for (int k = 0; k < na; ++k) la.push_back(RandomVec(-1, 1).normalized() * Uniform(0.3f, 1.0f));
    for (int k = 0; k < nb; ++k) lb.push_back(RandomVec(-1, 1).normalized() * Uniform(0.3f, 1.0f));
    const Eigen::Matrix3f rot = RandomRotation();
    const V3 pa = RandomVec(-1.5f, 1.5f), pb = RandomVec(-0.5f, 0.5f);
    const float margin = kPairCcdMargin;
    PairCcdBody ba, bb;
    ba.margin = bb.margin = margin;
    // Row vectors: a local point p maps to p R + position.
    for (const V3& p : la) ba.points.push_back((p.transpose() * rot).transpose().cast<double>() + pa.cast<double>());
    for (const V3& p : lb) bb.points.push_back((p + pb).cast<double>());
    const bool hit = ccdGJKIntersect(&ba, &bb, &ccd);
    double want;
    if (hit) {
      ccd_real_t depth;
      ccd_vec3_t dir, pos;
      ASSERT_EQ(ccdGJKPenetration(&ba, &bb, &ccd, &depth, &dir, &pos), 0);
      want = -depth;
    } else {
      want = PairCcdDistance(ba, bb, ccd);
    }
    if (std::fabs(want) < 1e-3) continue;
    g_pair_contacts.clear();
    ASSERT_EQ(Run(Polytope(la, margin), Polytope(lb, margin), pa, pb, 100.0f, 1, rot), 1u) << n;
    ASSERT_EQ(g_pair_contacts.size(), 1u) << n;
    const float got = g_pair_contacts[0].distance;
    EXPECT_EQ(got < 0, want < 0) << n << " got " << got << " want " << want;
    if (want > 0) {
      EXPECT_NEAR(got, want, 1e-3) << n;
      ++separated;
    } else {
      // The expanding polytope may stop on a face a little off the least
      // one; it never reports less depth than there is.
      EXPECT_LE(got, want + 2e-3) << n;
      off += std::fabs(got - want) > 2e-3;
      ++overlapping;
    }
  }
  EXPECT_GT(separated, 100);
  EXPECT_GT(overlapping, 100);
  EXPECT_LE(off, overlapping / 100) << off << " of " << overlapping;
}

}  // namespace
}  // namespace tavel::test
