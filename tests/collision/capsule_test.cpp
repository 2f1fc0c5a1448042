// The capsule shape and the capsule/capsule routine. The capsule's
// constructor (physics objects) and the segment distance (narrow phase) are
// doubled with what their own specifications state.
#include <algorithm>
#include <cmath>
#include <random>

#include "collision_fixture.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

namespace ph = vel::physics;
constexpr float kDefaultHalfLength = 0.75f;  // the double's default capsule half length

// Closest points of segments P0Q0 and P1Q1 (double precision reference).
double SegmentSegment(const double p0[3], const double q0[3], const double p1[3], const double q1[3], double& s,
                      double& t) {
  double d1[3], d2[3], r[3];
  for (int i = 0; i < 3; ++i) {
    d1[i] = q0[i] - p0[i];
    d2[i] = q1[i] - p1[i];
    r[i] = p0[i] - p1[i];
  }
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r), c = dot(d1, r), b = dot(d1, d2);
  double denom = a * e - b * b;
  s = (a > 1e-12 && denom > 1e-12) ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
  t = e > 1e-12 ? (b * s + f) / e : 0.0;
  if (t < 0) {
    t = 0;
    s = a > 1e-12 ? std::clamp(-c / a, 0.0, 1.0) : 0.0;
  } else if (t > 1) {
    t = 1;
    s = a > 1e-12 ? std::clamp((b - c) / a, 0.0, 1.0) : 0.0;
  }
  double q = 0;
  for (int i = 0; i < 3; ++i) {
    double d = (p0[i] + s * d1[i]) - (p1[i] + t * d2[i]);
    q += d * d;
  }
  return q;
}

class CapsuleTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    Call(&vel_PSCapsuleShape_PoolInit);
    Double(ph::kCapsuleConstruct, +[](PPCContext& c, uint8_t* b) {
      auto* s = vel::base::Rec<PSCapsuleShape>(b, c.r3.u32);
      s->base.table = ph::kCapsuleClass;
      s->base.type = 1;
      for (int i = 0; i < 16; ++i) s->base.world[i] = i % 5 == 0 ? 1.0f : 0.0f;
      kiln::memory::Store<uint32_t>(b, c.r3.u32 + 0x70, 0);
      s->radius = s->baseRadius = s->base.innerRadius = 0.0f;
      s->halfLength = s->baseHalfLength = s->base.boundingRadius = kDefaultHalfLength;
    });
    Double(0x822021F0u, +[](PPCContext& c, uint8_t* b) {
      double pts[4][3];
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) pts[k][i] = kiln::memory::Load<float>(b, c.gpr(5 + k).u32 + 4 * i);
      double s, t;
      double q = SegmentSegment(pts[0], pts[1], pts[2], pts[3], s, t);
      if (c.r3.u32) kiln::memory::Store<float>(b, c.r3.u32, float(s));
      if (c.r4.u32) kiln::memory::Store<float>(b, c.r4.u32, float(t));
      c.f1 = float(q);
    });
    m_ = NewManifold(MakeBody(0.5f, 1), MakeBody(0.5f, 1));
    Place(M(m_)->bodyA, 0, 0, 0);
    Place(M(m_)->bodyB, 0, 0, 0);
    M(m_)->threshold = 0.1f;
    pair_ = Alloc(20);
    Rec<PSShapePairRecord>(pair_)->manifold = m_;
    Rec<PSShapePairRecord>(pair_)->respond = 1;
  }
  PSCapsuleShape* C(uint32_t c) { return Rec<PSCapsuleShape>(c); }
  // A capsule built as the physics objects build one, placed with identity axes.
  uint32_t Make(float a, float b, float x = 0, float y = 0, float z = 0, bool alongX = false) {
    uint32_t c = Call<uint32_t>(&vel_PSCapsuleShape_Create);
    CallAt(ph::kCapsuleConstruct, c);
    C(c)->radius = C(c)->baseRadius = C(c)->base.innerRadius = a;
    C(c)->halfLength = C(c)->baseHalfLength = b;
    C(c)->base.boundingRadius = a + b;
    C(c)->base.world[12] = x;
    C(c)->base.world[13] = y;
    C(c)->base.world[14] = z;
    C(c)->halfAxis[0] = alongX ? b : 0.0f;
    C(c)->halfAxis[1] = alongX ? 0.0f : b;
    C(c)->halfAxis[2] = 0.0f;
    return c;
  }
  uint32_t Identity() {
    uint32_t m = Alloc(64);
    for (int i = 0; i < 16; ++i) Store<float>(m + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    return m;
  }
  PSContactPoint* Last() { return P(M(m_)->points[M(m_)->count - 1]); }
  uint32_t m_ = 0, pair_ = 0;
};

