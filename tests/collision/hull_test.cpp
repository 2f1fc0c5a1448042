// The convex hull shape: support ties, bounds, inertia, placement and its
// dispatch. The hull's constructor (physics objects) is doubled as stated.
#include <array>
#include <bit>

#include "collision_fixture.h"
#include "physics/collision/shape_records.h"

namespace tavel::test {
namespace {

namespace ph = vel::physics;
uint32_t g_convex_calls = 0;
uint32_t g_convex_args[4];
uint32_t g_convex_store = 0, g_convex_pair = 0;

class HullTest : public CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    Call(&vel_PSConvexHullShape_PoolInit);
    Double(ph::kHullConstruct, +[](PPCContext& c, uint8_t* b) {
      auto* h = vel::base::Rec<PSConvexHullShape>(b, c.r3.u32);
      h->base.table = ph::kHullClass;
      h->base.type = 3;
      for (int i = 0; i < 16; ++i) h->base.world[i] = i % 5 == 0 ? 1.0f : 0.0f;
      h->base.boundingRadius = h->base.innerRadius = 0.0f;
      h->spare = 0.0f;
      h->data = 0;
      h->arrayBytes = 0;
    });
    g_convex_calls = 0;
    // the narrow phase's convex routine: keeps the state's shapes, the input's
    // reach² and B's position, the pair record and the store flag
    Double(0x821FDA18u, +[](PPCContext& c, uint8_t* b) {
      ++g_convex_calls;
      g_convex_args[0] = kiln::memory::Load<uint32_t>(b, c.r3.u32);
      g_convex_args[1] = kiln::memory::Load<uint32_t>(b, c.r3.u32 + 4);
      g_convex_args[2] = kiln::memory::Load<uint32_t>(b, c.r4.u32);  // reach² bits
      g_convex_args[3] = kiln::memory::Load<uint32_t>(b, c.r4.u32 + 0x44 + 48);
      g_convex_store = c.r6.u32;
      g_convex_pair = c.r5.u32;
      c.r3.u64 = 1;
    });
  }
  PSConvexHullShape* H(uint32_t h) { return Rec<PSConvexHullShape>(h); }
  // A hull over the given support points and box.
  uint32_t Make(std::initializer_list<std::array<float, 3>> pts, std::array<float, 3> half = {1, 1, 1},
                std::array<float, 3> centre = {0, 0, 0}) {
    uint32_t data = Alloc(72), points = Alloc(12 * uint32_t(pts.size()) + 16);
    auto* d = Rec<PSConvexHullData>(data);
    d->pointCount = uint16_t(pts.size());
    d->supportPoints = points;
    for (int i = 0; i < 3; ++i) {
      d->boxHalfExtents[i] = half[i];
      d->boxCentre[i] = centre[i];
    }
    uint32_t at = points;
    for (const auto& p : pts) {
      for (int i = 0; i < 3; ++i) Store<float>(at + 4 * i, p[i]);
      at += 12;
    }
    uint32_t h = Call<uint32_t>(&vel_PSConvexHullShape_Create);
    CallAt(ph::kHullConstruct, h);
    H(h)->data = data;
    return h;
  }
  std::array<float, 3> Support(uint32_t h, float x, float y, float z) {
    uint32_t out = Alloc(12);
    Call(&vel_PSConvexHullShape_Support, out, h, Vec(x, y, z));
    return {Load<float>(out), Load<float>(out + 4), Load<float>(out + 8)};
  }
};

TEST_F(HullTest, SupportTakesTheFirstOfEqualPoints) {
  uint32_t h = Make({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {-1, -1, -1}, {2, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0.5f}});
  using A = std::array<float, 3>;
  EXPECT_EQ(Support(h, 1, 0, 0), (A{2, 0, 0}));
  EXPECT_EQ(Support(h, 1, 1, 0), (A{0, 2, 0}));  // index 1 ties with 4 and 5 and comes first
  EXPECT_EQ(Support(h, 0, 0, 1), (A{0, 0, 3}));
  EXPECT_EQ(Support(h, -1, -1, -1), (A{-1, -1, -1}));
  EXPECT_EQ(Support(h, 0, 0, 0), (A{2, 0, 0}));  // no direction: +X
  EXPECT_EQ(Support(Make({}), 0, 1, 0), (A{0, 0, 0}));
  EXPECT_FLOAT_EQ(vel::guest::CallVirtual<float>(ctx(), base(), h, ph::kSlotMargin), kMargin);
}

