// Controlled replicas driven by user commands: the host's replay (counts 1
// and 3, flag set and clear), the client's run, the client's predicted step
// with the logic-input arrays saved and put back, and the marks on every
// controlled replica's body.
#include <cstring>
#include <vector>

#include "../support/call_recorder.h"
#include "../support/event_recorder.h"
#include "base/record.h"
#include "base/thread_data.h"
#include "online/user_command.h"
#include "replica_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kStepsAddFlags = 0x821CF898u, kStepsRemoveFlags = 0x821CF8F0u;
constexpr uint32_t kStepsBodyFlags = 304, kStepsBodyPhysics = 776;
constexpr uint32_t kNetworkStepEvent = 41;

// Value 0 of the logic-input array at each physics step.
std::vector<float> g_steps_inputs;
uint32_t g_steps_values = 0;
void StepsPhysicsDouble(PPCContext&, uint8_t* base) {
  g_steps_inputs.push_back(kiln::memory::Load<float>(base, g_steps_values));
}
void StepsNotPendingDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0; }
void StepsRequestedDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 3; }

class CommandSteps : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    g_recorder = &rec_;
    g_steps_inputs.clear();
    Double(kStepsAddFlags, &RecordRoutine<kStepsAddFlags>);
    Double(kStepsRemoveFlags, &RecordRoutine<kStepsRemoveFlags>);
    DoubleByName("vel_PSObject_UpdateSingle", &StepsPhysicsDouble);
    DoubleByName("vel_GLLogicInstance_IsStateChangePending", &StepsNotPendingDouble);
    DoubleByName("vel_GLLogicInstance_GetRequestedState", &StepsRequestedDouble);
    UseFloatCommandTable();
    // Logic-input arrays of four entries.
    g_steps_values = Alloc(16);
    companion_ = Alloc(16);
    for (uint32_t i = 0; i < 4; ++i) {
      Store<float>(g_steps_values + 4 * i, -1.0f - float(i));
      Store<float>(companion_ + 4 * i, -10.0f - float(i));
    }
    Store<uint32_t>(vel::online::kLogicInputValues, g_steps_values);
    Store<uint32_t>(vel::online::kLogicInputCompanion, companion_);
    Store<uint32_t>(vel::online::kLogicInputCount, 4u);
    Store<uint32_t>(GiveScratchStack() + 24, 32u);
  }
  void TearDown() override {
    g_recorder = nullptr;
    ReplicaTest::TearDown();
  }
  OLNetUserCommand* Cmd(uint32_t c) { return reinterpret_cast<OLNetUserCommand*>(base() + c); }
  // A command whose input values are (v, v + 0.5), extra word v * 100.
  uint32_t Command(float v, uint32_t count) {
    const uint32_t c = Call<uint32_t>(&NetSdk_Allocate, 28u);
    Call(&vel_OLNetUserCommand_Construct, c);
    Store<float>(Cmd(c)->inputValues, v);
    Store<float>(Cmd(c)->inputValues + 4, v + 0.5f);
    Store<uint32_t>(Cmd(c)->extraData, uint32_t(v * 100));
    Cmd(c)->tickCount = count;
    return c;
  }
  // A replica bound to an object with a logic instance and a body, as the
  // controlled replica of a host player (host) or in the replication
  // client's table (client).
  uint32_t Controlled(bool host) {
    const uint32_t table = Register(1, {1, 1, 1, 0, 0, 0}, {});
    const uint32_t r = NewReplica(host);
    R(r)->fieldTable = table;
    obj_ = NewObject(true, true);
    R(r)->boundObject = obj_.object;
    if (host) {
      const uint32_t player = Alloc(64);
      Call(&NetSdkPlayer_Construct, player);
      Call(&NetSdkPlayer_setControlledReplica, player, r);
      Mgr()->host.peers.peers[0] = player;
      Mgr()->host.peers.count = 1;
    } else {
      const uint32_t client = Alloc(128);
      Mgr()->client.client = client;
      Call<uint32_t>(&NetSdkIdMap_insert, client + 12, 5u, r);
    }
    return r;
  }
  // (extra data block of the command, flag byte) of each network step.
  std::vector<std::pair<uint32_t, uint8_t>> Steps(const EventRecorder& events) {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (const auto& e : events.events) {
      if (e.event != kNetworkStepEvent) continue;
      uint32_t word;
      std::memcpy(&word, e.bytes.data() + 8, 4);
      out.push_back({__builtin_bswap32(word), e.bytes[4]});
    }
    return out;
  }
  void ExpectMarked() {
    EXPECT_EQ(Load<uint32_t>(obj_.physics + kStepsBodyFlags) & 0x08000000u, 0x08000000u);
    ASSERT_FALSE(rec_.calls.empty());
    const RecordedCall& first = rec_.calls.front();
    const RecordedCall& last = rec_.calls.back();
    EXPECT_EQ(first.target, kStepsRemoveFlags);
    EXPECT_EQ(last.target, kStepsAddFlags);
    for (const RecordedCall* c : {&first, &last}) {
      EXPECT_EQ(c->r[0], obj_.physics + kStepsBodyPhysics);
      EXPECT_EQ(c->r[1], 0x20000000u);
    }
  }

  CallRecorder rec_;
  GameObject obj_;
  uint32_t companion_ = 0;
};