TEST_F(CapsuleTest, FoldedScaleGoesIntoRadiusAndHalfLengthAndCloneTakesIt) {
  uint32_t c = Make(0.5f, 2.0f);
  EXPECT_FLOAT_EQ(C(c)->base.boundingRadius, 2.5f);
  uint32_t local = Identity();
  Store<float>(local, 2.0f);
  Store<float>(local + 20, 3.0f);
  Store<float>(local + 40, 2.0f);
  Call(&vel_PSCapsuleShape_SetTransform, c, Identity(), Identity(), local, 1u);
  EXPECT_FLOAT_EQ(C(c)->radius, 1.0f);
  EXPECT_FLOAT_EQ(C(c)->halfLength, 6.0f);
  EXPECT_FLOAT_EQ(C(c)->halfAxis[1], 6.0f);
  EXPECT_FLOAT_EQ(C(c)->base.boundingRadius, 7.0f);
  EXPECT_FLOAT_EQ(C(c)->base.innerRadius, 1.0f);
  for (int row = 0; row < 3; ++row) EXPECT_NEAR(C(c)->base.world[5 * row], 1.0f, 1e-6f);  // unit rows
  uint32_t copy = Call<uint32_t>(&vel_PSCapsuleShape_Clone, c, 0u, 0u);
  ASSERT_NE(copy, 0u);
  EXPECT_FLOAT_EQ(C(copy)->baseRadius, 1.0f);
  EXPECT_FLOAT_EQ(C(copy)->baseHalfLength, 6.0f);
  EXPECT_FLOAT_EQ(C(copy)->base.boundingRadius, 7.0f);
  // fold clear: the base values again; the half axis is row 1 x half length
  Call(&vel_PSCapsuleShape_SetTransform, c, Identity(), 0u, local, 0u);
  EXPECT_FLOAT_EQ(C(c)->radius, 0.5f);
  EXPECT_FLOAT_EQ(C(c)->halfLength, 2.0f);
  EXPECT_FLOAT_EQ(C(c)->halfAxis[1], 6.0f);
  EXPECT_FLOAT_EQ(C(c)->base.boundingRadius, 2.5f);
}

