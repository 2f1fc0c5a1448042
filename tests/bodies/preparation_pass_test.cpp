// The step preparation: pending destruction, the per-object tests (left out,
// idle owners, ray targets, sweep candidates), soft-body sorting, the flag
// block and its release.
#include "base/thread_data.h"
#include "body_fixture.h"
#include "physics/world/sweep_report.h"
#include "physics/world/world_passes.h"
#include "physics/world/world_step.h"

namespace tavel::test {
namespace {

namespace pw = vel::physics::world;
namespace sw = vel::physics::sweep;

struct PrepAnswer {
  uint32_t f = 0, state = 0;
};
inline std::map<uint32_t, PrepAnswer> g_prep_answers;
inline uint32_t g_prep_instance = 0;

class PreparationTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    g_prep_answers.clear();
    g_prep_instance = 0;
    recorder_.slot_effects[2] = [](PPCContext& c, uint8_t*) { c.r3.u64 = g_prep_answers[c.r3.u32].f; };
    recorder_.slot_effects[20] = [](PPCContext& c, uint8_t*) { c.r3.u64 = g_prep_answers[c.r3.u32].state; };
    Double(pw::kRemoveObject, &RecordRoutine<pw::kRemoveObject>);
    Double(pw::kClearDependencies, &RecordRoutine<pw::kClearDependencies>);
    Double(pw::kHandleResolve, &RecordRoutine<pw::kHandleResolve>);
    recorder_.effects[pw::kHandleResolve] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };  // stale
    Double(pw::kCurrentLogicInstance, +[](PPCContext& c, uint8_t*) { c.r3.u64 = g_prep_instance; });
    Double(sw::kSweepPrimitives, &RecordRoutine<sw::kSweepPrimitives>);
    recorder_.effects[sw::kSweepPrimitives] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };
    Double(pw::kSetCapacity92, &RecordRoutine<pw::kSetCapacity92>);
    auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(8192);
    t->scratchCapacity = 8192;
    t->scratchUsed = 0;
    Store<uint32_t>(0x8249C978u + 4, 0);  // no spring systems
    for (size_t off : {offsetof(PhysicsWorld, objects), offsetof(PhysicsWorld, rayTargets), offsetof(PhysicsWorld, stepSoft),
                       offsetof(PhysicsWorld, frameSoft), offsetof(PhysicsWorld, pendingDestroy),
                       offsetof(PhysicsWorld, scratchObjects), offsetof(PhysicsWorld, scratchStepSoft),
                       offsetof(PhysicsWorld, scratchFrameSoft)}) {
      auto* a = vel::base::Rec<BUArray>(base(), pw::kWorld + uint32_t(off));
      a->data = Alloc(4 * 64);
      a->capacity = 64;
      a->minCapacity = 64;
      a->growStep = 8;
    }
  }
  PhysicsWorld* W() { return vel::base::Rec<PhysicsWorld>(base(), pw::kWorld); }
  uint32_t Scratch() {
    return vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()))->scratchUsed;
  }
  // A body on the recording table, optionally owned by a live game object.
  uint32_t Body(uint32_t ownerFlags = 0, uint32_t type = 0) {
    uint32_t b = NewBody();
    B(b)->object.table = table_;
    if (ownerFlags != 0) {
      uint32_t g = Alloc(400);
      Store<uint32_t>(g + 12, ownerFlags);
      Store<uint32_t>(g + 280, type);
      B(b)->object.owner = g;
    }
    return b;
  }
  uint32_t OwnerFlags(uint32_t b) { return Load<uint32_t>(B(b)->object.owner + 12); }
  bool Listed(const BUArray& a, uint32_t v) {
    for (uint32_t i = 0; i < a.count; ++i)
      if (Load<uint32_t>(a.data + 4 * i) == v) return true;
    return false;
  }
};

TEST_F(PreparationTest, EmptyWorldTakesNoFlagBlock) {
  W()->objectList = 0x1234;
  W()->islandFlags = 0x5678;
  Call(&vel_PhysicsWorld_PrepareStep, pw::kWorld);
  EXPECT_EQ(W()->objectList, 0x1234u);
  EXPECT_EQ(W()->islandFlags, 0x5678u);
  EXPECT_EQ(Scratch(), 0u);
}

