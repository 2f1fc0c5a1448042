// The sphere shape and the sphere pair routines: record, placement, bounds,
// inertia, and the contacts they hand to the manifold, against hand values
// and closed forms.
#include <bit>
#include <cmath>
#include <random>

#include "collision_fixture.h"
#include "kiln/function_registry.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

namespace ph = vel::physics;

class SphereTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    Call(&vel_PSSphereShape_PoolInit);
    a_ = MakeBody(0.5f, 1);
    b_ = MakeBody(0.5f, 1);
    Place(a_, 0, 0, 0);
    Place(b_, 0, 0, 0);
    m_ = NewManifold(a_, b_);
    M(m_)->threshold = 0.1f;
    pair_ = Alloc(20);
    Rec<PSShapePairRecord>(pair_)->manifold = m_;
    Rec<PSShapePairRecord>(pair_)->respond = 1;
  }
  PSShape* S(uint32_t s) { return Rec<PSShape>(s); }
  uint32_t Sphere(float r, float x, float y, float z) {
    uint32_t s = Alloc(96);
    Call(&vel_PSTransform_Construct, s);
    S(s)->boundingRadius = r;
    S(s)->innerRadius = r;
    S(s)->world[12] = x;
    S(s)->world[13] = y;
    S(s)->world[14] = z;
    return s;
  }
  // A shape record of another type at a position (axes identity).
  uint32_t Shape(uint32_t type, float x, float y, float z) {
    uint32_t s = Sphere(0, x, y, z);
    S(s)->type = type;
    return s;
  }
  uint32_t Box(float ex, float ey, float ez, float x, float y, float z) {
    uint32_t b = Alloc(192);
    Call(&vel_PSTransform_Construct, b);
    S(b)->type = ph::kShapeBox;
    S(b)->world[12] = x;
    S(b)->world[13] = y;
    S(b)->world[14] = z;
    auto* box = Rec<PSBoxShape>(b);
    box->halfExtents[0] = ex;
    box->halfExtents[1] = ey;
    box->halfExtents[2] = ez;
    return b;
  }
  uint32_t Capsule(float a, float hx, float hy, float hz, float x, float y, float z) {
    uint32_t c = Alloc(128);
    Call(&vel_PSTransform_Construct, c);
    S(c)->type = ph::kShapeCapsule;
    S(c)->world[12] = x;
    S(c)->world[13] = y;
    S(c)->world[14] = z;
    auto* cap = Rec<PSCapsuleShape>(c);
    cap->radius = a;
    cap->halfAxis[0] = hx;
    cap->halfAxis[1] = hy;
    cap->halfAxis[2] = hz;
    return c;
  }
  PSContactPoint* Last() { return P(M(m_)->points[M(m_)->count - 1]); }
  uint32_t a_ = 0, b_ = 0, m_ = 0, pair_ = 0;
};