TEST_F(CapsuleTest, BoundsSupportAndInertia) {
  uint32_t c = Make(0.5f, 1.0f);
  uint32_t lo = Alloc(12), hi = Alloc(12), box = Alloc(24);
  Call(&vel_PSCapsuleShape_GetWorldBounds, c, Identity(), lo, hi);
  const float ext[3] = {0.5f + kMargin, 1.5f + kMargin, 0.5f + kMargin};
  Call(&vel_PSCapsuleShape_GetLocalBounds, c, box);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(Load<float>(lo + 4 * i), -ext[i]);
    EXPECT_FLOAT_EQ(Load<float>(hi + 4 * i), ext[i]);
    EXPECT_EQ(Load<float>(box + 4 * i), 0.0f);
    EXPECT_FLOAT_EQ(Load<float>(box + 12 + 4 * i), ext[i]);
  }
  EXPECT_FLOAT_EQ(vel::guest::CallVirtual<float>(ctx(), base(), c, ph::kSlotMargin), kMargin);
  struct SupportCase {
    float d[3], out[3];
  };
  const SupportCase cases[] = {
      {{0, 0, 0}, {0.5f - kMargin, 1.0f, 0}},           // no direction: (1, 0, 0)
      {{0, -5, 0}, {0, -1.0f - 0.5f + kMargin, 0}},     // the bottom end
      {{0, 0, 2}, {0, 1.0f, 0.5f - kMargin}},           // perpendicular: the top end
  };
  for (const auto& k : cases) {
    uint32_t out = Alloc(12);
    Call(&vel_PSCapsuleShape_Support, out, c, Vec(k.d[0], k.d[1], k.d[2]));
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(Load<float>(out + 4 * i), k.out[i]);
  }
  uint32_t t = Alloc(36);
  const float mass = 2.0f, w = 2 * (0.5f + kMargin), l = 2 * (1.0f + 0.5f + kMargin);
  const double ixx = mass / 12.0 * (w * w + l * l), iyy = mass / 12.0 * 2 * w * w;
  Call(&vel_PSCapsuleShape_ComputeInertia, c, t, 0u, Vec(1, 0, 0), mass);
  const double expected[9] = {ixx, 0, 0, 0, iyy + mass, 0, 0, 0, ixx + mass};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(Load<float>(t + 4 * i), expected[i], 1e-5) << i;
}

TEST_F(CapsuleTest, CapsulePairsAtThePartsNumbers) {
  uint32_t a = Make(0.5f, 1.0f, 0, 0, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_Collide, a, Make(0.5f, 1.0f, 2, 0, 0), pair_), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_Collide, a, Make(0.5f, 1.0f, 1.05f, 0, 0), pair_), 1u);
  ASSERT_EQ(M(m_)->count, 1u);
  EXPECT_NEAR(Last()->separation, 0.05f, 1e-6f);
  EXPECT_FLOAT_EQ(Last()->normal[0], -1.0f);  // from B's axis towards A's
  EXPECT_FLOAT_EQ(Last()->worldB[0], 0.55f);  // on B's surface
  // axes crossing at (0, 0.5, 0): q = 0
  M(m_)->count = 0;
  uint32_t cross = Make(0.25f, 1.0f, 0, 0.5f, 0, true);
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_CollideCapsule, a, cross, pair_), 1u);
  EXPECT_FLOAT_EQ(Last()->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(Last()->separation, -0.75f);
  EXPECT_FLOAT_EQ(Last()->worldB[1], 0.75f);
  // q exactly (Rs + T)²: (0.5 + 0.5 + 0.5)² = 2.25 at axes 1.5 apart
  M(m_)->threshold = 0.5f;
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_CollideCapsule, a, Make(0.5f, 1.0f, 1.5f, 0, 0), pair_), 0u);
}

TEST_F(CapsuleTest, DispatchRules) {
  uint32_t a = Make(0.5f, 1.0f);
  uint32_t other = Make(0.5f, 1.0f);
  for (uint32_t type : {5u, 7u}) {
    Rec<PSShapePairRecord>(pair_)->swapped = 3;
    C(other)->base.type = type;
    EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_Collide, a, other, pair_), 0u);
    EXPECT_EQ(Rec<PSShapePairRecord>(pair_)->swapped, 3u);
  }
  Rec<PSShapePairRecord>(pair_)->swapped = 0;
  uint32_t sphere = Alloc(96);
  Call(&vel_PSTransform_Construct, sphere);
  Rec<PSShape>(sphere)->boundingRadius = 0.25f;
  Rec<PSShape>(sphere)->world[12] = 0.6f;
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_Collide, a, sphere, pair_), 1u);
  EXPECT_EQ(Rec<PSShapePairRecord>(pair_)->swapped, 1u);
  EXPECT_FLOAT_EQ(Last()->normal[0], -1.0f);  // swapped: the normal points from the sphere to the capsule
}