TEST_F(CommandSteps, HostCountOneRunsTheFinalStepAndCaptures) {
  EventRecorder events(12);
  const uint32_t r = Controlled(true);
  const uint32_t c = Command(2.0f, 1);
  Store<float>(obj_.physics + 928 + 48, 7.0f);
  Call(&vel_OLReplica_RunCommands, r + 8, c, 1u);

  EXPECT_EQ(Steps(events), (std::vector<std::pair<uint32_t, uint8_t>>{{Cmd(c)->extraData, 0}}));
  EXPECT_EQ(g_steps_inputs, std::vector<float>{2.0f});
  // The replica's own command was made and took the command's values; the
  // command got a copy of it as its starting state.
  const uint32_t own = R(r)->ownedObject;
  ASSERT_NE(own, 0u);
  EXPECT_EQ(Load<float>(Cmd(own)->inputValues + 4), 2.5f);
  EXPECT_EQ(Load<uint32_t>(Cmd(own)->extraData), 200u);
  EXPECT_NE(uint32_t(Cmd(c)->previous), 0u);
  EXPECT_EQ(float(R(r)->state.position[0]), 7.0f) << "captured after the step";
  ExpectMarked();
  EXPECT_EQ(rec_.calls.size(), 2u);
}

TEST_F(CommandSteps, HostCountThreeReplaysFromTheStartingState) {
  for (const bool flag : {false, true}) {
    EventRecorder events(12);
    g_steps_inputs.clear();
    rec_.calls.clear();
    const uint32_t r = Controlled(true);
    const uint32_t c = Command(2.0f, 3);
    uint32_t start;
    if (flag) {
      // The replica's own command from an earlier run is the starting state.
      start = Command(1.0f, 0);
      R(r)->ownedObject = start;
    } else {
      start = Command(1.0f, 0);
      Cmd(c)->previous = start;
    }
    Call(&vel_OLReplica_RunCommands, r + 8, c, uint32_t(flag));
    const uint32_t start_data = Cmd(start)->extraData;
    const uint8_t replay_byte = flag ? 0 : 1;
    EXPECT_EQ(Steps(events), (std::vector<std::pair<uint32_t, uint8_t>>{
                                 {start_data, replay_byte}, {start_data, replay_byte}, {Cmd(c)->extraData, replay_byte}}))
        << flag;
    EXPECT_EQ(g_steps_inputs, (std::vector<float>{1.0f, 1.0f, 2.0f})) << flag;
    ExpectMarked();
  }
}

TEST_F(CommandSteps, ClientWithTheFlagReplaysNothing) {
  EventRecorder events(12);
  const uint32_t r = Controlled(false);
  R(r)->updated = 1;
  const uint32_t c = Command(2.0f, 3);
  Cmd(c)->previous = Command(1.0f, 0);
  Call(&vel_OLReplica_RunCommands, r + 8, c, 1u);
  EXPECT_EQ(Steps(events), (std::vector<std::pair<uint32_t, uint8_t>>{{Cmd(c)->extraData, 0}}));
  EXPECT_EQ(uint32_t(R(r)->ownedObject), 0u);
  EXPECT_EQ(float(R(r)->state.position[0]), 0.0f) << "a client captures nothing";
  ExpectMarked();
}

