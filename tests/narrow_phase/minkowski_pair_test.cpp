// The Minkowski pair in shape A's frame: the transpose product against Eigen
// (also in place), the pair's rotation and B-to-A transform for a rotated A
// and a translated B, support vertices against the boxes' own supports, and
// the push of a vertex onto a simplex.
#include <cmath>

#include "narrow_fixture.h"
#include "physics/pair_collision/expanding_polytope.h"
#include "physics/pair_collision/minkowski_pair.h"

namespace tavel::test {
namespace {

using vel::physics::PSMinkowskiPair;
using vel::physics::PSPenetrationGjk;
using M3 = Eigen::Matrix3f;
using V3f = Eigen::Vector3f;

class MinkowskiPair : public BoxShapeTest {
 protected:
  void SetUp() override {
    BoxShapeTest::SetUp();
    Store<float>(vel::physics::k::kMinSupportDirSqr, 1e-12f);
    Store<float>(vel::physics::k::kPenetrationTolerance, kTestPenetrationTolerance);
    Store<float>(vel::physics::k::kEpaInsideTolerance, -1e-5f);  // the polytope's inside tolerance
    Store<float>(vel::physics::k::kEpaPlaneTolerance, -1e-5f);   // the polytope's plane tolerance
  }
  static constexpr float kTestPenetrationTolerance = 1e-6f;
  // Runs the penetration GJK on shapes a and b at positions pa and pb
  // (identity rotations) with the guess pb - pa.
  uint32_t RunGjk(uint32_t a, V3f pa, uint32_t b, V3f pb, uint32_t& status) {
    const uint32_t pair = Alloc(sizeof(PSMinkowskiPair));
    Call<void>(&vel_PSMinkowskiPair_Set, a, Transform(M3::Identity(), pa), b, Transform(M3::Identity(), pb), pair, 1u);
    const uint32_t g = Alloc(sizeof(PSPenetrationGjk));
    status = Call<uint32_t>(&vel_PSPenetrationGjk_Run, g, pair, Vec(pb - pa));
    return g;
  }
  void PutM3(uint32_t a, const M3& m) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) Store<float>(a + 12 * r + 4 * c, m(r, c));
  }
  M3 GetM3(uint32_t a) {
    M3 m;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m(r, c) = Load<float>(a + 12 * r + 4 * c);
    return m;
  }
  uint32_t Transform(const M3& rot, const V3f& pos) {
    const uint32_t t = Alloc(64);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        Store<float>(t + 16 * r + 4 * c, r < 3 && c < 3 ? rot(r, c) : r == 3 && c < 3 ? pos[c] : r == c ? 1.0f : 0.0f);
    return t;
  }
  M3 RandomRotation() {
    return Eigen::Quaternionf(Eigen::Vector4f(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)))
        .normalized()
        .toRotationMatrix();
  }
  // A GJK record with its four vertices free and the pair of (a at ta, b at tb).
  uint32_t Gjk(uint32_t a, uint32_t ta, uint32_t b, uint32_t tb, uint32_t margins) {
    const uint32_t g = Alloc(sizeof(PSPenetrationGjk));
    Call<void>(&vel_PSMinkowskiPair_Set, a, ta, b, tb, g + offsetof(PSPenetrationGjk, pair), margins);
    for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(g + 4 * i, g + 16 + 24 * i);
    Store<uint32_t>(g + offsetof(PSPenetrationGjk, freeCount), 4);
    return g;
  }
};

TEST_F(MinkowskiPair, TransposeMultiplyMatchesEigenAlsoInPlace) {
  for (int n = 0; n < 200; ++n) {
    const M3 x = M3::Random() * 3.0f, y = M3::Random() * 3.0f;
    const uint32_t xa = Alloc(36), ya = Alloc(36), r = Alloc(36);
    PutM3(xa, x);
    PutM3(ya, y);
    Call<void>(&vel_PSMatrix33_TransposeMultiply, ya, xa, r);
    EXPECT_TRUE(GetM3(r).isApprox(x.transpose() * y, 1e-5f)) << n;
    Call<void>(&vel_PSMatrix33_TransposeMultiply, ya, xa, xa);  // result over X
    EXPECT_TRUE(GetM3(xa).isApprox(x.transpose() * y, 1e-5f)) << n;
  }
}

