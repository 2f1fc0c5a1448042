// The contact manager and manifolds: set-up, creation values and the
// threshold cap, destruction through the list, point removal and the
// separation bookkeeping.
#include <cmath>

#include "collision_fixture.h"

namespace tavel::test {
namespace {

namespace cp = vel::physics::pools;

TEST_F(CollisionTest, ManagerInitSetsTheLockAndStartsBothContactPools) {
  EXPECT_EQ(Mgr()->lock.spinCount, 4000u);
  EXPECT_EQ(Mgr()->lock.owner, 0u);
  EXPECT_EQ(Mgr()->first, 0u);
  EXPECT_EQ(Mgr()->count, 0);
  EXPECT_EQ(Pool(cp::kManifold)->capacity, 256u);
  EXPECT_EQ(Pool(cp::kManifold)->growCount, 128u);
  EXPECT_EQ(Pool(cp::kContactPoint)->capacity, 256u);
  // the manifold pool first: its block was taken before the contact points'
  EXPECT_LT(Pool(cp::kManifold)->firstPage, Pool(cp::kContactPoint)->firstPage);
}

// Factor 0.5, cap 0.25 (collision_constants.h): threshold = min(r x 0.5, 0.25).
struct CreateCase {
  float ra, pa, rb, pb;
  bool ownedB;
  float threshold, pair;
};
const CreateCase kCreateCases[] = {
    {0.4f, 3.0f, 0.2f, 1.0f, true, 0.1f, 1.0f},    // B's smaller values
    {0.2f, 1.0f, 0.4f, 3.0f, true, 0.1f, 1.0f},    // A's smaller values
    {0.2f, 1.0f, 0.1f, 0.5f, false, 0.1f, 1.0f},   // environment: A's alone
    {0.5f, 1.0f, 0.5f, 1.0f, true, 0.25f, 1.0f},   // product equal to the cap: kept
    {0.5000001f, 1.0f, 0.9f, 1.0f, true, 0.25f, 1.0f},  // just above: the cap
    {0.4999999f, 1.0f, 0.9f, 1.0f, true, 0.4999999f * 0.5f, 1.0f},  // just below
};

TEST_F(CollisionTest, CreateCombinesThresholdAndPairParameterAndLinksAtTheHead) {
  uint32_t previous = 0;
  int n = 0;
  for (const auto& c : kCreateCases) {
    uint32_t a = MakeBody(c.ra, c.pa), b = MakeBody(c.rb, c.pb, c.ownedB);
    uint32_t m = NewManifold(a, b);
    ASSERT_NE(m, 0u);
    EXPECT_FLOAT_EQ(M(m)->threshold, c.threshold) << n;
    EXPECT_EQ(float(M(m)->pairParameter), c.pair) << n;
    EXPECT_EQ(M(m)->table, vel::physics::kManifoldClass);
    EXPECT_EQ(M(m)->bodyA, a);
    EXPECT_EQ(M(m)->bodyB, b);
    EXPECT_EQ(M(m)->count, 0u);
    for (auto p : M(m)->points) EXPECT_EQ(p, 0u);
    EXPECT_EQ(Mgr()->first, m);
    EXPECT_EQ(M(m)->next, previous);
    EXPECT_EQ(Mgr()->count, ++n);
    previous = m;
  }
}

TEST_F(CollisionTest, DestroyManifoldUnlinksHeadMiddleAndUnlistedAndFreesPoints) {
  uint32_t a = MakeBody(1, 1), b = MakeBody(1, 1);
  uint32_t m1 = NewManifold(a, b), m2 = NewManifold(a, b), m3 = NewManifold(a, b);  // list m3, m2, m1
  AddPoint(m2, -0.1f);
  AddPoint(m2, -0.2f);
  uint32_t pointsUsed = Pool(cp::kContactPoint)->usedCount;
  uint32_t manifoldsUsed = Pool(cp::kManifold)->usedCount;
  Call(&vel_PSContactMgr_DestroyManifold, mgr_block_, m3);  // the head: m2 becomes head
  EXPECT_EQ(Mgr()->first, m2);
  Call(&vel_PSContactMgr_DestroyManifold, mgr_block_, m1);  // the tail
  EXPECT_EQ(M(m2)->next, 0u);
  EXPECT_EQ(Mgr()->count, 1);
  EXPECT_EQ(Mgr()->lock.owner, 0u);  // released
  EXPECT_EQ(Mgr()->lock.recursion, 0);
  // an unlisted manifold is still destroyed and counted down
  uint32_t loose = Call<uint32_t>(&vel_PSContactManifold_PoolTake);
  M(loose)->table = vel::physics::kManifoldClass;
  M(loose)->count = 0;
  Call(&vel_PSContactMgr_DestroyManifoldUnlocked, mgr_block_, loose);
  EXPECT_EQ(Mgr()->first, m2);
  EXPECT_EQ(Mgr()->count, 0);
  EXPECT_EQ(g_collision_destroyed, 3u);
  EXPECT_EQ(Pool(cp::kManifold)->usedCount, manifoldsUsed - 2);  // m3, m1 (loose came and went)
  // the world's manager word: the manifold-only entry
  Store<uint32_t>(vel::physics::kWorldContactMgr, mgr_block_);
  CallAt(0x8220BBA8u, m2);
  EXPECT_EQ(Mgr()->first, 0u);
  EXPECT_EQ(Mgr()->count, -1);
  EXPECT_EQ(Pool(cp::kContactPoint)->usedCount, pointsUsed - 2);  // m2's two points
}

TEST_F(CollisionTest, RemovePointMovesTheLastPointIntoTheGap) {
  uint32_t m = NewManifold(MakeBody(1, 1), MakeBody(1, 1));
  uint32_t p[4];
  for (int i = 0; i < 4; ++i) p[i] = AddPoint(m, -0.1f * float(i + 1), 0, 1, 0, uint16_t(i));
  Call(&vel_PSContactManifold_RemovePoint, m, 0u);  // slot 0 takes slot 3's contents
  EXPECT_EQ(M(m)->count, 3u);
  EXPECT_EQ(M(m)->points[0], p[0]);
  EXPECT_FLOAT_EQ(P(p[0])->separation, -0.4f);
  EXPECT_EQ(P(p[0])->primitiveA, 3u);
  EXPECT_EQ(M(m)->points[3], 0u);
  // p[3] went back to the pool: the next point reuses it
  EXPECT_EQ(Call<uint32_t>(&vel_PSContactPoint_Create), p[3]);
  Call(&vel_PSContactPoint_Free, p[3]);
  Call(&vel_PSContactManifold_RemovePoint, m, 2u);  // the last slot: no copy
  EXPECT_EQ(M(m)->count, 2u);
  EXPECT_FLOAT_EQ(P(p[0])->separation, -0.4f);
  EXPECT_FLOAT_EQ(P(p[1])->separation, -0.2f);
  EXPECT_EQ(M(m)->points[2], 0u);
}

TEST_F(CollisionTest, RemovePointsOfPrimitiveMatchesEitherBody) {
  uint32_t m = NewManifold(MakeBody(1, 1), MakeBody(1, 1));
  AddPoint(m, -0.1f, 0, 1, 0, 2, 0xFFFF);
  AddPoint(m, -0.2f, 0, 1, 0, 1, 2);
  AddPoint(m, -0.3f, 0, 1, 0, 1, 0xFFFF);
  AddPoint(m, -0.4f, 0, 1, 0, 2, 5);
  Call(&vel_PSContactManifold_RemovePointsOfPrimitive, m, 2u);
  ASSERT_EQ(M(m)->count, 1u);
  EXPECT_FLOAT_EQ(P(M(m)->points[0])->separation, -0.3f);
  Call(&vel_PSContactManifold_RemovePointsOfPrimitive, m, 1u);  // every remaining point carries it
  EXPECT_EQ(M(m)->count, 0u);
}

TEST_F(CollisionTest, TrackAndShareMinSeparation) {
  uint32_t a = MakeBody(1, 1), b = MakeBody(1, 1);
  uint32_t m = NewManifold(a, b);
  AddPoint(m, 0.3f);
  AddPoint(m, 0.2f);
  B(a)->minSeparation = 0.25f;
  Call(&vel_PSContactManifold_TrackMinSeparation, m);
  EXPECT_FLOAT_EQ(B(a)->minSeparation, 0.2f);
  B(a)->minSeparation = 0.1f;
  Call(&vel_PSContactManifold_TrackMinSeparation, m);  // never rises
  EXPECT_FLOAT_EQ(B(a)->minSeparation, 0.1f);

  // Share: neither flagged changes nothing; positive separations give zero.
  B(a)->minSeparation = 5.0f;
  B(b)->minSeparation = 5.0f;
  Call(&vel_PSContactManifold_ShareMinSeparation, m);
  EXPECT_FLOAT_EQ(B(b)->minSeparation, 5.0f);
  B(a)->bodyFlags = 8;
  Call(&vel_PSContactManifold_ShareMinSeparation, m);
  EXPECT_FLOAT_EQ(B(b)->minSeparation, 0.0f);
  EXPECT_FLOAT_EQ(B(a)->minSeparation, 5.0f);
  AddPoint(m, -0.5f);
  B(a)->bodyFlags = 0;
  B(b)->bodyFlags = 8;
  Call(&vel_PSContactManifold_ShareMinSeparation, m);
  EXPECT_FLOAT_EQ(B(a)->minSeparation, -0.5f);
  B(b)->minSeparation = -2.0f;
  B(a)->bodyFlags = 8;
  Call(&vel_PSContactManifold_ShareMinSeparation, m);
  EXPECT_FLOAT_EQ(B(b)->minSeparation, -2.0f);  // never rises
}

TEST_F(CollisionTest, FindMostOpposedPointKeepsTheFirstOfEqualsAndAnswersTheDot) {
  uint32_t m = NewManifold(MakeBody(1, 1), MakeBody(1, 1));
  uint32_t d = Alloc(12);
  Store<float>(d, 0.0f);
  Store<float>(d + 4, 1.0f);
  Store<float>(d + 8, 0.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_PSContactManifold_FindMostOpposedPoint, m, d), 0u);  // empty
  EXPECT_FLOAT_EQ(float(ctx().f1), 3.0e38f);
  AddPoint(m, 0, 1, 0, 0);   // dot 0
  AddPoint(m, 0, 0, -1, 0);  // dot -1
  AddPoint(m, 0, 0, -1, 0);  // dot -1, later: not taken
  AddPoint(m, 0, 0, 1, 0);   // dot 1
  EXPECT_EQ(Call<uint32_t>(&vel_PSContactManifold_FindMostOpposedPoint, m, d), 1u);
  EXPECT_FLOAT_EQ(float(ctx().f1), -1.0f);
  SetK(0x5C, -1.0f);  // nothing strictly below the start: slot 0
  EXPECT_EQ(Call<uint32_t>(&vel_PSContactManifold_FindMostOpposedPoint, m, d), 0u);
  EXPECT_FLOAT_EQ(float(ctx().f1), -1.0f);
}

}  // namespace
}  // namespace tavel::test
