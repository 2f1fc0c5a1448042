// Capsule against one collision triangle: the driver's rejections and
// orientation, the face stage's one and two contacts, the smooth and crease
// edges, the vertex stage, and random capsules against the exact distance of
// the axis segment from the triangle.
#include <cmath>

#include "narrow_fixture.h"
#include "physics/pair_collision/capsule_triangle.h"

namespace tavel::test {
namespace {

using V3k = Eigen::Vector3f;
using vel::physics::kTriTwoSided;
using vel::physics::TriEdgeFlag;
using vel::physics::TriVertexFlag;

class CapsuleTriangle : public NarrowTest {
 protected:
  // Test values of the image's capsule constants.
  static constexpr float kTestEpsilon = 1e-4f;     // parallel tolerance and contact bias
  static constexpr float kTestUnitLow = -1e-3f;    // unit axis interval, a little wider than [0, 1]
  static constexpr float kTestUnitHigh = 1.001f;
  static constexpr float kTestUnitNone = -1e30f;   // empty piece
  uint32_t query_ = 0, out_ = 0;
  void SetUp() override {
    NarrowTest::SetUp();
    Store<float>(vel::physics::k::kPenetrationTolerance, kTestEpsilon);
    Store<float>(vel::physics::k::kCapsuleUnitLow, kTestUnitLow);
    Store<float>(vel::physics::k::kCapsuleUnitHigh, kTestUnitHigh);
    Store<float>(vel::physics::k::kCapsuleUnitNone, kTestUnitNone);
    Store<float>(vel::physics::k::kCapsuleParallelEntry, -1e30f);
    Store<float>(vel::physics::k::kCapsuleParallelExit, 1e30f);
    query_ = Alloc(36);
    out_ = Alloc(28 * 11);
  }
  uint32_t Run(uint32_t tri, V3k c, V3k a, float r, float m) {
    Put(query_, c);
    Put(query_ + 12, a);
    Store<float>(query_ + 24, r);
    Store<uint32_t>(query_ + 28, tri);
    Store<float>(query_ + 32, m);
    return Call<uint32_t>(&vel_PSCollide_CapsuleTriangle, query_, out_);
  }
  float Sep(int k = 0) { return Load<float>(out_ + 28 * k); }
  V3k Normal(int k = 0) { return GetVec(out_ + 28 * k + 4); }
  V3k Point(int k = 0) { return GetVec(out_ + 28 * k + 16); }
  uint32_t Big(uint32_t flags = 0) { return Triangle({-5, -5, 0}, {5, -5, 0}, {-5, 5, 0}, flags); }
  void ExpectVec(V3k got, V3k want, float tol = 1e-5f) {
    EXPECT_NEAR((got - want).norm(), 0, tol) << got.transpose() << " vs " << want.transpose();
  }
};

// A capsule standing on the face, above it, reaching through it and behind
// it, one- and two-sided.
TEST_F(CapsuleTriangle, StandingOnTheFace) {
  const uint32_t one = Big(), two = Big(kTriTwoSided);
  const V3k up(0, 0, 0.5f);
  struct Case {
    uint32_t tri;
    float z;
    uint32_t count;
    float sep;
    V3k normal;
  } cases[] = {
      {one, 0.9f, 1, -0.1f, {0, 0, 1}},    // the lower cap sinks 0.1 into the face
      {one, 0.3f, 1, -0.7f, {0, 0, 1}},    // the axis reaches the plane: the face still leads
      {one, -0.9f, 0, 0, {0, 0, 0}},       // behind a one-sided triangle
      {two, -0.9f, 1, -0.1f, {0, 0, -1}},  // behind a two-sided one: along -n
  };
  for (const Case& k : cases) {
    ASSERT_EQ(Run(k.tri, {-1, -1, k.z}, up, 0.5f, 0.1f), k.count) << k.z;
    if (k.count == 0) continue;
    EXPECT_NEAR(Sep(), k.sep, 1e-6f) << k.z;
    EXPECT_EQ(Normal(), k.normal) << k.z;
    EXPECT_EQ(Point(), V3k(-1, -1, 0)) << k.z;
  }
}

// The early rejection at |s_c| - |s_a| = r + m exactly and one step beyond:
// beyond it the output keeps what it held.
TEST_F(CapsuleTriangle, EarlyRejectionLeavesTheOutput) {
  const uint32_t tri = Big();
  const float r = 0.5f, m = 0.25f;
  ASSERT_EQ(Run(tri, {0, -1, 1.25f}, {0, 0, 0.5f}, r, m), 1u);
  EXPECT_EQ(Sep(), 0.25f);
  for (int i = 0; i < 14; ++i) Store<uint32_t>(out_ + 4 * i, 0xA5A5A5A5u);
  EXPECT_EQ(Run(tri, {0, -1, std::nextafter(1.25f, 2.0f)}, {0, 0, 0.5f}, r, m), 0u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(Load<uint32_t>(out_ + 4 * i), 0xA5A5A5A5u);
  // Wholly outside one side plane by more than r + m: 0 before any stage.
  EXPECT_EQ(Run(tri, {-5.8f, 0, 0.2f}, {0, 0.5f, 0}, r, m), 0u);
}

// Lying on the face: two contacts when the piece over the face is longer
// than r h, one at its middle otherwise; a piece cut by the hypotenuse ends
// there.
TEST_F(CapsuleTriangle, LyingOnTheFace) {
  const uint32_t tri = Big();
  ASSERT_EQ(Run(tri, {-1, -1, 0.4f}, {1, 0, 0}, 0.5f, 0.1f), 2u);
  EXPECT_NEAR(Sep(0), -0.1f, 1e-6f);
  EXPECT_NEAR(Sep(1), -0.1f, 1e-6f);
  ExpectVec(Point(0), {-2, -1, 0});
  ExpectVec(Point(1), {0, -1, 0});
  EXPECT_EQ(Normal(1), V3k(0, 0, 1));
  // Short: the axis is 0.2 long, r h = 0.25.
  ASSERT_EQ(Run(tri, {-1, -1, 0.4f}, {0.1f, 0, 0}, 0.5f, 0.1f), 1u);
  EXPECT_NEAR(Sep(), -0.1f, 1e-6f);
  ExpectVec(Point(), {-1, -1, 0});
  // Crossing the hypotenuse x + y = 0 at x = 2.
  ASSERT_EQ(Run(tri, {1, -2, 0.4f}, {2, 0, 0}, 0.5f, 0.1f), 2u);
  ExpectVec(Point(0), {-1, -2, 0});
  ExpectVec(Point(1), {2, -2, 0}, 1e-5f);
}

// Along a crease edge (the hypotenuse) just outside it: the edge's own
// direction, two contacts at the ends of the covered piece; offset sideways
// by more than r + m: nothing; flagged, the same capsule is measured along
// the face normal.
TEST_F(CapsuleTriangle, AlongAnEdge) {
  const float s = std::sqrt(0.5f);
  const V3k out(s, s, 0), along(-s, s, 0);
  const V3k c = out * 0.3f + V3k(0, 0, 0.4f);
  ASSERT_EQ(Run(Big(), c, along, 0.5f, 0.1f), 2u);
  EXPECT_NEAR(Sep(0), 0, 1e-6f);
  ExpectVec(Normal(0), out * 0.6f + V3k(0, 0, 0.8f));
  ExpectVec(Point(0), -along, 1e-5f);
  ExpectVec(Point(1), along, 1e-5f);
  EXPECT_EQ(Run(Big(), out * 0.45f + V3k(0, 0, 0.45f), along, 0.5f, 0.1f), 0u);
  // The flagged edge: the lowest point of the cross-section over the edge.
  ASSERT_EQ(Run(Big(TriEdgeFlag(1)), c, along, 0.5f, 0.1f), 2u);
  EXPECT_NEAR(Sep(0), 0.4f - 0.4f, 1e-6f);
  EXPECT_EQ(Normal(0), V3k(0, 0, 1));
}

// Beside a flagged edge by at least r: separated, whatever the slope.
TEST_F(CapsuleTriangle, BesideAFlaggedEdge) {
  const uint32_t tri = Big(TriEdgeFlag(0));
  EXPECT_EQ(Run(tri, {0, -5.55f, 0.2f}, {1, 0, 0}, 0.5f, 0.1f), 0u);
  EXPECT_EQ(Run(tri, {0, -5.55f, 0.2f}, {1, 0, 0.3f}, 0.5f, 0.1f), 0u);
  // Reaching over the edge a little: a contact along n on the edge.
  ASSERT_EQ(Run(tri, {0, -5.3f, 0.2f}, {1, 0, 0}, 0.5f, 0.1f), 2u);
  EXPECT_NEAR(Sep(), 0.2f - std::sqrt(0.25f - 0.09f), 1e-5f);
  EXPECT_EQ(Normal(), V3k(0, 0, 1));
  EXPECT_NEAR(Point().y(), -5, 1e-6f);
}

// A capsule crossing a crease edge diagonally: one contact whose normal
// points from the edge to the axis; beyond vertex 1 (5, -5, 0) the vertex
// stage replaces it with the vertex contact.
TEST_F(CapsuleTriangle, CrossingACreaseAndAVertex) {
  const uint32_t tri = Big();
  // Axis from (0, -5.3, -0.5) to (0, -5.3, 0.7)... tilted across edge 0.
  const V3k c(0, -5.3f, 0.3f), a(0, 0.6f, 0.6f);
  ASSERT_EQ(Run(tri, c, a, 0.5f, 0.2f), 1u);
  EXPECT_NEAR(Normal().norm(), 1, 1e-5f);
  EXPECT_NEAR(Point().y(), -5, 1e-5f);
  EXPECT_NEAR(Point().z(), 0, 1e-6f);
  EXPECT_GT(Normal().dot(c - Point()), 0);
  // Beyond vertex 1: the contact is the vertex, the normal from it to the axis.
  const V3k cv(5.3f, -5.3f, 0.5f), av(0, 0, 0.4f);
  ASSERT_EQ(Run(tri, cv, av, 0.5f, 0.2f), 1u);
  EXPECT_EQ(Point(), V3k(5, -5, 0));
  const V3k d = V3k(5.3f, -5.3f, 0.1f) - V3k(5, -5, 0);
  EXPECT_NEAR(Sep(), d.norm() - 0.5f, 1e-5f);
  ExpectVec(Normal(), d.normalized());
  // The same vertex flagged: measured along the face normal.
  ASSERT_EQ(Run(Big(TriVertexFlag(1)), cv, av, 0.5f, 0.2f), 1u);
  EXPECT_EQ(Normal(), V3k(0, 0, 1));
  EXPECT_EQ(Point(), V3k(5, -5, 0));
  EXPECT_NEAR(Sep(), 0.1f - std::sqrt(0.07f), 1e-5f);
  // A horizontal vertex normal on a one-sided triangle is not kept.
  EXPECT_EQ(Run(tri, {5.3f, -5.3f, 0.2f}, av, 0.5f, 0.2f), 0u);
}

// The face stage stores two entries and hands edge 0 on; the edge asks for
// vertex 1; the vertex is nearer than the entries' separation, so the vertex
// stage replaces them with one (count 1, not 2). The two stages are test
// doubles at their guest addresses.
void CapsuleTestFaceTwoEntries(PPCContext& c, uint8_t* b) {
  const uint32_t work = c.r4.u32, out = c.r5.u32;
  for (uint32_t k = 0; k < 2; ++k) {
    kiln::memory::Store<float>(b, out + 28 * k, -0.3f);
    for (int i = 0; i < 3; ++i) kiln::memory::Store<float>(b, out + 28 * k + 4 + 4 * i, i == 2 ? 1.0f : 0.0f);
  }
  kiln::memory::Store<uint32_t>(b, work + 40, 2);  // count
  kiln::memory::Store<uint32_t>(b, work + 32, 1);  // edge 0
  c.r3.u64 = vel::physics::kTriStageLead;
}
void CapsuleTestEdgeAsksVertex1(PPCContext& c, uint8_t* b) {
  const uint32_t work = c.r5.u32;
  kiln::memory::Store<uint32_t>(b, work + 28, kiln::memory::Load<uint32_t>(b, work + 28) | (1u << 2));
  c.r3.u64 = 0;
}

TEST_F(CapsuleTriangle, VertexStageReplacesTwoEntriesWithOne) {
  const uint32_t stages[] = {vel::physics::kCapsuleTriEdgeAlongAxis, vel::physics::kCapsuleTriEdgeCrossing,
                             vel::physics::kCapsuleTriEdgeAbove};
  Double(vel::physics::kCapsuleTriFace, &CapsuleTestFaceTwoEntries);
  for (uint32_t at : stages) Double(at, &CapsuleTestEdgeAsksVertex1);
  const uint32_t got = Run(Big(), {5.3f, -5.3f, 0.5f}, {0, 0, 0.4f}, 0.5f, 0.2f);
  Double(vel::physics::kCapsuleTriFace, &vel_PSCapsuleTri_Face);
  Double(vel::physics::kCapsuleTriEdgeAlongAxis, &vel_PSCapsuleTri_EdgeAlongAxis);
  Double(vel::physics::kCapsuleTriEdgeCrossing, &vel_PSCapsuleTri_EdgeCrossing);
  Double(vel::physics::kCapsuleTriEdgeAbove, &vel_PSCapsuleTri_EdgeAbove);
  ASSERT_EQ(got, 1u);
  const V3k d(0.3f, -0.3f, 0.1f);
  EXPECT_NEAR(Sep(), d.norm() - 0.5f, 1e-5f);
  EXPECT_EQ(Point(), V3k(5, -5, 0));
  EXPECT_NEAR((Normal() - d.normalized()).norm(), 0, 1e-5f);
}

// Random capsules against random two-sided triangles, all other flags clear:
// a capsule farther than r + m from the triangle never gets a contact, one
// overlapping it by more than 1e-3 with its axis on one side of the plane
// always does (an axis through the plane beside an edge can be left to the
// other edges, which the stages do not always test); every contact lies on the
// triangle, has a unit normal and a separation at most m; for separated
// capsules the separation is the exact distance minus r for most of them.
TEST_F(CapsuleTriangle, RandomCapsulesAgainstTheExactDistance) {
  const uint32_t tri = Alloc(104);
  const float m = 0.2f;
  int contacts = 0, separated = 0, exact = 0;
  for (int n = 0; n < 10000; ++n) {
    const V3k v0 = RandomVec(-3, 3), v1 = RandomVec(-3, 3), v2 = RandomVec(-3, 3);
    if ((v1 - v0).cross(v2 - v0).norm() < 0.5f) continue;
    Triangle(v0, v1, v2, kTriTwoSided, tri);
    const V3k c = RandomVec(-3.5f, 3.5f), a = RandomVec(-1.5f, 1.5f);
    const float r = Uniform(0.2f, 1.5f);
    const Eigen::Vector3d v[3] = {v0.cast<double>(), v1.cast<double>(), v2.cast<double>()};
    const double dist = std::sqrt(ExactSegTriSqr((c - a).cast<double>(), (c + a).cast<double>(), v));
    const Eigen::Vector3d fnd = (v[1] - v[0]).cross(v[2] - v[0]).normalized();
    const uint32_t got = Run(tri, c, a, r, m);
    ASSERT_LE(got, 2u);
    if (dist - r > m + 1e-4) {
      ASSERT_EQ(got, 0u) << n;
    }
    const double h0 = fnd.dot((c - a).cast<double>() - v[0]), h1 = fnd.dot((c + a).cast<double>() - v[0]);
    const bool one_side = h0 * h1 > 0;
    if (one_side && dist - r < -1e-3) {
      ASSERT_GT(got, 0u) << n;
    }
    if (got == 0) continue;
    ++contacts;
    for (uint32_t k = 0; k < got; ++k) {
      EXPECT_TRUE(OnTriangle(Point(k), v0, v1, v2, 1e-4)) << n;
      EXPECT_NEAR(Normal(k).norm(), 1, 1e-4f) << n;
      EXPECT_LE(Sep(k), m) << n;
    }
    if (dist - r > 1e-3) {
      ++separated;
      if (std::fabs(Sep() - (dist - r)) < 1e-3) ++exact;
    }
  }
  EXPECT_GT(contacts, 500);
  EXPECT_GT(separated, 100);
  EXPECT_GT(exact, separated * 9 / 10) << exact << " of " << separated;
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// Random flags (two-sided, smooth edges and vertices): at most two contacts,
// each on the triangle within 1e-4, with a unit normal and a separation at
// most m; with every edge and vertex smooth the normal is +-n.
TEST_F(CapsuleTriangle, RandomFlagsKeepTheDriverInvariants) {
  const uint32_t tri = Alloc(104);
  const float m = 0.2f;
  int contacts = 0;
  for (int n = 0; n < 10000; ++n) {
    const V3k v0 = RandomVec(-3, 3), v1 = RandomVec(-3, 3), v2 = RandomVec(-3, 3);
    if ((v1 - v0).cross(v2 - v0).norm() < 0.5f) continue;
    const uint32_t flags = (n % 4 == 0) ? 0xFEu : (static_cast<uint32_t>(rng_()) & 0xFE);
    Triangle(v0, v1, v2, flags, tri);
    const V3k c = RandomVec(-3.5f, 3.5f), a = RandomVec(-1.5f, 1.5f);
    const float r = Uniform(0.2f, 1.5f);
    const uint32_t got = Run(tri, c, a, r, m);
    ASSERT_LE(got, 2u);
    contacts += got != 0;
    const V3k fn = (v1 - v0).cross(v2 - v0).normalized();
    for (uint32_t k = 0; k < got; ++k) {
      EXPECT_TRUE(OnTriangle(Point(k), v0, v1, v2, 1e-4)) << n << " flags " << flags;
      EXPECT_NEAR(Normal(k).norm(), 1, 1e-4f) << n;
      EXPECT_LE(Sep(k), m) << n;
      if ((flags & 0xFC) == 0xFC) {
        EXPECT_NEAR(std::fabs(Normal(k).dot(fn)), 1, 1e-4f) << n;
      }
    }
  }
  EXPECT_GT(contacts, 1000);
}

}  // namespace
}  // namespace tavel::test
