// The physics world's initialisation (lists, static body, pools, request
// buckets), solver records and their claim, and shutdown with nothing loaded.
#include "body_fixture.h"
#include "memory/pool_row.h"
#include "physics/bodies/body_head.h"
#include "physics/queries_modules/broadphase_records.h"
#include "physics/world/world_lifetime.h"

namespace tavel::test {
namespace {

namespace pw = vel::physics::world;

class WorldLifetimeTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    SetK(0x82067BD0u - kConstantPool, -9.81f);
    SetK(0x82067B74u - kConstantPool, 0.3f);
    SetK(0x82067B2Cu - kConstantPool, 0.6f);
    SetK(0x82067E34u - kConstantPool, 1e9f);
    SetK(pw::kDefaultLowestLimit - kConstantPool, -500.0f);
    SetK(pw::kDefaultFixedStep - kConstantPool, 1.0f / 60.0f);
    // Neighbours not built yet: the solver constructor, wind, broad phase and
    // the spring-system pool record their calls.
    for (uint32_t a : {pw::kSolverConstruct, pw::kWindConstruct, pw::kBroadphaseConstruct, 0x8221EAD8u,
                       pw::kWindFreeLocals}) {
      Double(a, RecorderFor(a));
    }
  }
  static PPCFunc* RecorderFor(uint32_t a) {
    switch (a) {
      case pw::kSolverConstruct: return &RecordRoutine<pw::kSolverConstruct>;
      case pw::kWindConstruct: return &RecordRoutine<pw::kWindConstruct>;
      case pw::kBroadphaseConstruct: return &RecordRoutine<pw::kBroadphaseConstruct>;
      case pw::kWindFreeLocals: return &RecordRoutine<pw::kWindFreeLocals>;
      default: return &RecordRoutine<0x8221EAD8u>;
    }
  }
  PhysicsWorld* W() { return vel::base::Rec<PhysicsWorld>(base(), pw::kWorld); }
  void Init() { EXPECT_EQ(Call<uint32_t>(&vel_PhysicsWorld_Init, pw::kWorld), pw::kWorld); }
};

TEST_F(WorldLifetimeTest, InitialisationLeavesListsPoolsAndDefaults) {
  Init();
  auto* w = W();
  EXPECT_EQ(w->objectList, pw::kWorld + 108);
  EXPECT_EQ(w->stepSoftList, pw::kWorld + 12);
  EXPECT_EQ(w->frameSoftList, pw::kWorld + 60);
  for (const BUArray* a : {&w->stepSoft, &w->frameSoft, &w->objects, &w->worldObjects, &w->constraints,
                           &w->pendingDestroy, &w->islandNodes, &w->islandContacts}) {
    EXPECT_EQ(a->count, 0u);
    EXPECT_EQ(a->capacity, a->minCapacity);
    EXPECT_NE(a->data, 0u);
  }
  EXPECT_EQ(w->objects.growStep, 32u);
  EXPECT_EQ(w->objects.minCapacity, 64u);
  EXPECT_EQ(w->islandContacts.minCapacity, 1024u);
  EXPECT_EQ(w->maxSubSteps, 6u);
  EXPECT_EQ(float(w->fixedStep), 1.0f / 60.0f);
  EXPECT_EQ(float(w->lowestLimit), -500.0f);
  EXPECT_EQ(float(w->timeAccumulator), 0.0f);
  ASSERT_EQ(w->requestBuckets.count, 2383u);
  for (uint32_t i = 0; i < 2383; ++i) ASSERT_EQ(Load<uint32_t>(w->requestBuckets.data + 4 * i), 0u) << i;
  EXPECT_EQ(w->requestStats[0], 1u);
  EXPECT_EQ(w->requestStats[1], 1u);
  EXPECT_EQ(w->requestStats[2], 0u);
  // The static body: constructed, state 4, its three parameters.
  EXPECT_EQ(w->staticBody.table, bd::kBodyClass);
  EXPECT_EQ(w->staticBody.activationState, 4);
  EXPECT_EQ(float(w->staticBody.params.restitution), 0.0f);
  EXPECT_EQ(float(w->staticBody.params.friction), 0.5f);
  EXPECT_EQ(float(w->staticBody.params.restitutionWeight), 1.0f);
  EXPECT_NE(w->staticBody.bodyFlags & bd::kFlagStatic, 0u);
  EXPECT_EQ(Load<uint32_t>(pw::kWorld + 1464 + 132), pw::kWorld + 1464);
  EXPECT_EQ(Load<float>(pw::kWorld + 1464), 1.0f);  // identity bone
  EXPECT_NE(w->broadphase, 0u);
  EXPECT_NE(w->contactLock, 0u);
  EXPECT_NE(w->byteBlock, 0u);
  // Every pool got its first page (the spring-system initialiser is a double).
  for (const auto& p : pw::kWorldPools) {
    auto* head = vel::base::Rec<vel::memory::BUPool>(base(), p.descriptor);
    EXPECT_EQ(head->flags & 0x80, 0x80) << std::hex << p.descriptor;
    EXPECT_EQ(head->usedCount, 0u);
    if (p.init != 0x8221EAD8u) {
      EXPECT_NE(head->firstPage, 0u) << std::hex << p.descriptor;
      EXPECT_EQ(head->capacity, p.first) << std::hex << p.descriptor;
      EXPECT_EQ(head->growCount, p.later) << std::hex << p.descriptor;
    }
  }
  auto spring = recorder_.To(0x8221EAD8u);
  ASSERT_EQ(spring.size(), 1u);
  EXPECT_EQ(spring[0].r[0], 8u);
  EXPECT_EQ(recorder_.To(pw::kWindConstruct).at(0).r[0], pw::kWorld + 1652);
}