TEST_F(SphereTest, ConstructTranslateCloneAndDestroy) {
  uint32_t s = Alloc(96);
  std::memset(vel::mem::at<char>(s), 0x5A, 96);
  Call(&vel_PSTransform_Construct, s);
  EXPECT_EQ(S(s)->table, ph::kSphereClass);
  EXPECT_EQ(S(s)->type, 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(float(S(s)->world[i]), i % 5 == 0 ? 1.0f : 0.0f) << i;
  EXPECT_EQ(float(S(s)->boundingRadius), 0.0f);
  EXPECT_EQ(Load<uint32_t>(s + 0x50), 0u);
  EXPECT_EQ(Load<uint32_t>(s + 0x54), 0x5A5A5A5Au);  // beyond the 84 bytes: untouched
  S(s)->boundingRadius = 0.75f;
  S(s)->innerRadius = 0.75f;
  Call(&vel_PSShapeSphere_Translate, s, Vec(1, 2, 3));
  Call(&vel_PSShapeSphere_Translate, s, Vec(1, 2, 3));
  EXPECT_FLOAT_EQ(S(s)->world[13], 4.0f);
  uint32_t copy = Alloc(96);
  Store<uint32_t>(copy + 0x50, 9);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Clone, s, 0u, copy), copy);
  EXPECT_FLOAT_EQ(S(copy)->world[14], 6.0f);
  EXPECT_FLOAT_EQ(S(copy)->innerRadius, 0.75f);
  EXPECT_EQ(Load<uint32_t>(copy + 0x50), 0u);
  uint32_t pooled = Call<uint32_t>(&vel_PSSphereShape_Clone, s, 0u, 0u);
  ASSERT_NE(pooled, 0u);
  uint32_t used = Pool(vel::physics::pools::kSphere)->usedCount;
  EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), pooled, ph::kSlotDestroy, 0u), pooled);
  EXPECT_EQ(S(pooled)->table, ph::kShapeBaseClass);  // not freed without bit 0
  EXPECT_EQ(Pool(vel::physics::pools::kSphere)->usedCount, used);
  S(pooled)->table = ph::kSphereClass;
  EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), pooled, ph::kSlotDestroy, 1u), pooled);
  EXPECT_EQ(Pool(vel::physics::pools::kSphere)->usedCount, used - 1);
  // an exhausted pool: null and nothing written
  auto* pool = Pool(vel::physics::pools::kSphere);
  pool->freshCount = 0;
  pool->growCount = 0x04000000;
  Heap(General())->flags = 0;
  Call(&vel_PSSphereShape_PoolAlloc);  // takes the freed slot back
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Clone, s, 0u, 0u), 0u);
}

// world = local x bone x owner (local x bone without an owner); radii stay.
TEST_F(SphereTest, SetTransformComposesAndKeepsTheRadii) {
  uint32_t s = Sphere(0.75f, 0, 0, 0);
  uint32_t local = Alloc(64), bone = Alloc(64), owner = Alloc(64);
  auto ident = [&](uint32_t m) {
    for (int i = 0; i < 16; ++i) Store<float>(m + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
  };
  ident(local);
  ident(bone);
  ident(owner);
  for (int i : {0, 5, 10}) Store<float>(local + 4 * i, 3.0f);  // scale 3
  Store<float>(local + 48, 1.0f);                              // at x = 1
  // bone: 90 degrees about z (x -> y), at (0, 0, 2)
  Store<float>(bone + 0, 0.0f);
  Store<float>(bone + 4, 1.0f);
  Store<float>(bone + 16, -1.0f);
  Store<float>(bone + 20, 0.0f);
  Store<float>(bone + 56, 2.0f);
  Store<float>(owner + 48, 10.0f);
  Call(&vel_PSSphereShape_SetTransform, s, bone, 0u, local, 1u);
  EXPECT_FLOAT_EQ(S(s)->world[12], 0.0f);
  EXPECT_FLOAT_EQ(S(s)->world[13], 1.0f);
  EXPECT_FLOAT_EQ(S(s)->world[14], 2.0f);
  EXPECT_FLOAT_EQ(S(s)->world[1], 3.0f);  // the scale stays in the matrix
  Call(&vel_PSSphereShape_SetTransform, s, bone, owner, local, 1u);
  EXPECT_FLOAT_EQ(S(s)->world[12], 10.0f);
  EXPECT_FLOAT_EQ(S(s)->world[13], 1.0f);
  EXPECT_FLOAT_EQ(S(s)->boundingRadius, 0.75f);
  EXPECT_FLOAT_EQ(S(s)->innerRadius, 0.75f);
}

TEST_F(SphereTest, BoundsMarginSupportAndConvexMatrix) {
  uint32_t s = Sphere(0.5f, 7, 7, 7);
  uint32_t m = Alloc(64), lo = Alloc(12), hi = Alloc(12), box = Alloc(24);
  for (int i = 0; i < 12; ++i) Store<float>(m + 4 * i, 9.0f);  // rotation rows are not read
  Store<float>(m + 48, 1.0f);
  Store<float>(m + 52, 2.0f);
  Store<float>(m + 56, 3.0f);
  Call(&vel_PSSphereShape_GetWorldBounds, s, m, lo, hi);
  const float lo3[3] = {0.5f, 1.5f, 2.5f}, hi3[3] = {1.5f, 2.5f, 3.5f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(Load<float>(lo + 4 * i), lo3[i]);
    EXPECT_FLOAT_EQ(Load<float>(hi + 4 * i), hi3[i]);
  }
  Call(&vel_PSSphereShape_GetLocalBounds, s, box);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Load<float>(box + 4 * i), 0.0f);
    EXPECT_EQ(Load<float>(box + 12 + 4 * i), 1.0f);
  }
  EXPECT_FLOAT_EQ(vel::guest::CallVirtual<float>(ctx(), base(), s, ph::kSlotMargin), 0.5f);
  uint32_t out = Vec(5, 5, 5);
  vel::guest::CallAt(Load<uint32_t>(ph::kSphereClass + 4 * ph::kSlotSupport), ctx(), base(), out, s, Vec(1, 0, 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Load<float>(out + 4 * i), 0.0f);
  EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), s, ph::kSlotConvexMatrix), s + 8);
}

