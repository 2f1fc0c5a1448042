// The primitive set's placement (masks, bounding sphere) and its queries:
// world boxes with the fallback point, the ray test's last hit, the pair
// collision's mask filters and response flag.
#include "body_fixture.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/primitive.h"
#include "physics/primitives/set_queries.h"

namespace tavel::test {
namespace {

using vel::physics::PSColPrim;

class SetQueriesTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    SetK(0x82067C28u - kConstantPool, -1e30f);
  }
  struct Prim {
    uint32_t obj, env, disable, noResponse, flags;
    Eigen::Vector3f centre;
    float radius;
  };
  // A set whose shapes are on the recording table with the given centres.
  uint32_t Set(const std::vector<Prim>& prims, uint32_t activeMask) {
    uint32_t set = Alloc(64), array = Alloc(236 * uint32_t(prims.size()) + 4);
    for (uint32_t i = 0; i < prims.size(); ++i) {
      auto* p = vel::base::Rec<PSColPrim>(base(), array + 236 * i);
      p->collisionFlagsObj = prims[i].obj;
      p->collisionFlagsEnv = prims[i].env;
      p->disableCollisionFlags = prims[i].disable;
      p->noCRFlagsObj = prims[i].noResponse;
      p->flags = prims[i].flags;
      p->bone = 0x7000 + i;
      p->worldMatrixPtr = array + 236 * i + 136;
      p->shape = Alloc(0x50);
      Store<uint32_t>(p->shape, table_);
      for (uint32_t k = 0; k < 3; ++k) Store<float>(p->shape + 56 + 4 * k, prims[i].centre[k]);
      Store<float>(p->shape + 72, prims[i].radius);
      for (uint32_t k = 0; k < 3; ++k) {
        p->worldBoxMin[k] = prims[i].centre[k] - 1.0f;
        p->worldBoxMax[k] = prims[i].centre[k] + 1.0f;
      }
    }
    auto* s = vel::base::Rec<PSObjectDesc>(base(), set);
    s->primitives = array;
    s->primitiveCount = uint32_t(prims.size());
    s->activeMask = activeMask;
    s->boundRadius = 42.0f;
    return set;
  }
  PSObjectDesc* S(uint32_t set) { return vel::base::Rec<PSObjectDesc>(base(), set); }
  uint32_t ShapeOf(uint32_t set, uint32_t i) { return vel::base::Rec<PSColPrim>(base(), S(set)->primitives + 236 * i)->shape; }
};

TEST_F(SetQueriesTest, TransformMasksAndSphere) {
  uint32_t set = Set({{0x3, 0x10, 0x7, 0, 0x4, {0, 0, 0}, 1.0f},
                      {0x8, 0x20, 0x1, 0, 0, {9, 9, 9}, 5.0f},
                      {0x6, 0x40, 0x6, 0, 0, {4, 0, 0}, 0.5f}},
                     0b101);
  uint32_t matrix = Alloc(64);
  Call(&vel_PSObjectDesc_Transform, set, matrix);
  auto places = recorder_.To(3, true);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].r[1], 0x7000u);  // the bone
  EXPECT_EQ(places[0].r[2], matrix);
  EXPECT_EQ(places[0].r[3], S(set)->primitives + 44);
  EXPECT_EQ(places[0].r[4], 1u);  // orthonormalise flag 0x4
  EXPECT_EQ(places[1].r[4], 0u);
  auto boxes = recorder_.To(1, true);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].r[2], S(set)->primitives + 236 * 2 + 136 + 64);
  EXPECT_EQ(S(set)->collideMask, 0x7u);
  EXPECT_EQ(S(set)->commonCollideMask, 0x2u);
  EXPECT_EQ(S(set)->envCollideMask, 0x50u);
  EXPECT_EQ(S(set)->disableMask, 0x6u);
  EXPECT_EQ(GetVec(S(set)->boundCentre), Eigen::Vector3f(2, 0, 0));
  EXPECT_EQ(float(S(set)->boundRadius), 3.0f);  // max(2 + 1, 2 + 0.5)
  // No active primitive: empty unions, full intersections, the old sphere.
  S(set)->activeMask = 0;
  Call(&vel_PSObjectDesc_Transform, set, matrix);
  EXPECT_EQ(S(set)->collideMask, 0u);
  EXPECT_EQ(S(set)->commonCollideMask, 0xFFFFFFFFu);
  EXPECT_EQ(S(set)->disableMask, 0xFFFFFFFFu);
  EXPECT_EQ(float(S(set)->boundRadius), 3.0f);
}