TEST_F(WorldLifetimeTest, SolverRecordsAreWorkersPlusOneAndClaimedOnce) {
  Init();
  for (uint32_t workers : {0u, 3u}) {
    recorder_.calls.clear();
    W()->solvers.count = 0;  // InitSolvers runs once per engine: start each case empty
    Store<uint32_t>(0x8249BC44u, workers);
    Call(&vel_PhysicsWorld_InitSolvers);
    auto* w = W();
    ASSERT_EQ(w->solvers.count, workers + 1);
    auto built = recorder_.To(pw::kSolverConstruct);
    ASSERT_EQ(built.size(), workers + 1);
    for (uint32_t i = 0; i <= workers; ++i) {
      EXPECT_EQ(Load<uint32_t>(w->solvers.data + 4 * i), w->solverBlock + 160 * i);
      EXPECT_EQ(built[i].r[0], w->solverBlock + 160 * i);
    }
  }
  auto* w = W();
  uint32_t first = Call<uint32_t>(&vel_PhysicsWorld_AcquireSolver, pw::kWorld);
  uint32_t second = Call<uint32_t>(&vel_PhysicsWorld_AcquireSolver, pw::kWorld);
  EXPECT_EQ(first, w->solverBlock);
  EXPECT_EQ(second, w->solverBlock + 160);
  EXPECT_EQ(Load<uint32_t>(first + 152), 1u);
  Store<uint32_t>(first + 152, 0);  // released by its holder
  EXPECT_EQ(Call<uint32_t>(&vel_PhysicsWorld_AcquireSolver, pw::kWorld), first);
}

TEST_F(WorldLifetimeTest, ShutdownWithNothingLoadedFreesTheLists) {
  Init();
  Store<uint32_t>(0x8249BC44u, 1);
  Call(&vel_PhysicsWorld_InitSolvers);
  Call(&vel_PhysicsWorld_Shutdown);
  auto* w = W();
  EXPECT_EQ(w->broadphase, 0u);
  EXPECT_EQ(w->contactLock, 0u);
  EXPECT_EQ(w->solverBlock, 0u);
  for (const BUArray* a : {&w->objects, &w->worldObjects, &w->constraints, &w->requestBuckets, &w->islandNodes,
                           &w->solvers, &w->stepSoft}) {
    EXPECT_EQ(a->data, 0u);
    EXPECT_EQ(a->capacity, 0u);
  }
  EXPECT_EQ(w->staticBody.table, bd::kBaseClass);
  EXPECT_EQ(recorder_.To(pw::kWindFreeLocals).at(0).r[0], pw::kWorld + 1736);
  EXPECT_TRUE(Check(General()));
}

TEST_F(WorldLifetimeTest, ShutdownGivesBackTheBroadPhaseAndEveryTableOfItsPairCache) {
  Init();
  Store<uint32_t>(0x8249BC44u, 1);
  Call(&vel_PhysicsWorld_InitSolvers);
  // Small blocks come from the small-block heap: count what both hold.
  auto used = [&] {
    auto* mm = vel::base::Rec<MMMemoryMgr>(base(), mgr_);
    return uint32_t(mm->general.used) + uint32_t(mm->small.heap.used);
  };
  const uint32_t before = used();
  // A broad phase (72 bytes) with its proxy array (stored 4 bytes past its
  // block), and a pair cache holding bucket and chain tables and a pair array
  // (count word first) whose one pair owns its manifold buffer.
  const uint32_t bp = MMAlloc(72);
  for (uint32_t i = 0; i < 72; i += 4) Store<uint32_t>(bp + i, 0);
  Store<uint32_t>(bp + 0, MMAlloc(4 + 32) + 4);
  const uint32_t cache = MMAlloc(20);
  Store<uint32_t>(bp + 4, cache);
  Store<uint32_t>(cache + 0, MMAlloc(16));
  Store<uint32_t>(cache + 4, MMAlloc(16));
  const uint32_t block = MMAlloc(4 + 36);
  Store<uint32_t>(block, 1);
  const uint32_t pair = block + 4;
  for (uint32_t i = 0; i < 36; i += 4) Store<uint32_t>(pair + i, 0);
  auto* p = vel::base::Rec<PSOverlapPair>(base(), pair);
  p->manifolds.data = MMAlloc(16);
  p->manifolds.count = 1;
  p->manifolds.capacity = 4;
  p->manifolds.ownsData = 1;
  Store<uint32_t>(cache + 8, pair);
  Store<uint32_t>(cache + 12, 1);
  Store<uint32_t>(cache + 16, 4);
  W()->broadphase = bp;
  ASSERT_GT(used(), before);
  Call(&vel_PhysicsWorld_Shutdown);
  EXPECT_EQ(W()->broadphase, 0u);
  EXPECT_TRUE(Check(General()));
  // Every block laid out above went back (the lists freed by shutdown were
  // allocated before `before` was read, so the heap ends below it).
  EXPECT_LE(used(), before);
}

}  // namespace
}  // namespace tavel::test