TEST_F(SphereTest, InertiaOfASolidSphereWithParallelAxes) {
  uint32_t s = Sphere(0.5f, 0, 0, 0);
  uint32_t t = Alloc(36);
  const float mass = 3.0f, i0 = mass * 0.25f * 0.4f;  // M r² (2/5)
  Call(&vel_PSSphereShape_ComputeInertia, s, t, 0u, Vec(0, 0, 0), mass);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(Load<float>(t + 4 * i), i % 4 == 0 ? i0 : 0.0f) << i;
  Call(&vel_PSSphereShape_ComputeInertia, s, t, 0u, Vec(0, 2, 0), mass);
  const float expected[9] = {i0 + 12, 0, 0, 0, i0, 0, 0, 0, i0 + 12};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(Load<float>(t + 4 * i), expected[i]) << i;
  // textbook tensor with an off-centre offset: I0 + M(|d|² E - d dᵀ)
  const float d[3] = {1, -2, 0.5f};
  Call(&vel_PSSphereShape_ComputeInertia, s, t, 0u, Vec(d[0], d[1], d[2]), mass);
  double d2 = 1 + 4 + 0.25;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double ref = (r == c ? i0 + mass * d2 : 0.0) - mass * d[r] * d[c];
      EXPECT_NEAR(Load<float>(t + 4 * (3 * r + c)), ref, 1e-5) << r << c;
    }
}

TEST_F(SphereTest, CollideTriangleHandsTheQueryToTheSphereTriangleTest) {
  static uint32_t seen[6];
  Double(0x821F3F30u, +[](PPCContext& c, uint8_t* b) {
    for (int i = 0; i < 5; ++i) seen[i] = kiln::memory::Load<uint32_t>(b, c.r3.u32 + 4 * i);
    seen[5] = c.r4.u32;
    c.r3.u64 = 1;
  });
  uint32_t s = Sphere(0.5f, 1, 2, 3);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideTriangle, s, 0x1000u, 0u, 0x2000u, 0.25f), 1u);
  float centre[3];
  for (int i = 0; i < 3; ++i) centre[i] = std::bit_cast<float>(seen[i]);
  EXPECT_EQ(centre[0], 1.0f);
  EXPECT_EQ(centre[1], 2.0f);
  EXPECT_EQ(centre[2], 3.0f);
  EXPECT_EQ(seen[3], 0x3F000000u);  // the radius
  EXPECT_EQ(seen[4], 0x1004u);      // 4 bytes into the entry
  EXPECT_EQ(seen[5], 0x2000u);
}

TEST_F(SphereTest, SpherePairsAtThePartsNumbers) {
  uint32_t a = Sphere(1, 0, 0, 0), b = Sphere(1, 0, 1.5f, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Collide, a, b, pair_), 1u);
  ASSERT_EQ(M(m_)->count, 1u);
  EXPECT_FLOAT_EQ(Last()->normal[1], -1.0f);
  EXPECT_FLOAT_EQ(Last()->worldB[1], 0.5f);
  EXPECT_FLOAT_EQ(Last()->separation, -0.5f);
  EXPECT_EQ(Rec<PSShapePairRecord>(pair_)->swapped, 0u);
  uint32_t far = Sphere(1, 0, 2.1f, 0);  // (2 + 0.1)² = 2.1²: not strictly greater
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Collide, a, far, pair_), 0u);
  M(m_)->count = 0;
  uint32_t same = Sphere(0.5f, 0, 0, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideSphereShape, a, same, pair_), 1u);
  EXPECT_FLOAT_EQ(Last()->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(Last()->separation, -1.5f);
  EXPECT_FLOAT_EQ(Last()->worldB[1], 0.5f);
}