// Owner tests: left out; idling (flag 0x10000000); not live; resting below
// both thresholds; at a threshold; without an owner.
TEST_F(PreparationTest, ObjectSelection) {
  uint32_t leftOut = Body(0x81 | 0x08), idles = Body(0x81), dead = Body(0x80 | 0x08), below = Body(0x81, 258),
           atThreshold = Body(0x81 | 0x08, 258), free = Body();
  B(leftOut)->object.flags = 0x20000000u;
  B(idles)->object.flags = 0x10000000u;
  for (uint32_t b : {below, atThreshold}) {
    g_prep_answers[b + 776].state = 1;
    uint32_t record = Alloc(32);
    Store<float>(record + 12, 2.0f);
    Store<float>(record + 16, 3.0f);
    Store<uint32_t>(B(b)->object.owner + 296, record);
    B(b)->object.activityA = 1.0f;
    B(b)->object.activityB = b == below ? 2.5f : 3.0f;
  }
  B(leftOut)->object.islandIndex = 7;
  SetList(W()->worldObjects, {leftOut + 776, idles + 776, dead + 776, below + 776, atThreshold + 776, free + 776});
  Call(&vel_PhysicsWorld_PrepareStep, pw::kWorld);
  EXPECT_EQ(W()->objects.count, 2u);
  EXPECT_TRUE(Listed(W()->objects, atThreshold + 776));
  EXPECT_TRUE(Listed(W()->objects, free + 776));
  EXPECT_EQ(OwnerFlags(leftOut), 0x89u);  // untouched
  EXPECT_EQ(B(leftOut)->object.islandIndex, 0xFFFF);
  EXPECT_EQ(OwnerFlags(idles), 0x89u);
  EXPECT_EQ(OwnerFlags(dead), 0x80u);
  EXPECT_EQ(OwnerFlags(below), 0x89u);
  EXPECT_EQ(OwnerFlags(atThreshold), 0x81u);
  EXPECT_EQ(W()->objectList, pw::kWorld + 108);
  EXPECT_EQ(Scratch(), 16u);  // the flag block: 2 objects
  Call(&vel_PhysicsWorld_ReleaseStepScratch, pw::kWorld, 0u);
  EXPECT_EQ(Scratch(), 0u);
}

// Ray targets (slot-2 flag 0x8, not in state 4) and sweeps of bodies with a
// valid key primitive while their key state is 0xFFFFFFFF.
TEST_F(PreparationTest, RayTargetsAndSweeps) {
  uint32_t target = Body(), heldTarget = Body(), swept = Body(), notYet = Body(), skipped = Body();
  g_prep_answers[target + 776].f = 0x8;
  g_prep_answers[heldTarget + 776] = {0x8, 4};
  g_prep_answers[skipped + 776].f = 0x40000;
  for (uint32_t b : {swept, notYet, skipped}) {
    uint32_t prim = Alloc(236);
    Store<uint32_t>(prim + 4, 1);
    B(b)->primitives.primitives = prim;
    B(b)->keyPrimitive = 0;
    B(b)->keyPrimitiveState = 0xFFFFFFFFu;
  }
  B(notYet)->keyPrimitiveState = 0;
  B(notYet)->object.flags = 0x40000000u;  // delays its sweep by a frame
  SetList(W()->worldObjects, {target + 776, heldTarget + 776, swept + 776, notYet + 776, skipped + 776});
  Call(&vel_PhysicsWorld_PrepareStep, pw::kWorld);
  EXPECT_EQ(W()->rayTargets.count, 1u);
  EXPECT_EQ(Load<uint32_t>(W()->rayTargets.data), target);
  auto sweeps = recorder_.To(sw::kSweepPrimitives);
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].r[0], swept);
  EXPECT_EQ(sweeps[0].r[1], 1u);
  EXPECT_EQ(sweeps[0].r[5], swept + 348);
  EXPECT_EQ(B(notYet)->object.flags, 0u);
  Call(&vel_PhysicsWorld_ReleaseStepScratch, pw::kWorld, 0u);
}

// A compound with 25 sweepable sub-bodies (more than the 20 per object of
// the engine's list): all are swept in array order.
TEST_F(PreparationTest, CompoundWithMoreSubBodiesThanTheListHeld) {
  uint32_t compound = Alloc(200), subs = Alloc(4 * 25);
  Store<uint32_t>(compound, table_);
  Store<uint32_t>(compound + 148, 2);
  for (uint32_t i = 0; i < 25; ++i) {
    uint32_t b = Alloc(1064);
    Store<uint32_t>(b + 652, 0xFFFFFFFFu);  // key state: sweep
    Store<uint32_t>(subs + 4 * i, b);
  }
  Store<uint32_t>(compound + 180, subs);
  Store<uint32_t>(compound + 184, 25);
  SetList(W()->worldObjects, {compound});
  Call(&vel_PhysicsWorld_PrepareStep, pw::kWorld);
  auto sweeps = recorder_.To(sw::kSweepPrimitives);
  ASSERT_EQ(sweeps.size(), 25u);
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(sweeps[i].r[0], Load<uint32_t>(subs + 4 * i)) << i;
  Call(&vel_PhysicsWorld_ReleaseStepScratch, pw::kWorld, 0u);
  EXPECT_EQ(Scratch(), 0u);
}