TEST_F(MinkowskiPair, SetBuildsTheRotationAndTheTransformFromBToA) {
  struct Case {
    M3 ra, rb;
    V3f pa, pb;
  } cases[] = {
      {M3::Identity(), M3::Identity(), V3f::Zero(), V3f::Zero()},
      // A turned 90 degrees about z, B moved by (1, 2, 3): B's origin lies at
      // (2, -1, 3) in A's axes (A's x axis is world y, its y axis world -x).
      {Eigen::AngleAxisf(float(M_PI / 2), V3f::UnitZ()).toRotationMatrix(), M3::Identity(), V3f::Zero(), {1, 2, 3}},
      {RandomRotation(), RandomRotation(), RandomVec(), RandomVec()},
      {RandomRotation(), RandomRotation(), RandomVec(), RandomVec()},
  };
  for (const Case& c : cases) {
    const uint32_t pair = Alloc(sizeof(PSMinkowskiPair));
    Store<uint32_t>(pair + 108, 0xAABBCCDD);
    Call<void>(&vel_PSMinkowskiPair_Set, 0x1111u, Transform(c.ra, c.pa), 0x2222u, Transform(c.rb, c.pb), pair, 0x101u);
    EXPECT_EQ(Load<uint32_t>(pair), 0x1111u);
    EXPECT_EQ(Load<uint32_t>(pair + 4), 0x2222u);
    EXPECT_TRUE(GetM3(pair + 8).isApprox(c.ra * c.rb.transpose(), 1e-5f));
    M3 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = Load<float>(pair + 44 + 16 * i + 4 * j);
    EXPECT_TRUE(r.isApprox(c.rb * c.ra.transpose(), 1e-5f));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Load<float>(pair + 44 + 16 * i + 12), 0.0f);
    EXPECT_EQ(Load<float>(pair + 44 + 60), 1.0f);
    // Row-vector convention: world = local x R + p, so B's origin in A's
    // frame is (pB - pA) x RA transposed.
    const V3f t = c.ra * (c.pb - c.pa);
    EXPECT_LT((GetVec(pair + 44 + 48) - t).norm(), 1e-5f * (1.0f + t.norm()));
    EXPECT_EQ(Load<uint8_t>(pair + 108), 1u);  // the low byte of the flag
    EXPECT_EQ(Load<uint8_t>(pair + 109), 0xBBu);
  }
}

TEST_F(MinkowskiPair, SupportVertexIsAMinusBInAsFrame) {
  const V3f half_a(1, 2, 0.5f), half_b(0.5f, 0.25f, 1);
  for (uint32_t margins : {0u, 1u}) {
    const M3 ra = RandomRotation(), rb = RandomRotation();
    const V3f pa = RandomVec(), pb = RandomVec();
    const uint32_t a = Shape(0.2f, half_a), b = Shape(0.3f, half_b);
    const uint32_t g = Gjk(a, Transform(ra, pa), b, Transform(rb, pb), margins);
    for (int n = 0; n < 50; ++n) {
      const V3f dir = RandomVec();
      const uint32_t v = Alloc(24);
      Call<void>(&vel_PSPenetrationGjk_SupportVertex, g, Vec(dir * 7.0f), v);
      const V3f u = dir.normalized();
      EXPECT_TRUE(GetVec(v).isApprox(u, 1e-5f));
      // Independent: both supports in world space from the boxes' corners.
      auto support = [&](const V3f& half, const M3& rot, const V3f& pos, float margin, const V3f& world_dir) {
        const V3f local_dir = rot * world_dir;  // row-vector frames: local = R x world
        V3f s;
        for (int i = 0; i < 3; ++i) s[i] = local_dir[i] < 0 ? -half[i] : half[i];
        if (margins) s += margin * local_dir.normalized();
        return V3f(rot.transpose() * s + pos);
      };
      const V3f world_u = ra.transpose() * u;
      // The difference's points are A's frame points: A's support minus B's
      // support, both with A's position removed.
      const V3f sa = support(half_a, ra, pa, 0.2f, world_u) - pa, sb = support(half_b, rb, pb, 0.3f, -world_u) - pa;
      EXPECT_LT((GetVec(v + 12) - ra * (sa - sb)).norm(), 2e-5f) << margins << " " << n;
    }
  }
}