TEST_F(SphereTest, SphereBoxAtTheThresholdInsideAndWithoutResponse) {
  M(m_)->threshold = 1.0f;
  uint32_t box = Box(1, 1, 1, 0, 0, 0);
  uint32_t s = Sphere(1, 3, 0, 0);  // q = 4 = (1 + 1)²: touching, s = T
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Collide, s, box, pair_), 1u);
  ASSERT_EQ(M(m_)->count, 1u);
  EXPECT_FLOAT_EQ(Last()->normal[0], 1.0f);
  EXPECT_FLOAT_EQ(Last()->worldB[0], 1.0f);
  EXPECT_FLOAT_EQ(Last()->separation, 1.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Collide, Sphere(1, 3.0001f, 0, 0), box, pair_), 0u);
  M(m_)->count = 0;
  uint32_t inside = Sphere(0.5f, 0.25f, -0.5f, 0.125f);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideBox, inside, box, pair_), 1u);
  EXPECT_FLOAT_EQ(Last()->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(Last()->worldB[1], -0.5f);
  EXPECT_FLOAT_EQ(Last()->separation, -0.5f);
  // no response: reported, not stored
  M(m_)->count = 0;
  Rec<PSShapePairRecord>(pair_)->respond = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideBox, inside, box, pair_), 1u);
  EXPECT_EQ(M(m_)->count, 0u);
}

TEST_F(SphereTest, SphereCapsuleEndCapAndAxis) {
  M(m_)->threshold = 0.5f;
  uint32_t cap = Capsule(0.5f, 0, 1, 0, 0, 0, 0);  // segment y in [-1, 1]
  uint32_t s = Sphere(0.25f, 0, 1.5f, 0);           // beyond P1: on the end cap
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Collide, s, cap, pair_), 1u);
  EXPECT_FLOAT_EQ(Last()->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(Last()->worldB[1], 1.5f);  // P1 + a n
  EXPECT_FLOAT_EQ(Last()->separation, -0.25f);
  M(m_)->count = 0;
  uint32_t onAxis = Sphere(0.25f, 0, 0.5f, 0);  // t = 0.75: the end P1
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideCapsule, onAxis, cap, pair_), 1u);
  EXPECT_FLOAT_EQ(Last()->normal[1], 1.0f);
  EXPECT_FLOAT_EQ(Last()->worldB[1], 1.0f);
  EXPECT_FLOAT_EQ(Last()->separation, -0.75f);
  M(m_)->count = 0;
  uint32_t low = Sphere(0.25f, 0, -0.5f, 0);  // t = 0.25: the end P0
  Call<uint32_t>(&vel_PSSphereShape_CollideCapsule, low, cap, pair_);
  EXPECT_FLOAT_EQ(Last()->worldB[1], -1.0f);
  // equality of (Rs + T)² and q counts
  uint32_t edge = Sphere(0.25f, 1.25f, 0, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideCapsule, edge, cap, pair_), 1u);
}

uint32_t g_hull_calls = 0;
uint32_t g_hull_args[4];

