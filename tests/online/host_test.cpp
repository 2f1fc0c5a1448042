// Hosting: start and stop around the replication server (reached by name,
// doubles here), the per-frame step (capture of uncontrolled replicas, one
// history sample per frame at the tick, the index wrap), admission with the
// 255-player limit, a player joining (event 44, avatar replica, message 99)
// and leaving (event 45), and the changed-field mask.
#include <string>

#include "../support/event_recorder.h"
#include "netsdk/kit_sockets.h"
#include "session_fixture.h"

namespace tavel::test {
namespace {

std::vector<std::string> g_host_calls;
std::vector<uint32_t> g_host_args;
uint32_t g_host_server_table = 0;

template <const char* Name>
void HostRecord(PPCContext& ctx, uint8_t*) {
  g_host_calls.push_back(Name);
  g_host_args.push_back(ctx.r4.u32);
  ctx.r3.u64 = 0x5300u;
}
constexpr char kStore[] = "store", kAdd[] = "addListener", kRemove[] = "removeListener", kStart[] = "start",
               kTick[] = "tick", kHandler[] = "handler", kStep[] = "step", kManager[] = "manager",
               kManagerAdd[] = "managerAdd", kManagerRemove[] = "managerRemove", kDtor[] = "serverDtor";
// The server's constructor gives it a class table whose destructor records.
void HostServerConstruct(PPCContext& ctx, uint8_t* base) {
  g_host_calls.push_back("construct");
  kiln::memory::Store<uint32_t>(base, ctx.r3.u32, g_host_server_table);
}
void HostSetControlled(PPCContext& ctx, uint8_t* base) {
  const uint32_t player = ctx.r4.u32, replica = ctx.r5.u32;
  g_host_calls.push_back("setControlled");
  g_host_args.push_back(replica);
  vel::guest::Call(&NetSdkPlayer_setControlledReplica, ctx, base, player, replica);
  vel::netsdk::ReleaseRef(ctx, base, player);
  vel::netsdk::ReleaseRef(ctx, base, replica);
}

class Hosting : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UsePeerFields();
    vel::netsdk::sockets::SetLoopbackOnly(true);
    g_host_calls.clear();
    g_host_args.clear();
    Store<float>(0x82067AE8u, 0.1f);
    g_host_server_table = Alloc(16);
    kiln::runtime::AssignSyntheticAddress("host test server destructor", &HostRecord<kDtor>);
    Store<uint32_t>(g_host_server_table, kiln::runtime::GuestAddressOfName("host test server destructor"));
    DoubleByName("NetSdkNetImpl_getConnectionStore", &HostRecord<kStore>);
    DoubleByName("NetSdkConnectionStore_addListener", &HostRecord<kAdd>);
    DoubleByName("NetSdkConnectionStore_removeListener", &HostRecord<kRemove>);
    DoubleByName("NetSdkServer_Construct", &HostServerConstruct);
    DoubleByName("NetSdkServer_start", &HostRecord<kStart>);
    DoubleByName("NetSdkServer_setTickInterval", &HostRecord<kTick>);
    DoubleByName("NetSdkServer_setHandler", &HostRecord<kHandler>);
    DoubleByName("NetSdkServer_step", &HostRecord<kStep>);
    DoubleByName("NetSdkServer_getReplicaManager", &HostRecord<kManager>);
    DoubleByName("NetSdkServerReplicaManager_add", &HostRecord<kManagerAdd>);
    DoubleByName("NetSdkServerReplicaManager_remove", &HostRecord<kManagerRemove>);
    DoubleByName("NetSdkServer_setControlledReplica", &HostSetControlled);
  }
  void TearDown() override {
    vel::netsdk::sockets::SetLoopbackOnly(false);
    SessionTest::TearDown();
  }
  // A kit player joining through the server (one reference handed over).
  uint32_t Joining(uint8_t id) {
    OLNetPlayerList scratch{};
    const uint32_t p = NewPlayer(id, scratch);
    Store<uint32_t>(p + 4, 1);
    return p;
  }
};