TEST_F(PreparationTest, PendingDestroyWithOwnHandleAndStaleOnes) {
  uint32_t own = Alloc(400), object = Alloc(152);
  Store<uint32_t>(object, table_);
  Store<uint32_t>(own + 236, object);
  uint32_t instance = Alloc(16);
  Store<uint32_t>(instance + 4, own);
  g_prep_instance = instance;
  SetList(W()->pendingDestroy, {0xFFFFFFFFu, 0x80000006u, 0x00010002u, 0x80000001u});
  Call(&vel_PhysicsWorld_PrepareStep, pw::kWorld);
  EXPECT_EQ(recorder_.To(pw::kHandleResolve).size(), 1u);
  EXPECT_EQ(recorder_.To(pw::kHandleResolve)[0].r[3], 264u);
  ASSERT_EQ(recorder_.To(pw::kRemoveObject).size(), 1u);
  EXPECT_EQ(recorder_.To(pw::kRemoveObject)[0].r[1], object);
  EXPECT_EQ(recorder_.To(pw::kClearDependencies)[0].r[0], object);
  EXPECT_EQ(recorder_.To(0, true).at(0).r[1], 1u);  // deleted
  EXPECT_EQ(Load<uint32_t>(own + 236), 0u);
  EXPECT_EQ(W()->pendingDestroy.count, 0u);
}

// Spring systems: per frame or per step by +408; one whose owner is not
// live has its records emptied; nothing at all while soft bodies are paused.
TEST_F(PreparationTest, SoftBodySorting) {
  uint32_t s[3];
  uint32_t handles = Alloc(16);
  for (uint32_t i = 0; i < 3; ++i) {
    s[i] = Alloc(520);
    Store<uint32_t>(0x825512ACu + 8 * (i + 1), 5 + i);
    Store<uint32_t>(0x825512ACu + 8 * (i + 1) + 4, s[i]);
    Store<uint32_t>(handles + 4 * i, ((i + 1) << 16) | (5 + i));
  }
  Store<uint32_t>(handles + 12, (4u << 16) | 9);  // stale: slot 4 holds serial 0
  Store<uint32_t>(s[1] + 408, 1);
  uint32_t g = Alloc(400);
  Store<uint32_t>(g + 12, 0x01);  // not live (lacks 0x80)
  Store<uint32_t>(s[2] + 160, g);
  Store<uint32_t>(s[2] + 484 + 4, 3);  // three records
  Store<uint32_t>(0x8249C978u + 4, 4);
  Store<uint32_t>(0x8249C978u + 20, handles);
  Call(&vel_PhysicsWorld_PrepareStep, pw::kWorld);
  EXPECT_EQ(W()->stepSoft.count, 1u);
  EXPECT_EQ(Load<uint32_t>(W()->stepSoft.data), s[0]);
  EXPECT_EQ(W()->frameSoft.count, 1u);
  EXPECT_EQ(Load<uint32_t>(W()->frameSoft.data), s[1]);
  EXPECT_EQ(Load<uint32_t>(s[2] + 484 + 4), 0u);
  EXPECT_EQ(Load<uint32_t>(s[0] + 16), 0xFFFFFFFFu);
  EXPECT_EQ(Scratch(), 16u);  // a step soft body takes the flag block
  Call(&vel_PhysicsWorld_ReleaseStepScratch, pw::kWorld, 0u);
  W()->flags = pw::kFlagSoftPaused;
  Call(&vel_PhysicsWorld_PrepareStep, pw::kWorld);
  EXPECT_EQ(W()->stepSoft.count, 0u);
  EXPECT_EQ(W()->frameSoft.count, 0u);
}

TEST_F(PreparationTest, ObjectStepListsTheObjectAndItsSoftBodies) {
  uint32_t b = Body(0x81);
  uint32_t s = Alloc(520), handles = Alloc(8);
  Store<uint32_t>(0x825512ACu + 8, 3);
  Store<uint32_t>(0x825512ACu + 12, s);
  Store<uint32_t>(handles, (1u << 16) | 3);
  Store<uint32_t>(s + 160, B(b)->object.owner);
  Store<uint32_t>(0x8249C978u + 4, 1);
  Store<uint32_t>(0x8249C978u + 20, handles);
  Call(&vel_PhysicsWorld_PrepareObjectStep, b + 776);
  EXPECT_EQ(W()->objectList, pw::kWorld + 132);
  EXPECT_EQ(W()->scratchObjects.count, 1u);
  EXPECT_EQ(W()->scratchStepSoft.count, 1u);
  EXPECT_EQ(Scratch(), 16u);
  Call(&vel_PhysicsWorld_ReleaseStepScratch, pw::kWorld, 1u);
  EXPECT_EQ(Scratch(), 0u);
  EXPECT_EQ(W()->objectList, pw::kWorld + 108);
  EXPECT_EQ(W()->stepSoftList, pw::kWorld + 12);
}

}  // namespace
}  // namespace tavel::test
