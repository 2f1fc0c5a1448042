// The common game-object record: the bone-record initialisation, the
// constructed values, the destructor's order, worker cancellation, kill with
// children, logic initialisation, the release test and the base update.
#include <gtest/gtest.h>

#include <bit>

#include "gameobj_fixture.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;
using LifecycleTest = GameObjTest;

uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

TEST_F(LifecycleTest, BoneInitMakesBothMatricesIdentityAndKeepsTheSpareBytes) {
  uint32_t bone = Alloc(144);
  std::memset(vel::mem::at<uint8_t>(bone), 0xAB, 144);
  Call(&vel_3dObjBone_Init, bone);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(Load<uint32_t>(bone + 64 * k + 4 * i), i % 5 == 0 ? 0x3F800000u : 0u) << k << " " << i;
  EXPECT_EQ(Load<uint32_t>(bone + 128), 0u);
  EXPECT_EQ(Load<uint32_t>(bone + 132), 0u);
  for (uint32_t i = 136; i < 144; ++i) EXPECT_EQ(Load<uint8_t>(bone + i), 0xAB) << i;
}

TEST_F(LifecycleTest, ConstructionFillsTheRecordAndRegistersNothing) {
  uint32_t o = Alloc(288);
  std::memset(vel::mem::at<uint8_t>(o), 0xCD, 288);
  Call(&vel_GOGameObj_Construct, o, 0x1234ABCDu, 258u);
  struct Word {
    uint32_t offset, value;
  };
  const uint32_t one = FloatBits(1.0f), off = FloatBits(kOff);
  const Word words[] = {{0x00, 0x82068664u}, {0x04, 0}, {0x08, 0}, {0x0C, 0}, {0x10, one}, {0x14, 0}, {0x18, 0},
                        {0x1C, 0xFFFFFFFFu}, {0xA0, 0}, {0xA4, 0}, {0xB4, 0xFFFFFFFFu}, {0xBC, 0}, {0xC0, 0},
                        {0xC4, 0}, {0xC8, 0}, {0xCC, 0}, {0xD0, 0}, {0xD4, 0}, {0xD8, off}, {0xDC, off},
                        {0xE0, 0}, {0xE4, 0}, {0xE8, 0}, {0xEC, 0}, {0xF8, 0}, {0xFC, one}, {0x100, one},
                        {0x104, one}, {0x108, 0xFFFFFFFFu}, {0x10C, 0x1234ABCDu}, {0x110, 0xFFFFFFFFu},
                        {0x114, 0}, {0x118, 258}};
  for (const Word& w : words) EXPECT_EQ(Load<uint32_t>(o + w.offset), w.value) << std::hex << w.offset;
  EXPECT_EQ(Load<uint8_t>(o + 0xB0), 0xFF);
  EXPECT_EQ(Load<uint8_t>(o + 0xB1), 0);
  EXPECT_EQ(Load<uint16_t>(o + 0xB2), 0xFFFF);
  EXPECT_EQ(Load<uint16_t>(o + 0xF0), 0);
  EXPECT_EQ(Load<uint16_t>(o + 0xF2), 0);
  EXPECT_EQ(Load<uint8_t>(o + 0xF4), 0);
  EXPECT_EQ(Load<uint16_t>(o + 0xF6), 0);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(Load<uint32_t>(o + 0x20 + 4 * i), i % 5 == 0 ? one : 0u);
    EXPECT_EQ(Load<uint32_t>(o + 0x60 + 4 * i), i % 5 == 0 ? one : 0u);
  }
  for (uint32_t i : {0xA8u, 0xACu, 0xB8u}) EXPECT_EQ(Load<uint32_t>(o + i), 0xCDCDCDCDu) << std::hex << i;
  EXPECT_EQ(Load<uint32_t>(kHandleFree), 8192u);
}