TEST_F(MinkowskiPair, PushTakesTheLastFreeVertexWithWeightZero) {
  const uint32_t a = Shape(0.0f, {1, 1, 1}), b = Shape(0.0f);
  const uint32_t g = Gjk(a, Transform(M3::Identity(), V3f::Zero()), b, Transform(M3::Identity(), {3, 0, 0}), 0);
  const uint32_t s = g + 112;
  Store<uint32_t>(s + 32, 1);
  Store<float>(s + 20, 9.0f);
  Call<void>(&vel_PSPenetrationGjk_PushVertex, g, s, Vec(-2, 0, 0));
  EXPECT_EQ(Load<uint32_t>(s + 32), 2u);
  EXPECT_EQ(Load<uint32_t>(g + 188), 3u);
  EXPECT_EQ(Load<uint32_t>(s + 4), g + 16 + 24 * 3);  // free entry 3
  EXPECT_EQ(Load<float>(s + 20), 0.0f);
  EXPECT_TRUE(GetVec(g + 16 + 72).isApprox(V3f(-1, 0, 0)));
  // A's corner (-1, y, z) with y, z the ties' positive side, minus B's point at x = 3.
  EXPECT_EQ(GetVec(g + 16 + 72 + 12), V3f(-4, 1, 1));
}

TEST_F(MinkowskiPair, PenetrationGjkTellsOverlapFromSeparation) {
  struct Case {
    V3f half_a, half_b, pb;
    float ra, rb;
    uint32_t status;
    float distance;  // the margin-inflated gap when separated
  } cases[] = {
      {{1, 1, 1}, {1, 1, 1}, {1.5f, 0.2f, 0.1f}, 0, 0, 1, 0},           // overlapping unit boxes
      {{1, 1, 1}, {1, 1, 1}, {3.5f, 0.2f, 0.1f}, 0, 0, 0, 1.5f},        // apart along x by 1.5
      {{1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0, -2.0f, 0}, 0, 0, 0, 0.5f},    // apart along -y by 0.5
      {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0.75f, 0.5f, 0, 0.75f},         // points with margins apart
      {{0, 0, 0}, {0, 0, 0}, {1, 0.5f, 0}, 0.75f, 0.5f, 1, 0},          // points with margins overlapping
      {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 0, 0, 1, 0},                    // same position: zero guess
  };
  for (const Case& c : cases) {
    uint32_t status = 99;
    const uint32_t g = RunGjk(Shape(c.ra, c.half_a), V3f::Zero(), Shape(c.rb, c.half_b), c.pb, status);
    EXPECT_EQ(status, c.status) << c.pb.transpose();
    EXPECT_EQ(Load<uint32_t>(g + 196), c.status);
    EXPECT_NEAR(Load<float>(g + 324), c.distance, 2e-3f) << c.pb.transpose();
    const uint32_t s = Load<uint32_t>(g + 184);
    EXPECT_TRUE(s == g + 112 || s == g + 148);
    const uint32_t rank = Load<uint32_t>(s + 32);
    EXPECT_GE(rank, 1u);
    EXPECT_LE(rank, 4u);
    // Every vertex record is either in the final simplex or free.
    EXPECT_EQ(rank + Load<uint32_t>(g + 188), 4u);
  }
}