TEST_F(Hosting, StartAndStop) {
  const uint32_t info = Alloc(48);
  Store<uint32_t>(info + 4, 1);
  const uint32_t ref = Alloc(4);
  // A client runs: nothing starts, the reference is released.
  Store<uint8_t>(0x8249B3C4u, 1);
  Store<uint32_t>(info + 4, 2);
  Store<uint32_t>(ref, info);
  Call(&vel_OLNetHost_Start, kHost, ref);
  EXPECT_EQ(Host().hosting, 0);
  EXPECT_EQ(Load<uint32_t>(info + 4), 1u);
  EXPECT_TRUE(g_host_calls.empty());
  Store<uint8_t>(0x8249B3C4u, 0);

  Store<uint32_t>(info + 4, 2);
  Store<uint32_t>(ref, info);
  Call(&vel_OLNetHost_Start, kHost, ref);
  EXPECT_EQ(Host().hosting, 1);
  EXPECT_NE(uint32_t(Host().server), 0u);
  EXPECT_NE(uint32_t(Host().discoveryServer), 0u);
  EXPECT_EQ(g_host_calls,
            (std::vector<std::string>{"store", "addListener", "construct", "start", "tick", "handler"}));
  EXPECT_EQ(g_host_args[1], kHost + 4) << "the listener interface";
  EXPECT_EQ(g_host_args[4], kHost) << "the host object is the server's handler";
  // The server and the discovery server hold one reference each; the caller's is released.
  EXPECT_EQ(Load<uint32_t>(info + 4), 3u);
  // Starting again does nothing.
  Store<uint32_t>(ref, info);
  Store<uint32_t>(info + 4, 4);
  Call(&vel_OLNetHost_Start, kHost, ref);
  EXPECT_EQ(g_host_calls.size(), 6u);

  NewPlayer(1, Host().peers);
  g_host_calls.clear();
  Call(&vel_OLNetHost_Stop, kHost);
  EXPECT_EQ(g_host_calls, (std::vector<std::string>{"serverDtor", "store", "removeListener"}));
  EXPECT_EQ(Host().hosting, 0);
  EXPECT_EQ(uint32_t(Host().server), 0u);
  EXPECT_EQ(uint32_t(Host().discoveryServer), 0u);
  EXPECT_EQ(uint32_t(Host().peers.count), 0u);
}

TEST_F(Hosting, StepCapturesUncontrolledReplicasAndSamplesOncePerTick) {
  const uint32_t server = Alloc(sizeof(NetSdkServer));
  Host().server = server;
  Host().hosting = 1;
  const uint32_t table = Register(1, {1, 0, 0, 0, 0, 0}, {}, 1u);
  uint32_t reps[2];
  for (uint32_t i = 0; i < 2; ++i) {
    reps[i] = NewReplica(true);
    R(reps[i])->fieldTable = table;
    R(reps[i])->boundObject = NewObject(false, false).object;
    Store<float>(R(reps[i])->boundObject + 96 + 48, 5.0f + float(i));
    R(reps[i])->history = Alloc(20 * 76);
    Call<uint32_t>(&NetSdkIdMap_insert, server + 8, i + 1, reps[i]);
    Store<uint32_t>(reps[i] + 4, 1);  // the table's reference
  }
  R(reps[1])->controller = 3;
  R(reps[0])->nextSample = 19;
  Call(&vel_OLNetHost_Update, kHost, 0.05f);
  EXPECT_EQ(float(R(reps[0])->state.position[0]), 5.0f) << "captured";
  EXPECT_EQ(float(R(reps[1])->state.position[0]), 0.0f) << "a controlled replica is not captured";
  EXPECT_EQ(uint32_t(R(reps[0])->nextSample), 19u) << "no tick yet";
  Call(&vel_OLNetHost_Update, kHost, 0.35f);  // several intervals: one sample
  EXPECT_EQ(uint32_t(R(reps[0])->nextSample), 0u) << "the index wraps from 19 to 0";
  EXPECT_EQ(uint32_t(R(reps[1])->nextSample), 1u);
  EXPECT_FLOAT_EQ(Load<float>(R(reps[0])->history + 19 * 76 + 72), 0.4f) << "stamped with the server clock";
  EXPECT_FLOAT_EQ(float(Host().tickAccumulator), 0.0f);
  EXPECT_FLOAT_EQ(float(Host().time), 0.4f);
  EXPECT_EQ(std::count(g_host_calls.begin(), g_host_calls.end(), "step"), 2);
  for (uint32_t r : reps) EXPECT_EQ(Load<uint32_t>(r + 4), 1u) << "visit references given back";
}