TEST_F(CommandSteps, NoObjectOrNoLogicInstanceRunsNothing) {
  EventRecorder events(12);
  const uint32_t r = Controlled(true);
  Store<uint32_t>(obj_.object + 20, 0);
  Call(&vel_OLReplica_RunCommands, r + 8, Command(2.0f, 3), 1u);
  R(r)->boundObject = 0;
  Call(&vel_OLReplica_RunCommands, r + 8, Command(2.0f, 3), 0u);
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(CommandSteps, ClientStepPutsTheInputArraysBackAfterAStep) {
  EventRecorder events(12);
  const uint32_t r = Controlled(false);
  const auto values = std::vector<uint8_t>(base() + g_steps_values, base() + g_steps_values + 16);
  const auto companion = std::vector<uint8_t>(base() + companion_, base() + companion_ + 16);
  auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
  const uint32_t c = Command(2.0f, 1);
  Call(&vel_OLReplica_ClientStep, r, c);
  EXPECT_EQ(Steps(events), (std::vector<std::pair<uint32_t, uint8_t>>{{Cmd(c)->extraData, 0}}));
  EXPECT_EQ(g_steps_inputs, std::vector<float>{2.0f}) << "the step saw the command's values";
  EXPECT_EQ(std::vector<uint8_t>(base() + g_steps_values, base() + g_steps_values + 16), values);
  EXPECT_EQ(std::vector<uint8_t>(base() + companion_, base() + companion_ + 16), companion);
  EXPECT_EQ(uint32_t(t->scratchUsed), 32u);
  ExpectMarked();
}

TEST_F(CommandSteps, ClientStepOfAFlaggedObjectLeavesTheCommandsValues) {
  for (const uint32_t object_flag : {0x02u, 0x04u}) {
    EventRecorder events(12);
    rec_.calls.clear();
    const uint32_t r = Controlled(false);
    Store<uint32_t>(obj_.object + 12, object_flag);
    auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
    Call(&vel_OLReplica_ClientStep, r, Command(2.0f, 1));
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(rec_.calls.empty());
    EXPECT_EQ(Load<float>(g_steps_values), 2.0f);
    EXPECT_EQ(Load<float>(g_steps_values + 4), 2.5f);
    EXPECT_EQ(Load<float>(companion_ + 4), 2.5f);
    EXPECT_EQ(Load<float>(g_steps_values + 8), -3.0f) << "entries without a command value are untouched";
    EXPECT_EQ(uint32_t(t->scratchUsed), 32u);
  }
}

TEST_F(CommandSteps, MarksWalkEveryControlledReplicaWithABody) {
  // Client: every replica of the replication client's table; one without a
  // body and one without an object are skipped.
  const uint32_t r = Controlled(false);
  const uint32_t no_body = NewReplica(false);
  R(no_body)->boundObject = NewObject(true, false).object;
  const uint32_t no_object = NewReplica(false);
  Call<uint32_t>(&NetSdkIdMap_insert, uint32_t(Mgr()->client.client) + 12, 2u, no_body);
  Call<uint32_t>(&NetSdkIdMap_insert, uint32_t(Mgr()->client.client) + 12, 9u, no_object);
  Store<uint32_t>(obj_.physics + kStepsBodyFlags, 0x1u);
  Call(&vel_OLNetMgr_SetControlledPhysicsFlag, r);
  EXPECT_EQ(Load<uint32_t>(obj_.physics + kStepsBodyFlags), 0x08000001u);
  Call(&vel_OLNetMgr_ClearControlledPhysicsFlag, r);
  EXPECT_EQ(Load<uint32_t>(obj_.physics + kStepsBodyFlags), 0x1u);
  ASSERT_EQ(rec_.calls.size(), 2u);
  EXPECT_EQ(rec_.calls[0].target, kStepsAddFlags);
  EXPECT_EQ(rec_.calls[1].target, kStepsRemoveFlags);

  // Host: the players' controlled replicas; a player without one is skipped
  // and the references taken are given back.
  rec_.calls.clear();
  const uint32_t h = Controlled(true);
  const uint32_t idle = Alloc(64);
  Call(&NetSdkPlayer_Construct, idle);
  Mgr()->host.peers.peers[1] = idle;
  Mgr()->host.peers.peers[2] = 0;
  Mgr()->host.peers.count = 3;
  const uint32_t refs = R(h)->kit.refCount;
  Call(&vel_OLNetMgr_SetControlledPhysicsFlag, h);
  EXPECT_EQ(Load<uint32_t>(obj_.physics + kStepsBodyFlags), 0x08000000u);
  EXPECT_EQ(uint32_t(R(h)->kit.refCount), refs);
  ASSERT_EQ(rec_.calls.size(), 1u);
  EXPECT_EQ(rec_.calls[0].r[0], obj_.physics + kStepsBodyPhysics);
}

}  // namespace
}  // namespace tavel::test