TEST_F(MinkowskiPair, GrowToTetrahedronTriesPlusXFirstAndEncloses) {
  uint32_t status = 0;
  const uint32_t g = RunGjk(Shape(0.0f, {1, 1, 1}), V3f::Zero(), Shape(0.0f, {1, 1, 1}), {0.5f, 0.25f, 0}, status);
  ASSERT_EQ(status, 1u);
  const uint32_t s = Load<uint32_t>(g + 184);
  const uint32_t rank = Load<uint32_t>(s + 32);
  ASSERT_EQ(Call<uint32_t>(&vel_PSPenetrationGjk_GrowToTetrahedron, g) & 0xFF, 1u);
  ASSERT_EQ(Load<uint32_t>(s + 32), 4u);
  EXPECT_EQ(Load<uint32_t>(g + 188), 0u);
  V3f p[4];
  for (int i = 0; i < 4; ++i) p[i] = GetVec(Load<uint32_t>(s + 4 * i) + 12);
  EXPECT_GT(std::fabs((p[0] - p[3]).dot((p[1] - p[3]).cross(p[2] - p[3]))), 0.0f);
  if (rank == 1) EXPECT_EQ(GetVec(Load<uint32_t>(s + 4)), V3f(1, 0, 0));  // the first try
  // A flat simplex left as found: a rank outside 1 to 4 gives 0.
  Store<uint32_t>(s + 32, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_PSPenetrationGjk_GrowToTetrahedron, g) & 0xFF, 0u);
  EXPECT_EQ(Load<uint32_t>(s + 32), 0u);
}

struct DepthResult {
  uint32_t ok;
  V3f normal, on_a, on_b;
};

class PenetrationDepth : public MinkowskiPair {
 protected:
  DepthResult Depth(uint32_t a, uint32_t b, const M3& ra, V3f pa, V3f pb) {
    const uint32_t n = Vec(7, 7, 7), wa = Vec(5, 5, 5), wb = Vec(5, 5, 5);
    const uint32_t ok = Call<uint32_t>(&vel_PSCollide_PenetrationDepth, a, b, Transform(ra, pa),
                                       Transform(M3::Identity(), pb), n, wa, wb);
    return {ok, GetVec(n), GetVec(wa), GetVec(wb)};
  }
};

TEST_F(PenetrationDepth, SpheresGiveTheNormalFromBToAAndTheWitnesses) {
  // Points with margins 1 and 0.5, B at +x: normal about (-1, 0, 0), the
  // witness on A about 1 along +x from A, on B about 0.5 along -x from B.
  for (const M3& ra : {M3(M3::Identity()), M3(Eigen::AngleAxisf(0.7f, V3f(1, 2, 3).normalized()).toRotationMatrix())}) {
    const V3f pa(0.5f, -1, 2), pb = pa + V3f(1.2f, 0, 0);
    const DepthResult r = Depth(Shape(1.0f), Shape(0.5f), ra, pa, pb);
    ASSERT_EQ(r.ok, 1u);
    EXPECT_LT((r.normal - V3f(-1, 0, 0)).norm(), 0.05f) << r.normal.transpose();
    EXPECT_NEAR(r.normal.norm(), 1.0f, 1e-5f);
    EXPECT_LT((r.on_a - (pa + V3f(1, 0, 0))).norm(), 0.05f) << r.on_a.transpose();
    EXPECT_LT((r.on_b - (pb - V3f(0.5f, 0, 0))).norm(), 0.05f) << r.on_b.transpose();
    EXPECT_NEAR((r.on_a - r.on_b).norm(), 1.5f - 1.2f, 0.02f);
  }
  // Apart: 0, the witnesses zero and the normal untouched.
  const DepthResult far = Depth(Shape(1.0f), Shape(0.5f), M3::Identity(), V3f::Zero(), {1.6f, 0, 0});
  EXPECT_EQ(far.ok, 0u);
  EXPECT_EQ(far.normal, V3f(7, 7, 7));
  EXPECT_EQ(far.on_a, V3f::Zero());
  EXPECT_EQ(far.on_b, V3f::Zero());
}

