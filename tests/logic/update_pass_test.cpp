// The per-frame logic update: the gate decision's sleep and skip rules and
// time step, the update pass with inline updates and update jobs, the late
// pass and pruning; event 78 of the system UI through the handle table.
#include "engine/engine.h"
#include "engine/neighbours.h"
#include "jobs/job_pool.h"
#include "jobs/job_queue.h"
#include "logic_fixture.h"
#include "math/constants.h"

namespace tavel::test {
namespace {

using namespace logic_test;
using namespace vel::logic;
namespace mk = vel::math::k;

constexpr uint32_t kUpdateTag = 200, kLateTag = 201;
constexpr uint32_t kPhase = 0x8249BCC8u;

class UpdatePassTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    Store<float>(mk::kOneA, 1.0f);
    Store<float>(mk::kZeroA, 0.0f);
    Store<float>(mk::kLargeValue, 1.0e30f);
    Store<float>(0x824E56D0u, 1.0f);  // engine time scale
    Store<float>(0x824E5A94u, 1.0f);  // gate value
    // The job queue (its workers are not started: waiting runs the jobs here).
    Store<uint32_t>(vel::jobs::kMainThreadIdWord, 0x1234);
    Call(&vel_Engine_CreateMainObject, vel::jobs::kMainObject);
    for (uint32_t pool : {vel::jobs::kItemPool, vel::jobs::kBatchPool}) {
      std::memset(vel::mem::at<uint8_t>(pool), 0, 56);
      vel::base::InitLock(ctx(), base(), pool + 24, 4000);
    }
    vel::memory::StartUpPool(ctx(), base(), {vel::jobs::kItemPool, 16, 32, 0x821B3518u, 0x821B3400u, 0x821B3830u}, 4, 4);
    vel::memory::StartUpPool(ctx(), base(), {vel::jobs::kBatchPool, 272, 288, 0x821B3730u, 0x821B3618u, 0x821B38E0u}, 2, 2);
    // The late-update array as the engine context's construction leaves it.
    BUArray& late = E()->lateUpdates;
    late.growStep = 32;
    late.minCapacity = 128;
    late.ownsData = 1;
    Call(&vel_BUArray_SetCapacity8, kE + 0x94, 128u);
    // 64 KiB of scratch stack for the pass's inline list.
    auto* t = Thread();
    t->scratchBase = Alloc(0x10000);
    t->scratchCapacity = 0x10000;
    t->scratchUsed = 0;
    update_cb_ = Synthetic("update pass update cb", &RecordRoutine<kUpdateTag>);
    late_cb_ = Synthetic("update pass late cb", &RecordRoutine<kLateTag>);
  }
  // An active object whose logic has one layer that enters state 0 at the
  // first pass; state 0 has an update and, when asked, a late callback.
  uint32_t Logic(bool update = true, bool late = false, uint32_t flags = 0) {
    uint32_t o = MakeLogicObject();
    G(o)->flags = 0x81 | 0x01000000;
    G(o)->timeScale = 1.0f;
    uint32_t i = G(o)->logicInstance;
    uint32_t l = I(i)->logicObject;
    uint32_t table = Alloc(104);
    Store<uint32_t>(table + 0x60, 0xFFFF);
    if (update) Store<uint32_t>(table + 0x30, update_cb_);
    if (late) Store<uint32_t>(table + 0x50, late_cb_);
    Store<uint32_t>(l + 0x08, table);
    Store<uint16_t>(l + 0x10, 1);
    Store<uint8_t>(l + 0x12, 1);
    Store<uint16_t>(l + 0x14, 0xFFFF);
    Store<uint16_t>(l + 0x16, 0);
    I(i)->flags = I(i)->flags | kStateRequested | flags;
    Call(&vel_GLLogicMgr_AddToUpdateList, i);
    return i;
  }
  // Updates of an instance so far (its logic object's update callback).
  size_t Updates(uint32_t i) {
    size_t n = 0;
    for (const auto& c : rec_.To(kUpdateTag)) n += c.r[0] == I(i)->logicObject;
    return n;
  }
  float LastStep(uint32_t i) {
    float step = -1;
    for (const auto& c : rec_.To(kUpdateTag))
      if (c.r[0] == I(i)->logicObject) step = static_cast<float>(c.f[0]);
    return step;
  }
  void Frame(float dt) {
    Call(&vel_Engine_WorkbufFlush, dt);
    Call(&vel_MTJobQueue_WaitAll);
    Call(&vel_GLLogicMgr_RunLateUpdates);
    Call(&vel_GLLogicMgr_PruneUpdateList);
  }
  uint32_t update_cb_ = 0, late_cb_ = 0;
};