TEST_F(LifecycleTest, DestructionRunsItsStepsInOrderAndFreesTheHandle) {
  uint32_t o = NewObject(0x77);
  uint32_t other = NewObject(0x78);
  uint32_t handle = HandleOf(o);
  ASSERT_NE(handle, 0u);
  Go(o)->registeredName = 0x77;
  // Two memory blocks, one of another owner between them on the list.
  uint32_t blocks[3];
  for (uint32_t i = 0; i < 3; ++i) {
    blocks[i] = Alloc(20);
    Store<uint32_t>(blocks[i] + 0x08, Call<uint32_t>(&vel_Object_AllocChildHandle, g::kChildHandleTable, blocks[i]));
    Store<uint32_t>(blocks[i] + 0x0C, i == 1 ? other : o);
    Store<uint32_t>(blocks[i] + 0x10, i < 2 ? 0u : 0u);
  }
  Store<uint32_t>(g::kFirstMemoryBlock, blocks[0]);
  Store<uint32_t>(blocks[0] + 0x10, blocks[1]);
  Store<uint32_t>(blocks[1] + 0x10, blocks[2]);
  Go(o)->memoryBlocks = 2;
  uint32_t physics = Recording();
  Go(o)->physics = physics;
  uint32_t timer = Alloc(0x20);
  Store<uint32_t>(timer + 0x14, 0);
  Go(o)->firstTimer = timer;
  Go(o)->flags = g::kGroupFlagMode;
  Go(o)->acquisitions = 3;
  Go(o)->usedGroup = 0x40001000u;
  Go(o)->sharedData = 0x40002000u;
  rec_.calls.clear();
  Call(&vel_Object_Destroy, o);

  const std::vector<std::string> order = {
      "00000003", "820F0270", "820F2F80", "820F2F80", "slot0",    "820F1C90", "820EFC70", "820EFD10",
      "820F1F80", "820F1F80", "820F1F80", "820F1F80", "82174BF0", "820DE8D0", "820F42B0"};
  EXPECT_EQ(rec_.Names(), order);
  EXPECT_EQ(Args(g::kFreeBlockRecordAddr), (std::vector<uint32_t>{blocks[0], blocks[2]}));
  EXPECT_EQ(Args(g::kRemoveChildAddr, 1), (std::vector<uint32_t>{1, 0, 0, 0}));
  EXPECT_EQ(rec_.To(0, true)[0].r[1], 1u);  // the physics object's deleting destructor, freeing
  EXPECT_EQ(Args(g::kClearDependenciesAddr, 1), std::vector<uint32_t>{0});
  EXPECT_EQ(Args(g::kRefArrayReleaseAddr), std::vector<uint32_t>{0x40001000u});
  EXPECT_EQ(Args(0x820DE8D0u), std::vector<uint32_t>{0x40002000u});
  EXPECT_EQ(Args(g::kDetachMaterialAddr), std::vector<uint32_t>{0x77});
  EXPECT_EQ(Load<uint32_t>(g::kFirstMemoryBlock), blocks[1]);
  EXPECT_EQ(Load<uint32_t>(blocks[1] + 0x10), 0u);
  EXPECT_EQ(Load<uint32_t>(g::kChildHandleTable + 0x4014), 2047u);  // only the other owner's handle is left
  EXPECT_EQ(Go(o)->classTable, 0x82068664u);
  EXPECT_EQ(Go(o)->physics, 0u);
  EXPECT_EQ(Go(o)->firstTimer, 0u);
  EXPECT_EQ(Go(o)->acquisitions, 0);
  EXPECT_EQ(Go(o)->usedGroup, 0x40001000u);  // the group word itself stays
  EXPECT_EQ(Go(o)->handle, 0xFFFFFFFFu);
  EXPECT_EQ(Go(o)->registeredName, 0xFFFFFFFFu);
  EXPECT_EQ(Call<uint32_t>(&vel_Handle_Resolve, handle, 0u, 0u, 264u, 1u), 0u);
  EXPECT_EQ(Load<uint32_t>(kHandleFree), 8192u);
}

TEST_F(LifecycleTest, DestructionSettlesAcquisitionCountsAndSkipsWhatIsMissing) {
  struct Case {
    int32_t count;
    uint32_t removes, adds;
  };
  for (const Case& c : {Case{3, 3, 0}, Case{-2, 0, 2}, Case{0, 0, 0}}) {
    uint32_t o = NewObject();
    Go(o)->acquisitions = c.count;
    rec_.calls.clear();
    Call(&vel_Object_Destroy, o);
    EXPECT_EQ(rec_.To(g::kRemoveChildAddr).size(), c.removes) << c.count;
    EXPECT_EQ(Args(g::kAddChildAddr, 1), std::vector<uint32_t>(c.adds, 0u)) << c.count;
    EXPECT_EQ(Args(g::kAddChildAddr, 2), std::vector<uint32_t>(c.adds, 1u)) << c.count;
    EXPECT_EQ(Go(o)->acquisitions, 0);
    // No handle, no group, no physics, no blocks: those steps are skipped.
    EXPECT_TRUE(rec_.To(g::kDetachMaterialAddr).empty());
    EXPECT_TRUE(rec_.To(g::kRefArrayReleaseAddr).empty());
    EXPECT_TRUE(rec_.To(g::kFreeBlockRecordAddr).empty());
    EXPECT_TRUE(rec_.To(0, true).empty());
    EXPECT_EQ(Args(0x820DE8D0u), std::vector<uint32_t>{0});  // 0 is passed and accepted
  }
}