TEST_F(SphereTest, DispatchIgnoresPlanesAndUnknownTypesAndSwapsForAHull) {
  uint32_t s = Sphere(1, 0, 0, 0);
  for (uint32_t type : {4u, 5u, 9u}) {
    Rec<PSShapePairRecord>(pair_)->swapped = 7;
    EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Collide, s, Shape(type, 0, 0, 0), pair_), 0u);
    EXPECT_EQ(Rec<PSShapePairRecord>(pair_)->swapped, 7u);
  }
  EXPECT_EQ(M(m_)->count, 0u);
  Rec<PSShapePairRecord>(pair_)->swapped = 0;
  // the narrow phase's convex routine: (state {A, B, ...}, input {reach², A's matrix, B's matrix}, pair, store)
  Double(0x821FDA18u, +[](PPCContext& c, uint8_t* b) {
    ++g_hull_calls;
    g_hull_args[0] = kiln::memory::Load<uint32_t>(b, c.r3.u32);
    g_hull_args[1] = kiln::memory::Load<uint32_t>(b, c.r3.u32 + 4);
    g_hull_args[2] = kiln::memory::Load<uint32_t>(b, c.r4.u32 + 0x44 + 48);  // B's matrix: the sphere's position
    g_hull_args[3] = c.r5.u32;
    c.r3.u64 = 5;
  });
  g_hull_calls = 0;
  uint32_t hull = Shape(3, 0, 0, 0);
  Rec<PSShape>(hull)->table = ph::kHullClass;  // its margin through its table
  S(s)->world[12] = 2.5f;
  EXPECT_EQ(Call<uint32_t>(&vel_PSSphereShape_Collide, s, hull, pair_), 5u);
  EXPECT_EQ(g_hull_calls, 1u);
  EXPECT_EQ(g_hull_args[0], hull);  // the hull first
  EXPECT_EQ(g_hull_args[1], s);
  EXPECT_EQ(g_hull_args[2], 0x40200000u);  // the sphere's convex matrix: its world matrix
  EXPECT_EQ(g_hull_args[3], pair_);
  EXPECT_EQ(Rec<PSShapePairRecord>(pair_)->swapped, 1u);
}

// Thousands of random pairs against the closed forms in double precision.
TEST_F(SphereTest, RandomPairsAgreeWithClosedForms) {
  std::mt19937 rng(47);
  std::uniform_real_distribution<float> pos(-2, 2), rad(0.05f, 1.0f);
  M(m_)->threshold = 10.0f;
  int contacts = 0;
  for (int i = 0; i < 2000; ++i) {
    M(m_)->count = 0;
    uint32_t a = Sphere(rad(rng), pos(rng), pos(rng), pos(rng));
    if (i % 2 == 0) {
      uint32_t b = Sphere(rad(rng), pos(rng), pos(rng), pos(rng));
      double d[3], len = 0;
      for (int k = 0; k < 3; ++k) {
        d[k] = double(S(a)->world[12 + k]) - double(S(b)->world[12 + k]);
        len += d[k] * d[k];
      }
      len = std::sqrt(len);
      if (len < 1e-3) continue;
      ASSERT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideSphereShape, a, b, pair_), 1u);
      double s = len - double(S(a)->boundingRadius) - double(S(b)->boundingRadius);
      EXPECT_NEAR(Last()->separation, s, 1e-5);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(Last()->normal[k], d[k] / len, 1e-5);
    } else {
      float h[3] = {pos(rng) / 2, pos(rng) / 2, pos(rng) / 2};
      uint32_t c = Capsule(rad(rng), h[0], h[1], h[2], pos(rng), pos(rng), pos(rng));
      // segment distance by dense sampling of the convex distance function, refined
      double p0[3], dd[3], cs[3];
      for (int k = 0; k < 3; ++k) {
        p0[k] = double(S(c)->world[12 + k]) - h[k];
        dd[k] = 2.0 * h[k];
        cs[k] = S(a)->world[12 + k];
      }
      auto dist = [&](double t) {
        double q = 0;
        for (int k = 0; k < 3; ++k) q += (cs[k] - p0[k] - t * dd[k]) * (cs[k] - p0[k] - t * dd[k]);
        return std::sqrt(q);
      };
      double lo = 0, hi = 1;
      for (int it = 0; it < 200; ++it) {
        double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (dist(m1) < dist(m2)) hi = m2; else lo = m1;
      }
      double best = dist((lo + hi) / 2);
      if (best < 1e-3) continue;
      ASSERT_EQ(Call<uint32_t>(&vel_PSSphereShape_CollideCapsule, a, c, pair_), 1u);
      double s = best - double(S(a)->boundingRadius) - double(Rec<PSCapsuleShape>(c)->radius);
      EXPECT_NEAR(Last()->separation, s, 1e-4);
    }
    ++contacts;
  }
  EXPECT_GT(contacts, 1900);
}

}  // namespace
}  // namespace tavel::test