TEST_F(UpdatePassTest, SleepAndSkippedFrames) {
  uint32_t sleeper = Logic(), skipper = Logic(), napper = Logic(), napper2 = Logic();
  I(sleeper)->sleep = -1.0f;
  I(skipper)->skipFrames = 2;
  I(napper)->sleep = 0.25f;
  I(napper2)->sleep = 0.25f;
  std::vector<size_t> skip_seen, nap_seen, nap2_seen;
  for (int f = 0; f < 3; ++f) {
    // Two instances napping at different steps: 0.125 and 0.1 by their time scales.
    G(I(napper)->object)->timeScale = 0.125f;
    G(I(napper2)->object)->timeScale = 0.1f;
    Frame(1.0f);
    skip_seen.push_back(Updates(skipper));
    nap_seen.push_back(Updates(napper));
    nap2_seen.push_back(Updates(napper2));
  }
  EXPECT_EQ(Updates(sleeper), 0u);
  EXPECT_EQ(skip_seen, (std::vector<size_t>{0, 0, 1}));
  EXPECT_EQ(nap_seen, (std::vector<size_t>{0, 0, 1}));  // 0.125, then 0.0: both not below 0
  EXPECT_EQ(nap2_seen, (std::vector<size_t>{0, 0, 1}));  // 0.15, 0.05, then below 0: set to 0
  EXPECT_FLOAT_EQ(I(napper2)->sleep, 0.0f);
  EXPECT_EQ(I(skipper)->skipFrames, 0u);
}

TEST_F(UpdatePassTest, TimeStepScales) {
  struct Case {
    uint32_t obj_flags;
    float expected;  // frame 0.5, object scale 2, package scale 3, engine scale 4
  };
  const Case cases[] = {{0, 0.5f * 2 * 3}, {0x10, 0.5f * 2}, {0x40, 0.5f * 2 * 3 / 4}, {0x50, 0.5f * 2 / 4}};
  uint32_t package = Alloc(0x200);
  Store<float>(package + 0x1D8, 3.0f);
  Store<uint32_t>(kPackageTable + 4 * 9, package);
  Store<float>(0x824E56D0u, 4.0f);
  std::vector<uint32_t> is;
  for (const Case& c : cases) {
    uint32_t i = Logic();
    G(I(i)->object)->flags = 0x81 | 0x01000000 | c.obj_flags;
    G(I(i)->object)->timeScale = 2.0f;
    G(I(i)->object)->package = 9;
    is.push_back(i);
  }
  Frame(0.5f);
  for (size_t k = 0; k < is.size(); ++k) EXPECT_FLOAT_EQ(LastStep(is[k]), cases[k].expected) << k;
}

TEST_F(UpdatePassTest, InstanceWithoutCallbacksIsPrunedAndARequestBringsItBack) {
  uint32_t idle = Logic(false, false), busy = Logic(true, false);
  Frame(0.1f);
  EXPECT_EQ(I(idle)->flags & (kInUpdateList | kOutWithStates), kOutWithStates);
  EXPECT_EQ(I(busy)->flags & kInUpdateList, kInUpdateList);
  EXPECT_EQ(E()->updateList.count, 1u);
  EXPECT_EQ(E()->pruneCount, 0u);
  // A state change request from the instance's own code brings it back.
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, idle);
  Call(&vel_GLLogicMgrBC_RequestStateChange);
  Call(&vel_GLLogicMgrBC_PopCurrentLogicInstance);
  EXPECT_EQ(I(idle)->flags & (kInUpdateList | kStateRequested), kInUpdateList | kStateRequested);
  EXPECT_EQ(E()->updateList.count, 2u);
  EXPECT_EQ(E()->updateList.tail, idle);
}

TEST_F(UpdatePassTest, FlaggedInstancesGoToBatchesOfSixtyFourAndSingleJobs) {
  std::vector<uint32_t> batched, single;
  for (int k = 0; k < 65; ++k) batched.push_back(Logic(true, false, kMultithreaded));
  for (int k = 0; k < 2; ++k) single.push_back(Logic(true, false, kMultithreaded | kOneJob));
  uint32_t module = Logic();
  I(module)->flags = I(module)->flags | kModuleInactive;
  Call(&vel_Engine_WorkbufFlush, 0.25f);
  // Posted: two batches (64 and 1) on ring 1 and two single jobs on ring 2.
  auto* batch_pool = Rec<vel::memory::BUPool>(vel::jobs::kBatchPool);
  auto* item_pool = Rec<vel::memory::BUPool>(vel::jobs::kItemPool);
  EXPECT_EQ(batch_pool->usedCount, 2u);
  EXPECT_EQ(item_pool->usedCount, 2u);
  for (uint32_t i : batched) EXPECT_EQ(Updates(i), 0u) << "updated inline";
  for (uint32_t i : single) EXPECT_EQ(Updates(i), 0u) << "updated inline";
  Call(&vel_MTJobQueue_WaitAll);
  for (uint32_t i : batched) EXPECT_EQ(Updates(i), 1u);  // through the real gate: r7 carries the step
  for (uint32_t i : single) EXPECT_EQ(Updates(i), 1u);
  for (uint32_t i : batched) EXPECT_FLOAT_EQ(LastStep(i), 0.25f);
  EXPECT_EQ(Updates(module), 0u);
  EXPECT_EQ(batch_pool->usedCount, 0u);
  EXPECT_EQ(item_pool->usedCount, 0u);
  EXPECT_EQ(Thread()->scratchUsed, 0u);
}

