// Received replica state pushed into the game object, the logic step with
// its events (41, 55), the pending logic-state list, marking a received
// state, interpolation (event 40) and the finishing step.
#include <vector>

#include "../support/call_recorder.h"
#include "../support/event_recorder.h"
#include "replica_fixture.h"

namespace tavel::test {
namespace {

enum : uint32_t {
  kRefresh = 0x10,
  kStorePrevious,
  kUpdateSingle,
  kNotify = 0x8E7F3000u,  // an address of the test's own
  kPush = 0x820DDC68u,
  kPop = 0x820DDCD0u,
  kWorld = 0x820EFE88u,
  kController = 0x821C91F0u,
  kConcurrent = 0x820CA950u,
};

uint32_t g_apply_block = 0;

// The logic instance's pending test and requested-state read over the state
// block the test lays out.
void PendingDouble(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = kiln::memory::Load<uint16_t>(base, g_apply_block) != kiln::memory::Load<uint16_t>(base, g_apply_block + 2) ||
               kiln::memory::Load<uint32_t>(base, g_apply_block + 8) != kiln::memory::Load<uint32_t>(base, g_apply_block + 12);
}
void RequestedDouble(PPCContext& ctx, uint8_t* base) { ctx.r3.u64 = kiln::memory::Load<uint16_t>(base, g_apply_block + 2); }
void ConcurrentDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0x77; }

class ReplicaApply : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    g_recorder = &rec_;
    DoubleByName("vel_PSBody_RefreshTransform", &RecordRoutine<kRefresh>);
    DoubleByName("vel_PSBody_StorePreviousTransform", &RecordRoutine<kStorePrevious>);
    DoubleByName("vel_PSObject_UpdateSingle", &RecordRoutine<kUpdateSingle>);
    DoubleByName("vel_GLLogicInstance_IsStateChangePending", &PendingDouble);
    DoubleByName("vel_GLLogicInstance_GetRequestedState", &RequestedDouble);
    Double(kConcurrent, &ConcurrentDouble);
    for (uint32_t a : {kPush, kPop, kWorld, kController}) Double(a, Rec(a));
    // GLAPILogic table with the state-change notification at entry 10.
    const uint32_t api = Alloc(64);
    Store<uint32_t>(0x824E637Cu, api);
    Double(kNotify, &RecordRoutine<kNotify>);
    Store<uint32_t>(api + 40, kNotify);
    Store<float>(0x82067DB0u, 0.0625f);
  }
  void TearDown() override {
    g_recorder = nullptr;
    ReplicaTest::TearDown();
  }
  static PPCFunc* Rec(uint32_t a) {
    switch (a) {
      case kPush: return &RecordRoutine<kPush>;
      case kPop: return &RecordRoutine<kPop>;
      case kWorld: return &RecordRoutine<kWorld>;
      default: return &RecordRoutine<kController>;
    }
  }
  uint32_t Bound(const GameObject& g, const uint32_t (&modes)[6], bool host = false) {
    Register(4, modes, {{vel::online::kFloat, 1}});
    const uint32_t r = NewReplica(host);
    Call(&vel_OLReplica_AllocFieldStorage, r, 4u);
    R(r)->boundObject = g.object;
    R(r)->pendingList = Block(20);
    g_apply_block = g.state_block;
    return r;
  }
  void SetState(uint32_t r) {
    OLReplica* p = R(r);
    for (int i = 0; i < 3; ++i) {
      p->state.position[i] = 10.0f + float(i);
      p->state.velocity[i] = -1.0f - float(i);
    }
    p->state.rows[0][0] = 0.0f;
    p->state.rows[0][1] = 1.0f;
    p->state.rows[1][0] = -1.0f;
    p->state.rows[1][1] = 0.0f;
    p->state.logicStateA = 0x10009u;
    p->state.logicStateB = 0x0005u;
  }
  CallRecorder rec_;
};

TEST_F(ReplicaApply, BodyTakesTransformAndVelocity) {
  const GameObject g = NewObject(false, true);
  const uint32_t body_class = Alloc(4 * kRecordingSlots);
  FillRecordingTable(base(), body_class, std::make_index_sequence<kRecordingSlots>{});
  Store<uint32_t>(g.physics, body_class);
  const uint32_t r = Bound(g, {1, 1, 1, 0, 0, 0});
  SetState(r);
  Call(&vel_OLReplica_ApplyBaseState, r, 1u);
  const uint32_t m = g.physics + 928;
  EXPECT_EQ(Load<float>(m + 48), 10.0f);
  EXPECT_EQ(Load<float>(m + 56), 12.0f);
  EXPECT_EQ(Load<float>(m + 4), 1.0f);
  EXPECT_EQ(Load<float>(m + 16), -1.0f);
  EXPECT_EQ(Load<float>(m + 60), 1.0f);
  EXPECT_EQ(Load<float>(g.physics + 464), -2.0f);
  EXPECT_EQ(rec_.To(kRefresh).size(), 1u);
  EXPECT_EQ(rec_.To(kStorePrevious).size(), 1u);
  const auto slot8 = rec_.To(8, true);
  ASSERT_EQ(slot8.size(), 1u);
  EXPECT_EQ(slot8[0].f[0], 1.0);
  EXPECT_EQ(slot8[0].f[1], 1.0);
  EXPECT_NE(Load<uint32_t>(g.physics + 304) & 0x80000000u, 0u);
  EXPECT_TRUE(rec_.To(kWorld).empty());
}