TEST_F(HullTest, InertiaAndBounds) {
  uint32_t h = Make({{0, 0, 0}}, {1, 2, 3});
  uint32_t t = Alloc(36);
  Call(&vel_PSConvexHullShape_ComputeInertia, h, t, 0u, Vec(0, 0, 0), 12.0f);
  EXPECT_NEAR(Load<float>(t), 52.0f, 1e-4);
  EXPECT_NEAR(Load<float>(t + 16), 40.0f, 1e-4);
  EXPECT_NEAR(Load<float>(t + 32), 20.0f, 1e-4);
  h = Make({{0, 0, 0}}, {1, 1, 1});
  Call(&vel_PSConvexHullShape_ComputeInertia, h, t, 0u, Vec(1, 2, 3), 1.0f);
  const double expected[9] = {13.6667, -2, -3, -2, 10.6667, -6, -3, -6, 5.6667};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(Load<float>(t + 4 * i), expected[i], 1e-3) << i;
  // 90 degrees about z at (5, 0, 0): x and y extents swap, the centre moves
  h = Make({{0, 0, 0}}, {1, 2, 3}, {1, 0, 0});
  uint32_t m = Alloc(64), lo = Alloc(12), hi = Alloc(12);
  const float rows[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  for (int i = 0; i < 16; ++i) Store<float>(m + 4 * i, rows[i]);
  Call(&vel_PSConvexHullShape_GetWorldBounds, h, m, lo, hi);
  const float lo3[3] = {5 - 2 - kMargin, 1 - 1 - kMargin, -3 - kMargin}, hi3[3] = {5 + 2 + kMargin, 1 + 1 + kMargin, 3 + kMargin};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(Load<float>(lo + 4 * i), lo3[i]) << i;
    EXPECT_FLOAT_EQ(Load<float>(hi + 4 * i), hi3[i]) << i;
  }
}

TEST_F(HullTest, TransformTranslateAndClone) {
  uint32_t h = Make({{0, 0, 0}});
  uint32_t id = Alloc(64), local = Alloc(64);
  for (int i = 0; i < 16; ++i) {
    Store<float>(id + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    Store<float>(local + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
  }
  Store<float>(local + 48, 2.0f);
  Store<float>(id, 3.0f);  // scale in bone x owner: removed when orthonormalising
  Call(&vel_PSConvexHullShape_SetTransform, h, id, 0u, local, 1u);
  EXPECT_FLOAT_EQ(H(h)->base.world[0], 1.0f);
  Call(&vel_PSConvexHullShape_Translate, h, Vec(1, 2, 3));
  EXPECT_FLOAT_EQ(H(h)->base.world[12], 3.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(H(h)->base.world[4 * r + k]) * double(H(h)->inverse[4 * k + c]);
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5);
    }
  H(h)->arrayBytes = 96;
  uint32_t copy = Alloc(176);
  EXPECT_EQ(Call<uint32_t>(&vel_PSConvexHullShape_Clone, h, 0u, copy), copy);
  EXPECT_EQ(H(copy)->data, H(h)->data);
  EXPECT_EQ(H(copy)->arrayBytes, 96u);
  EXPECT_FLOAT_EQ(H(copy)->base.world[13], 2.0f);
  EXPECT_EQ(float(H(copy)->inverse[0]), 0.0f);  // not copied
}

TEST_F(HullTest, DispatchAndConvexPairReach) {
  uint32_t h = Make({{0, 0, 0}});
  uint32_t pair = Alloc(20);
  uint32_t other = Alloc(192);
  Call(&vel_PSTransform_Construct, other);
  Rec<PSShape>(other)->boundingRadius = 0.5f;  // the sphere's margin
  Rec<PSShape>(other)->world[12] = 3.0f;
  for (uint32_t type : {4u, 5u, 9u}) {
    Rec<PSShape>(other)->type = type;
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), h, ph::kSlotCollide, other, pair), 0u);
  }
  EXPECT_EQ(g_convex_calls, 0u);
  // a sphere, no context: reach = 0.5 + hull margin
  Rec<PSShape>(other)->type = 0;
  Rec<PSShapePairRecord>(pair)->respond = 1;
  EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), h, ph::kSlotCollide, other, pair), 1u);
  EXPECT_EQ(g_convex_args[0], h);
  EXPECT_EQ(g_convex_args[1], other);
  float reach = 0.5f + kMargin;
  EXPECT_FLOAT_EQ(std::bit_cast<float>(g_convex_args[2]), reach * reach);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(g_convex_args[3]), 3.0f);  // the sphere's convex matrix
  EXPECT_EQ(g_convex_pair, pair);
  EXPECT_EQ(g_convex_store, 1u);
  EXPECT_EQ(Rec<PSShapePairRecord>(pair)->swapped, 0u);
  // with a context the manifold's threshold joins the reach
  uint32_t m = NewManifold(MakeBody(1, 1), MakeBody(1, 1));
  M(m)->threshold = 0.25f;
  Rec<PSShapePairRecord>(pair)->manifold = m;
  Rec<PSShape>(other)->type = 2;  // a box: its own world matrix (same position here)
  vel::guest::CallVirtual<uint32_t>(ctx(), base(), h, ph::kSlotCollide, other, pair);
  EXPECT_EQ(g_convex_calls, 2u);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(g_convex_args[3]), 3.0f);
}

}  // namespace
}  // namespace tavel::test