TEST_F(Hosting, AdmissionRefusesAPlayerWhileTheListIsFull) {
  EventRecorder events(4);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetHost_AcceptPlayer, kHost, 0u, Joining(1)), 0u) << "no host listener";
  Host().listener = 0x5000u;
  events.answer = [&](const RecordedEvent& e) { Store<uint8_t>(e.record, 0); };
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetHost_AcceptPlayer, kHost, 0u, Joining(1)), 0u);
  events.answer = nullptr;
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetHost_AcceptPlayer, kHost, 0u, Joining(1)), 1u);
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[1].event, 42u);
  EXPECT_EQ(events.events[1].bytes[0], 1) << "preset to admit";

  // 254, 255 and 256 players.
  Host().server = Alloc(sizeof(NetSdkServer));
  for (uint32_t i = 0; i < 254; ++i) Host().peers.peers[i] = Joining(uint8_t(i + 1));
  Host().peers.count = 254;
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetHost_AcceptPlayer, kHost, 0u, Joining(255)), 1u);
  Call(&vel_OLNetHost_OnPlayerJoined, kHost, 0u, Joining(255));
  EXPECT_EQ(uint32_t(Host().peers.count), 255u);
  const size_t before = events.events.size();
  const float tick = Host().tickAccumulator;
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetHost_AcceptPlayer, kHost, 0u, Joining(9)), 0u);
  Call(&vel_OLNetHost_OnPlayerJoined, kHost, 0u, Joining(9));
  EXPECT_EQ(events.events.size(), before) << "no event 42 or 44 for a 256th player";
  EXPECT_EQ(uint32_t(Host().peers.count), 255u);
  EXPECT_EQ(float(Host().tickAccumulator), tick) << "the word after the list is untouched";
}

TEST_F(Hosting, JoinMakesTheAvatarAndLeaveRemovesIt) {
  Host().server = Alloc(sizeof(NetSdkServer));
  Host().listener = 0x5000u;
  Register(2, {1, 1, 1, 0, 0, 0}, {});
  EventRecorder events(12);
  events.answer = [&](const RecordedEvent& e) {
    if (e.event == 44) Store<uint32_t>(e.record + 8, 2);
  };
  const uint32_t p = Joining(7);
  Call(&vel_OLNetHost_OnPlayerJoined, kHost, 0u, p);
  ASSERT_EQ(uint32_t(Host().peers.count), 1u);
  EXPECT_EQ(uint32_t(Host().peers.peers[0]), p);
  ASSERT_GE(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].event, 44u);
  EXPECT_EQ(events.events[0].bytes[3], 7);
  const uint32_t avatar = Load<uint32_t>(p + 8);
  ASSERT_NE(avatar, 0u) << "the player controls its avatar";
  EXPECT_EQ(R(avatar)->hostAuthority, 1);
  EXPECT_EQ(uint32_t(R(avatar)->fieldTableIndex), 2u);
  EXPECT_EQ(uint32_t(R(avatar)->controller), 7u);
  for (const auto& e : events.events) EXPECT_NE(e.event, 49u) << "control is given without event 49";
  EXPECT_NE(std::find(g_host_calls.begin(), g_host_calls.end(), "managerAdd"), g_host_calls.end());
  const auto sent = Sent(Connection(p));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 99u);
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0, 0, 0, 7}));
  EXPECT_EQ(Load<uint32_t>(p + 4), 1u) << "the list's reference; the handed one is released";

  g_host_calls.clear();
  g_host_args.clear();
  vel::netsdk::AddRef(base(), p);
  Call(&vel_OLNetHost_OnPlayerLeft, kHost, 0u, p);
  EXPECT_EQ(events.events.back().event, 45u);
  EXPECT_EQ(g_host_calls, (std::vector<std::string>{"manager", "managerRemove"}));
  EXPECT_EQ(g_host_args[1], avatar);
  EXPECT_EQ(uint32_t(Host().peers.count), 0u);
}

TEST_F(Hosting, ChangedFieldMask) {
  const uint32_t server = Alloc(sizeof(NetSdkServer));
  const uint32_t r = NewReplica(true);
  Call<uint32_t>(&NetSdkIdMap_insert, server + 8, 5u, r);
  Host().server = server;
  Call(&vel_OLNetHost_MarkReplicaChanged, kHost, 5u, 0x4u);
  EXPECT_EQ(uint32_t(R(r)->kit.changedMask), 0u) << "not hosting";
  Host().hosting = 1;
  Call(&vel_OLNetHost_MarkReplicaChanged, kHost, 5u, 0x4u);
  Call(&vel_OLNetHost_MarkReplicaChanged, kHost, 5u, 0x80000000u);
  Call(&vel_OLNetHost_MarkReplicaChanged, kHost, 6u, 0x1u);
  EXPECT_EQ(uint32_t(R(r)->kit.changedMask), 0x80000004u);
}

}  // namespace
}  // namespace tavel::test