// The threading phase word (the job queue's state word) moves from 1 to 2
// and from nothing else; a pass without jobs shows it.
TEST_F(UpdatePassTest, PhaseWordMovesOnlyFromOne) {
  Logic();
  for (uint32_t before : {0u, 1u, 3u}) {
    Store<uint32_t>(kPhase, before);
    Call(&vel_Engine_WorkbufFlush, 0.25f);
    EXPECT_EQ(Load<uint32_t>(kPhase), before == 1 ? 2u : before);
  }
}

// Job records that cannot be had: the instances are updated inline.
TEST_F(UpdatePassTest, NoJobRecordMeansAnInlineUpdate) {
  Heap(General())->flags = 0;
  for (uint32_t pool : {vel::jobs::kItemPool, vel::jobs::kBatchPool}) {
    auto* p = Rec<vel::memory::BUPool>(pool);
    while (p->usedCount < p->capacity) CallAt<uint32_t>(pool == vel::jobs::kItemPool ? 0x821B3518u : 0x821B3730u);
    p->growCount = 0x04000000;
  }
  uint32_t a = Logic(true, false, kMultithreaded), b = Logic(true, false, kMultithreaded | kOneJob);
  Call(&vel_Engine_WorkbufFlush, 0.25f);
  EXPECT_EQ(Updates(a), 1u);
  EXPECT_EQ(Updates(b), 1u);
}

TEST_F(UpdatePassTest, LatePassAndItsArraySizeRule) {
  std::vector<uint32_t> is;
  for (int k = 0; k < 130; ++k) is.push_back(Logic(true, true));
  Frame(0.5f);  // the transitions tell the pass of the late callbacks before the updates
  EXPECT_EQ(rec_.To(kLateTag).size(), 130u);
  rec_.calls.clear();
  Call(&vel_Engine_WorkbufFlush, 0.5f);
  EXPECT_EQ(E()->lateUpdates.count, 130u);
  EXPECT_EQ(E()->lateUpdates.capacity, 160u);  // 128, then one step of 32
  Call(&vel_GLLogicMgr_RunLateUpdates);
  auto late = rec_.To(kLateTag);
  ASSERT_EQ(late.size(), 130u);
  EXPECT_FLOAT_EQ(static_cast<float>(late[0].f[0]), 0.5f);
  EXPECT_EQ(E()->lateUpdates.count, 0u);
  EXPECT_EQ(E()->lateUpdates.capacity, 160u);  // shrinking not allowed: the largest size stays
}

// Event 78 (system UI shown) reaches the focus object's instance, for a
// plain handle and for 0x80000001.
TEST_F(UpdatePassTest, SystemUiEventReachesTheFocusInstance) {
  uint32_t i = Logic();
  uint32_t o = I(i)->object;
  Store<uint32_t>(vel::engine::ext::kInputFocusHandle, HandleOf(o));
  Call(&vel_GEEngineMgr_SetSystemUIShown, 1u);
  auto events = rec_.To(kSlotEvent, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].r[0], static_cast<uint32_t>(I(i)->logicObject));
  EXPECT_EQ(events[0].r[1], 78u);
  EXPECT_EQ(Load<uint8_t>(events[0].r[2]), 1u);
  Store<uint32_t>(vel::engine::ext::kInputFocusHandle, 0x80000001u);
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, i);
  Call(&vel_GEEngineMgr_SetSystemUIShown, 0u);
  events = rec_.To(kSlotEvent, true);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].r[0], static_cast<uint32_t>(I(i)->logicObject));
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

TEST_F(UpdatePassTest, RemovingFromTheListKeepsOrLeavesTheStates) {
  uint32_t a = Logic(), b = Logic();
  Frame(0.1f);  // both in state 0
  uint32_t la = I(a)->logicObject, lb = I(b)->logicObject;
  Call(&vel_GLLogicMgr_RemoveFromUpdateList, a, 1u);
  EXPECT_EQ(I(a)->flags & (kInUpdateList | kOutWithStates), kOutWithStates);
  EXPECT_EQ(Load<uint16_t>(la + 0x14), 0u);  // still in its state
  Call(&vel_GLLogicMgr_RemoveFromUpdateList, b, 0u);
  EXPECT_EQ(I(b)->flags & (kInUpdateList | kOutWithStates), 0u);
  EXPECT_EQ(Load<uint16_t>(lb + 0x14), 0xFFFFu);  // left, its state kept as the pending one
  EXPECT_EQ(Load<uint16_t>(lb + 0x16), 0u);
  EXPECT_EQ(E()->updateList.count, 0u);
  EXPECT_EQ(E()->updateList.head, 0u);
  Call(&vel_GLLogicMgr_AddToUpdateList, a);
  Call(&vel_GLLogicMgr_AddToUpdateList, a);  // once only
  EXPECT_EQ(E()->updateList.count, 1u);
  EXPECT_EQ(I(a)->flags & (kInUpdateList | kOutWithStates), kInUpdateList);
}

}  // namespace
}  // namespace tavel::test