TEST_F(ReplicaApply, UnsentTransformResetsToIdentityThroughTheLocalMatrix) {
  const GameObject g = NewObject(false, false);
  Store<float>(g.object + 96 + 48, 5.0f);
  Store<float>(g.object + 96 + 4, 0.5f);
  const uint32_t r = Bound(g, {0, 0, 1, 0, 0, 0});
  SetState(r);
  Call(&vel_OLReplica_ApplyBaseState, r, 1u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<float>(g.object + 96 + 4 * i), i % 5 == 0 ? 1.0f : 0.0f) << i;
  EXPECT_EQ(rec_.To(kWorld).size(), 1u);
}

TEST_F(ReplicaApply, LogicWordsByFlagAndUnseenState) {
  struct Case {
    uint32_t with_logic;
    uint8_t unseen;
    bool current_written;
  };
  for (const Case c : {Case{0, 0, false}, Case{1, 0, true}, Case{1, 1, false}}) {
    rec_.calls.clear();
    const GameObject g = NewObject(true, false);
    Store<uint16_t>(g.state_block, 2);
    Store<uint32_t>(g.state_block + 8, 0x55);
    Store<uint32_t>(g.state_block + 12, 0x66);
    const uint32_t r = Bound(g, {0, 0, 0, 1, 1, 0});
    SetState(r);
    R(r)->unseenLogicState = c.unseen;
    Call(&vel_OLReplica_ApplyBaseState, r, c.with_logic);
    EXPECT_EQ(Load<uint16_t>(g.state_block + 2), 9) << "the low half of word A";
    EXPECT_EQ(Load<uint32_t>(g.state_block + 12), 0u);
    EXPECT_EQ(Load<uint16_t>(g.state_block), c.current_written ? 5 : 2);
    EXPECT_EQ(Load<uint32_t>(g.state_block + 8), c.current_written ? 0u : 0x55u);
    ASSERT_EQ(rec_.To(kNotify).size(), 1u);
    EXPECT_EQ(rec_.To(kNotify)[0].r[0], g.instance);
    ASSERT_EQ(rec_.To(kPush).size(), 1u);
    EXPECT_EQ(rec_.To(kPop).size(), 1u) << "the previous instance comes back";
  }
}

TEST_F(ReplicaApply, OwnerChangesBetweenRemotePlayersOnly) {
  const uint32_t player = Alloc(64);
  Store<uint8_t>(player + 12, 5);
  Mgr()->client.localPlayer = player;
  struct Case {
    uint32_t controller, owner;
    bool runs;
  };
  for (const Case c : {Case{3, 4, true}, Case{5, 4, false}, Case{3, 5, false}, Case{4, 4, false}}) {
    rec_.calls.clear();
    const GameObject g = NewObject(false, false);
    const uint32_t r = Bound(g, {0, 0, 0, 0, 0, 1});
    R(r)->controller = c.controller;
    R(r)->state.owner = c.owner;
    Call(&vel_OLReplica_ApplyBaseState, r, 1u);
    const auto calls = rec_.To(kController);
    ASSERT_EQ(calls.size(), c.runs ? 1u : 0u) << c.controller << "->" << c.owner;
    if (c.runs) EXPECT_EQ(calls[0].r[1], c.owner);
  }
}