TEST_F(CapsuleTest, RandomCapsulePairsAgreeWithTheClosedForm) {
  std::mt19937 rng(1847);
  std::uniform_real_distribution<float> pos(-1.5f, 1.5f), rad(0.05f, 0.8f);
  M(m_)->threshold = 10.0f;
  for (int i = 0; i < 1000; ++i) {
    M(m_)->count = 0;
    uint32_t a = Make(rad(rng), 1, pos(rng), pos(rng), pos(rng));
    uint32_t b = Make(rad(rng), 1, pos(rng), pos(rng), pos(rng));
    double ends[4][3];
    for (int k = 0; k < 3; ++k) {
      C(a)->halfAxis[k] = pos(rng) / 2;
      C(b)->halfAxis[k] = pos(rng) / 2;
      ends[0][k] = double(C(a)->base.world[12 + k]) - double(C(a)->halfAxis[k]);
      ends[1][k] = double(C(a)->base.world[12 + k]) + double(C(a)->halfAxis[k]);
      ends[2][k] = double(C(b)->base.world[12 + k]) - double(C(b)->halfAxis[k]);
      ends[3][k] = double(C(b)->base.world[12 + k]) + double(C(b)->halfAxis[k]);
    }
    double s, t;
    double dist = std::sqrt(SegmentSegment(ends[0], ends[1], ends[2], ends[3], s, t));
    ASSERT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_CollideCapsule, a, b, pair_), 1u);
    EXPECT_NEAR(Last()->separation, dist - double(C(a)->radius) - double(C(b)->radius), 1e-4) << i;
  }
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

class CapsuleBoxTest : public CapsuleTest {
 protected:
  // An axis-aligned box at the origin with its inverse.
  uint32_t UnitBox() {
    uint32_t b = Alloc(192);
    auto* box = Rec<PSBoxShape>(b);
    box->base.type = 2;
    for (int i = 0; i < 16; ++i) box->base.world[i] = box->inverse[i] = i % 5 == 0 ? 1.0f : 0.0f;
    for (auto& e : box->halfExtents) e = 1.0f;
    return b;
  }
};

TEST_F(CapsuleBoxTest, AxisShortOfTheBoxUsesItsLowerEnd) {
  M(m_)->threshold = 2.0f;
  uint32_t box = UnitBox();
  uint32_t c = Make(0.25f, 0.5f, 0, 3, 0);  // axis y in [2.5, 3.5]: the line meets the box below 0
  C(c)->radius = 9.0f;                       // capsule/box reads the base radius
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_Collide, c, box, pair_), 1u);
  EXPECT_EQ(Rec<PSShapePairRecord>(pair_)->swapped, 0u);
  ASSERT_EQ(M(m_)->count, 1u);
  EXPECT_FLOAT_EQ(Last()->separation, 1.25f);  // 1.5 - 0.25
  EXPECT_FLOAT_EQ(Last()->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(Last()->worldB[1], 1.0f);
  // (r0 + T)² equal to q: no contact
  M(m_)->threshold = 1.25f;
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_CollideBox, c, box, pair_), 0u);
}

TEST_F(CapsuleBoxTest, AxisThroughTheBoxPointsFromTheCentre) {
  M(m_)->threshold = 0.5f;
  uint32_t box = UnitBox();
  uint32_t c = Make(0.25f, 3.0f, 0.5f, 0, 0);  // along y through the box at x = 0.5
  EXPECT_EQ(Call<uint32_t>(&vel_PSCapsuleShape_CollideBox, c, box, pair_), 1u);
  ASSERT_EQ(M(m_)->count, 1u);
  EXPECT_FLOAT_EQ(Last()->separation, -0.25f);
  float n2 = 0;
  for (int i = 0; i < 3; ++i) {
    n2 += float(Last()->normal[i]) * float(Last()->normal[i]);
    EXPECT_LE(std::fabs(float(Last()->worldB[i])), 1.0f);
  }
  EXPECT_NEAR(n2, 1.0f, 1e-6f);
  EXPECT_GT(float(Last()->normal[0]), 0.0f);  // from the centre towards the axis at x = 0.5
}

}  // namespace
}  // namespace tavel::test