TEST_F(LifecycleTest, ASlotSerialOf0xFFFFAdvancesToOne) {
  uint32_t o = NewObject();
  const uint32_t slot = 5;
  Store<uint32_t>(kHandleSlots + 8 * slot, 0xFFFF);
  Store<uint32_t>(kHandleSlots + 8 * slot + 4, o);
  Store<uint32_t>(kHandleFree, 8191);
  Go(o)->handle = (slot << 16) | 0xFFFF;
  Call(&vel_Object_Destroy, o);
  EXPECT_EQ(Load<uint32_t>(kHandleSlots + 8 * slot), 1u);
  EXPECT_EQ(Load<uint32_t>(kHandleSlots + 8 * slot + 4), 0u);
  EXPECT_EQ(Load<uint32_t>(kHandleFree), 8192u);
}

TEST_F(LifecycleTest, DeletingDestroyReturnsTheRecordToTheGenericPoolOnlyWithBitZero) {
  uint32_t a = NewObject();
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_DeletingDestroy, a, 0u), a);
  uint32_t b = Call<uint32_t>(&vel_ObjectPool_New);
  EXPECT_NE(b, a);  // still taken
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_DeletingDestroy, b, 1u), b);
  EXPECT_EQ(Call<uint32_t>(&vel_ObjectPool_New), b);
}

// Two workers busy on the object, one on another object, a slot whose
// start-up failed (0): both are cancelled and awaited, the counts settle.
TEST_F(LifecycleTest, WorkerCancellationAwaitsBothBusySlotsAndSkipsEmptySlots) {
  uint32_t o = NewObject(), other = NewObject();
  uint32_t slots[10] = {};
  for (uint32_t i : {1u, 2u, 4u, 6u}) {
    slots[i] = Alloc(48);
    auto* w = Rec<GLLogicThreadSlot>(slots[i]);
    w->object = i == 4 ? other : o;
    w->argument = 0x11;
    w->function = 0x22;
    if (i != 4) w->doneEvent = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 1u, 0u);  // signalled
  }
  Rec<GLLogicThreadSlot>(slots[4])->object = other;
  Rec<GLLogicThreadSlot>(slots[6])->object = 0;
  for (uint32_t i = 0; i < 10; ++i) E()->workers[i] = slots[i];
  Go(o)->busyWorkers = 2;
  E()->busyWorkers = 3;
  Go(o)->logicInstance = NewInstance();
  Call(&vel_GOGameObj_CancelWorkerJobs, o);
  for (uint32_t i : {1u, 2u}) {
    auto* w = Rec<GLLogicThreadSlot>(slots[i]);
    EXPECT_EQ(w->cancel, 1);
    EXPECT_EQ(w->idle, 1);
    EXPECT_EQ(static_cast<uint32_t>(w->argument) | w->function | w->object, 0u);
  }
  EXPECT_EQ(Rec<GLLogicThreadSlot>(slots[4])->cancel, 0);
  EXPECT_EQ(Rec<GLLogicThreadSlot>(slots[4])->object, other);
  EXPECT_EQ(Go(o)->busyWorkers, 0);
  EXPECT_EQ(E()->busyWorkers, 1u);
  EXPECT_EQ(Go(o)->logicInstance, 0u);
}

TEST_F(LifecycleTest, KillWithChildrenGoesDepthFirstAndNeverKillsTwice) {
  uint32_t parent = NewObject(), a = NewObject(), a1 = NewObject(), b = NewObject(), c = NewObject();
  AddChild(parent, a);
  AddChild(a, a1);
  AddChild(parent, b);
  AddChild(parent, c);
  Go(b)->flags = g::kKilled;
  Go(parent)->logicInstance = NewInstance();
  rec_.calls.clear();
  Call(&vel_Object_KillWithChildren, parent);
  EXPECT_EQ(Args(g::kKillAddr), (std::vector<uint32_t>{a1, a, c, parent}));
  EXPECT_NE(I(Go(parent)->logicInstance)->flags & vel::logic::kKilled, 0u);
  rec_.calls.clear();
  Call(&vel_Object_KillWithChildren, parent);
  EXPECT_TRUE(rec_.To(g::kKillAddr).empty());
}