TEST_F(PenetrationDepth, AlignedBoxesEndAtTheAxisOfLeastOverlap) {
  struct Case {
    V3f pb, normal;
    float depth;
  } cases[] = {
      {{1.7f, 0.2f, -0.1f}, {-1, 0, 0}, 0.3f + 0.2f},   // least overlap along x
      {{0.3f, -1.8f, 0.1f}, {0, 1, 0}, 0.2f + 0.2f},    // along -y: normal +y
      {{-0.2f, 0.4f, 1.9f}, {0, 0, -1}, 0.1f + 0.2f},   // along z
  };
  for (const Case& c : cases) {
    const uint32_t a = Shape(0.1f, {1, 1, 1}), b = Shape(0.1f, {1, 1, 1});
    // Run the stages by hand to see the polytope's status.
    const uint32_t pair = Alloc(sizeof(PSMinkowskiPair)), gjk = Alloc(sizeof(PSPenetrationGjk));
    Call<void>(&vel_PSMinkowskiPair_Set, a, Transform(M3::Identity(), V3f::Zero()), b, Transform(M3::Identity(), c.pb),
               pair, 1u);
    const uint32_t guess = Vec(c.pb);
    ASSERT_EQ(Call<uint32_t>(&vel_PSPenetrationGjk_Run, gjk, pair, guess), 1u);
    const uint32_t epa = Alloc(sizeof(vel::physics::PSPenetrationEpa));
    Call<void>(&vel_PSPenetrationEpa_Reset, epa);
    EXPECT_EQ(Load<uint32_t>(epa + 8772), 128u);
    EXPECT_EQ(Load<uint32_t>(epa + 8768), epa + 1588);  // face 0 heads the stock
    const uint32_t status = Call<uint32_t>(&vel_PSPenetrationEpa_Run, epa, gjk, guess);
    EXPECT_TRUE(status == 7 || status == 6) << status;
    EXPECT_LT((GetVec(epa + 36) + c.normal).norm(), 1e-3f) << GetVec(epa + 36).transpose();
    EXPECT_NEAR(Load<float>(epa + 48), c.depth, 1e-3f);
    EXPECT_EQ(Load<uint32_t>(epa + 32), 3u);
    EXPECT_NEAR(Load<float>(epa + 16) + Load<float>(epa + 20) + Load<float>(epa + 24), 1.0f, 1e-5f);
    EXPECT_EQ(Load<uint32_t>(epa + 8764) + Load<uint32_t>(epa + 8772), 128u);  // no face lost
    const DepthResult r = Depth(a, b, M3::Identity(), V3f::Zero(), c.pb);
    ASSERT_EQ(r.ok, 1u);
    EXPECT_LT((r.normal - c.normal).norm(), 1e-3f) << r.normal.transpose();
    EXPECT_NEAR((r.on_a - r.on_b).norm(), c.depth, 1e-3f);
    EXPECT_NEAR((r.on_a - r.on_b).normalized().dot(c.normal), -1.0f, 1e-3f);  // B's witness lies along -normal... from A
  }
}

TEST_F(PenetrationDepth, FallbackNormalPointsFromBToAInWorldAxes) {
  // Flat squares of zero margin overlapping in the plane z = 0: no
  // tetrahedron can be built, the polytope falls back, depth zero.
  const V3f pa(0.5f, 0.25f, 0), pb(0, 0, 0);
  const V3f expect = (pa - pb).normalized();
  for (const M3& ra : {M3(M3::Identity()), M3(Eigen::AngleAxisf(float(M_PI / 2), V3f::UnitZ()).toRotationMatrix())}) {
    const DepthResult r = Depth(Shape(0.0f, {1, 1, 0}), Shape(0.0f, {1, 1, 0}), ra, pa, pb);
    ASSERT_EQ(r.ok, 1u);
    EXPECT_LT((r.normal - expect).norm(), 1e-6f) << r.normal.transpose();
    EXPECT_EQ(r.on_a, r.on_b);
  }
  // Coinciding positions: a fixed unit vector.
  const DepthResult same = Depth(Shape(0.0f, {1, 1, 0}), Shape(0.0f, {1, 1, 0}), M3::Identity(), pb, pb);
  ASSERT_EQ(same.ok, 1u);
  EXPECT_EQ(same.normal, V3f(1, 0, 0));
}

}  // namespace
}  // namespace tavel::test