TEST_F(SetQueriesTest, WorldBoundsUnionOrFallback) {
  uint32_t set = Set({{1, 0, 0, 0, 0, {0, 0, 0}, 1}, {1, 0, 0, 0, 0, {5, -5, 2}, 1}, {1, 0, 0, 0, 0, {50, 50, 50}, 1}}, 0b011);
  uint32_t lo = Vec(0, 0, 0), hi = Vec(0, 0, 0), fallback = Vec(7, 8, 9);
  Call(&vel_PSObjectDesc_WorldBounds, set, lo, hi, fallback);
  EXPECT_EQ(Load<float>(lo + 4), -6.0f);
  EXPECT_EQ(Load<float>(hi), 6.0f);
  EXPECT_EQ(Load<float>(hi + 8), 3.0f);
  S(set)->activeMask = 0;
  Call(&vel_PSObjectDesc_WorldBounds, set, lo, hi, fallback);
  EXPECT_EQ(Load<float>(lo), 7.0f);
  EXPECT_EQ(Load<float>(hi + 8), 9.0f);
}

// Filters (no-response with the query flag, collide, exclude, disable) and
// the index of the last primitive that reported a hit.
TEST_F(SetQueriesTest, RayTestReportsTheLastHit) {
  uint32_t set = Set({{0x1, 0, 0, 0, 0, {}, 0},
                      {0x1, 0, 0, 0x1, 0, {}, 0},   // no response meets the collide mask
                      {0x3, 0, 0, 0, 0, {}, 0},     // excluded (0x2)
                      {0x1, 0, 0x4, 0, 0, {}, 0},   // disabled
                      {0x1, 0, 0, 0, 0, {}, 0},
                      {0x1, 0, 0, 0, 0, {}, 0}},    // misses
                     0);
  recorder_.slot_effects[7] = [this, set](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u32 == ShapeOf(set, 5) ? 0 : 1; };
  uint32_t query = Alloc(64), hit = Alloc(48);
  Store<uint32_t>(query + 28, 0x1);
  Store<uint32_t>(query + 32, 0x2);
  Store<uint32_t>(query + 48, 0x20000000u);
  Store<uint32_t>(query + 52, 0x4);
  EXPECT_EQ(Call<uint32_t>(&vel_PSObjectDesc_RayTestPrimitives, set, query, hit, 0u, 0x3Fu) & 0xFF, 1u);
  auto rays = recorder_.To(7, true);
  ASSERT_EQ(rays.size(), 3u);
  EXPECT_EQ(rays[0].r[0], ShapeOf(set, 0));
  EXPECT_EQ(rays[1].r[0], ShapeOf(set, 4));
  EXPECT_EQ(Load<uint32_t>(hit + 28), 4u);
  EXPECT_EQ(Load<uint32_t>(hit + 36), 0xFFFFFFFFu);
  EXPECT_EQ(Call<uint32_t>(&vel_PSObjectDesc_RayTestPrimitives, set, query, hit, 0u, 0x20u) & 0xFF, 0u);
}

TEST_F(SetQueriesTest, PairCollisionFiltersAndResponse) {
  uint32_t a = Set({{0x1, 0, 0, 0, 0, {}, 0}, {0x2, 0, 0x8, 0x4, 0, {}, 0}}, 0b11);
  uint32_t b = Set({{0x1, 0, 0, 0, 0, {}, 0}, {0x6, 0, 0, 0, 0, {}, 0}, {0x2, 0, 0x8, 0, 0, {}, 0}}, 0b111);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  std::vector<uint8_t> responses;
  recorder_.slot_effects[5] = [&](PPCContext& c, uint8_t* m) {
    auto* r = vel::base::Rec<PSShapePairRecord>(m, c.r5.u32);
    seen.push_back({r->indexA, r->indexB});
    responses.push_back(r->respond);
    EXPECT_EQ(r->manifold, 0x1234u);
  };
  Call(&vel_PSBody_CollidePrimitivePairs, a, b, 0x1234u);
  // (0,0) shares 0x1; (1,1) shares 0x2 and A[1]'s no-response 0x4 meets B[1]'s 0x6: no response;
  // (1,2) shares 0x2 but their disable masks share 0x8.
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}}));
  EXPECT_EQ(responses, (std::vector<uint8_t>{1, 0}));
  seen.clear();
  S(b)->primitiveCount = 0;
  Call(&vel_PSBody_CollidePrimitivePairs, a, b, 0x1234u);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace tavel::test