TEST_F(LifecycleTest, InitLogicInitialisesTheLogicObjectOnce) {
  uint32_t o = NewObject();
  uint32_t i = NewInstance();
  I(i)->object = o;
  I(i)->logicObject = MakeObject(0);
  Go(o)->logicInstance = i;
  rec_.calls.clear();
  Call(&vel_GOGameObj_InitLogic, o);
  Call(&vel_GOGameObj_InitLogic, o);
  ASSERT_EQ(rec_.To(vel::logic::kSlotInit, true).size(), 1u);
  EXPECT_EQ(rec_.To(vel::logic::kSlotInit, true)[0].r[0], static_cast<uint32_t>(I(i)->logicObject));
  EXPECT_EQ(I(i)->flags & (vel::logic::kInitialised | vel::logic::kInitialising), vel::logic::kInitialised);
  EXPECT_NE(Go(o)->flags & g::kLogicInitialised, 0u);
  // An instance already initialised, or none at all: the flag is set all the same.
  uint32_t bare = NewObject();
  Call(&vel_GOGameObj_InitLogic, bare);
  EXPECT_NE(Go(bare)->flags & g::kLogicInitialised, 0u);
  EXPECT_EQ(rec_.To(vel::logic::kSlotInit, true).size(), 1u);
}

TEST_F(LifecycleTest, StartLogicStartsOnce) {
  uint32_t o = NewObject();
  Call(&vel_GOGameObj_StartLogic, o);
  EXPECT_NE(Go(o)->flags & g::kLogicStarted, 0u);
  Go(o)->logicInstance = 0x12345678u;  // would be started if the flag were not heeded
  Call(&vel_GOGameObj_StartLogic, o);
}

TEST_F(LifecycleTest, CanReleaseFollowsTheBlockFlagAndUndeliveredMessages) {
  struct Case {
    uint32_t flags;
    uint16_t sent;
    uint32_t expect;
  };
  uint32_t o = NewObject();
  for (const Case& c : {Case{0, 0, 1}, Case{g::kReleaseBlocked, 0, 0}, Case{0, 1, 0},
                        Case{~g::kReleaseBlocked, 0, 1}}) {
    Go(o)->flags = c.flags;
    Go(o)->sentMessages = c.sent;
    EXPECT_EQ(Call<uint32_t>(&vel_GOGameObj_CanRelease, o), c.expect) << std::hex << c.flags << " " << c.sent;
  }
}

TEST_F(LifecycleTest, BaseUpdateReachesCuesTimersAndAParentedPhysicsObject) {
  struct Case {
    bool cue, timer, physics, parent;
  };
  for (const Case& c : {Case{true, true, true, true}, Case{false, false, true, false}, Case{true, false, false, true}}) {
    uint32_t o = NewObject();
    Go(o)->firstCue = c.cue ? 0x40000100u : 0u;
    Go(o)->firstTimer = c.timer ? 0x40000200u : 0u;
    Go(o)->physics = c.physics ? Recording() : 0u;
    Go(o)->parent = c.parent ? NewObject() : 0u;
    rec_.calls.clear();
    Call(&vel_GOGameObj_Update, o, 0.25f);
    std::vector<std::string> expect;
    if (c.cue) expect.push_back("820F15B8");
    if (c.timer) expect.push_back("820F1398");
    if (c.physics && c.parent) expect.push_back("slot9");
    EXPECT_EQ(rec_.Names(), expect);
    for (const auto& call : rec_.calls) {
      if (!call.slot) {
        EXPECT_EQ(call.r[0], o);
        EXPECT_EQ(call.f[0], 0.25);
      }
    }
  }
}

TEST_F(LifecycleTest, SceneUnlinkFreesEveryTimerThenDetachesTheCues) {
  uint32_t o = NewObject();
  uint32_t t1 = Alloc(0x20), t2 = Alloc(0x20);
  Store<uint32_t>(t1 + 0x14, t2);
  Store<uint32_t>(t2 + 0x14, 0);
  Go(o)->firstTimer = t1;
  rec_.calls.clear();
  Call(&vel_Object_UnlinkFromScene, o);
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"820EFC70", "820EFC70", "820EFD10"}));
  EXPECT_EQ(Args(g::kTimerFreeAddr), (std::vector<uint32_t>{t1, t2}));
  EXPECT_EQ(Args(g::kDetachCuesAddr, 1), std::vector<uint32_t>{0});
  EXPECT_EQ(Go(o)->firstTimer, 0u);
}

}  // namespace
}  // namespace tavel::test