TEST_F(ReplicaApply, StepCommitsChangesNotesStatesAndSendsTheStepEvent) {
  EventRecorder events(12);
  const GameObject g = NewObject(true, false);
  const uint32_t r = Bound(g, {1, 1, 1, 1, 1, 1});
  Store<uint16_t>(g.state_block, 7);
  Store<uint16_t>(g.state_block + 2, 9);
  const uint32_t command = Alloc(28);
  Store<uint32_t>(command + 16, 0xDA7A);
  Call(&vel_OLReplica_StepLogic, r, 0u, command);
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].event, 55u);
  EXPECT_EQ(events.events[0].bytes[0], 1) << "flag 0";
  EXPECT_EQ(BeWord(events.events[0].bytes, 4), 0x77u);
  EXPECT_EQ(BeWord(events.events[0].bytes, 8), 9u);
  EXPECT_EQ(Load<uint16_t>(g.state_block), 9) << "committed";
  EXPECT_EQ(events.events[1].event, 41u);
  EXPECT_EQ(BeWord(events.events[1].bytes, 0), FloatWord(0.0625f));
  EXPECT_EQ(events.events[1].bytes[4], 1);
  EXPECT_EQ(BeWord(events.events[1].bytes, 8), 0xDA7Au);
  EXPECT_EQ(uint32_t(R(r)->pendingCount), 1u) << "a state equal to the last entry is noted once";
  EXPECT_EQ(Load<uint8_t>(R(r)->pendingList), 9);

  // Twenty distinct states fill the list; the 21st is dropped.
  events.answer = [this](const RecordedEvent& e) {
    if (e.event == 41) Store<uint16_t>(g_apply_block + 2, uint16_t(Load<uint16_t>(g_apply_block + 2) + 1));
  };
  for (int i = 0; i < 30; ++i) Call(&vel_OLReplica_StepLogic, r, 1u, 0u);
  EXPECT_EQ(uint32_t(R(r)->pendingCount), 20u);
  // Host replicas note nothing.
  const uint32_t host = Bound(g, {1, 1, 1, 1, 1, 1}, true);
  Call(&vel_OLReplica_StepLogic, host, 1u, 0u);
  EXPECT_EQ(uint32_t(R(host)->pendingCount), 0u);
}

TEST_F(ReplicaApply, MarkUpdatedComparesWordAWithThePendingList) {
  struct Case {
    std::vector<uint8_t> pending;
    uint32_t word;
    uint8_t unseen;
  };
  for (const Case& c : {Case{{}, 3, 1}, Case{{1, 3}, 3, 0}, Case{{1, 2}, 3, 1}, Case{{3}, 0x103, 1}}) {
    const GameObject g = NewObject(false, false);
    const uint32_t r = Bound(g, {0, 0, 0, 0, 0, 0});
    for (size_t i = 0; i < c.pending.size(); ++i) Store<uint8_t>(R(r)->pendingList + uint32_t(i), c.pending[i]);
    R(r)->pendingCount = uint32_t(c.pending.size());
    R(r)->state.logicStateA = c.word;
    Call(&vel_OLReplica_MarkUpdated, r);
    EXPECT_EQ(R(r)->updated, 1);
    EXPECT_EQ(R(r)->unseenLogicState, c.unseen) << c.word;
    EXPECT_EQ(uint32_t(R(r)->pendingCount), 0u);
  }
}

TEST_F(ReplicaApply, FinishStepSnapsStepsAndAdvancesPhysics) {
  EventRecorder events(12);
  const GameObject g = NewObject(true, true);
  const uint32_t r = Bound(g, {0, 0, 0, 0, 0, 0});
  R(r)->unseenLogicState = 1;
  Call(&vel_OLReplica_FinishStep, r, 0u, 0u);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].event, 41u);
  EXPECT_EQ(events.events[0].bytes[4], 0) << "the unseen state sets the step's flag";
  const auto updates = rec_.To(kUpdateSingle);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].r[0], g.physics + 776);
}

TEST_F(ReplicaApply, InterpolationBlendsSendsEventFortyAndApplies) {
  EventRecorder events(8);
  const GameObject g = NewObject(true, false);
  const uint32_t r = Bound(g, {1, 0, 0, 0, 0, 0});
  const uint32_t other = Bound(g, {1, 0, 0, 0, 0, 0});
  R(other)->state.position[0] = 8.0f;
  for (float t : {0.0f, -1.0f}) {
    Call(&vel_OLReplica_Interpolate, r, other + 8, t);
    EXPECT_TRUE(events.events.empty()) << t;
  }
  Store<uint32_t>(g.object + 12, 4);
  Call(&vel_OLReplica_Interpolate, r, other + 8, 0.5f);
  EXPECT_TRUE(events.events.empty()) << "flag 0x04";
  Store<uint32_t>(g.object + 12, 1);
  Call(&vel_OLReplica_Interpolate, r, other + 8, 0.25f);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].event, 40u);
  EXPECT_EQ(BeWord(events.events[0].bytes, 0), uint32_t(R(other)->fieldStorage));
  EXPECT_EQ(BeWord(events.events[0].bytes, 4), FloatWord(0.25f));
  EXPECT_EQ(float(R(r)->state.position[0]), 2.0f);
  EXPECT_EQ(Load<float>(g.object + 96 + 48), 2.0f);
}

}  // namespace
}  // namespace tavel::test
