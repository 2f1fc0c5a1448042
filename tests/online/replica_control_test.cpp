// Replica control: the client's view of a replica's controller (event 49
// values 0, 1, 4 and the player-driven flag the handler chooses), the host's
// change with its physics marks (values 2 and 3), and the host moving a
// player's control to another replica.
#include <vector>

#include "../support/call_recorder.h"
#include "../support/event_recorder.h"
#include "online/player.h"
#include "replica_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kCtlAddFlags = 0x821CF898u, kCtlRemoveFlags = 0x821CF8F0u;
constexpr uint32_t kPlayerDriven = 0x800u;

uint32_t g_ctl_replicas = 0;
std::vector<std::pair<uint32_t, uint32_t>> g_ctl_told;  // (player, replica) given to the server
void CtlGetReplicasDouble(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = g_ctl_replicas; }
void CtlSetControlledDouble(PPCContext& ctx, uint8_t* base) {
  const uint32_t player = ctx.r4.u32, replica = ctx.r5.u32;
  g_ctl_told.push_back({player, replica});
  vel::guest::Call(&NetSdkPlayer_setControlledReplica, ctx, base, player, replica);
  vel::netsdk::ReleaseRef(ctx, base, player);
  vel::netsdk::ReleaseRef(ctx, base, replica);
}

class ReplicaControl : public ReplicaTest {
 protected:
  void SetUp() override {
    ReplicaTest::SetUp();
    g_recorder = &rec_;
    g_ctl_told.clear();
    g_ctl_replicas = 0;
    Double(kCtlAddFlags, &RecordRoutine<kCtlAddFlags>);
    Double(kCtlRemoveFlags, &RecordRoutine<kCtlRemoveFlags>);
    DoubleByName("NetSdkServer_getReplicas", &CtlGetReplicasDouble);
    DoubleByName("NetSdkServer_setControlledReplica", &CtlSetControlledDouble);
  }
  void TearDown() override {
    g_recorder = nullptr;
    ReplicaTest::TearDown();
  }
  uint32_t Player(uint32_t id, OLNetPlayerList& list) {
    const uint32_t p = Alloc(64);
    Call(&NetSdkPlayer_Construct, p);
    Store<uint32_t>(p + 4, 1);  // the list's reference
    Store<uint8_t>(p + 12, uint8_t(id));
    list.peers[list.count] = p;
    list.count = list.count + 1;
    return p;
  }
  struct Bound {
    uint32_t replica;
    GameObject g;
  };
  Bound NewBound(bool host) {
    Bound b{NewReplica(host), NewObject(true, true)};
    R(b.replica)->boundObject = b.g.object;
    Store<uint32_t>(b.replica + 4, 1);  // the table's reference
    return b;
  }
  uint32_t Controlled(uint32_t player) { return Load<uint32_t>(player + 8); }
  std::vector<std::pair<uint32_t, uint32_t>> Events49(const EventRecorder& e) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& ev : e.events)
      if (ev.event == 49) out.push_back({ev.receiver, uint32_t(ev.bytes[0]) << 24 | ev.bytes[1] << 16 | ev.bytes[2] << 8 | ev.bytes[3]});
    return out;
  }

  CallRecorder rec_;
};

TEST_F(ReplicaControl, ClientTellsTheObjectWhoControlsIt) {
  struct Case {
    const char* what;
    uint32_t old_id, new_id;
    int32_t event;      // -1: none
    int32_t answer;     // -1: the handler leaves the value
    uint32_t flag_before, flag_after;
  };
  const Case cases[] = {
      {"the local player gains it", 0, 7, 0, -1, 0, kPlayerDriven},
      {"another player gains it", 0, 8, 4, -1, kPlayerDriven, 0},
      {"the handler rewrites 4 to 0", 0, 8, 4, 0, 0, kPlayerDriven},
      {"control is lost", 7, 0, 1, -1, kPlayerDriven, 0},
      {"one player to another: no event, flag kept", 7, 8, -1, -1, kPlayerDriven, kPlayerDriven},
  };
  for (const Case& c : cases) {
    std::memset(&Mgr()->client, 0, sizeof(OLNetClient));
    const uint32_t p7 = Player(7, Mgr()->client.peers), p8 = Player(8, Mgr()->client.peers);
    Mgr()->client.localPlayer = p7;
    const Bound b = NewBound(false);
    R(b.replica)->controller = c.old_id;
    if (c.old_id == 7) Call(&NetSdkPlayer_setControlledReplica, p7, b.replica);
    Store<uint32_t>(b.g.instance + 124, c.flag_before | 0x1u);
    EventRecorder events(4);
    if (c.answer >= 0) events.answer = [&](const RecordedEvent& e) { Store<uint32_t>(e.record, uint32_t(c.answer)); };
    Call(&vel_OLReplica_ApplyController, b.replica, c.new_id);

    const auto got = Events49(events);
    if (c.event < 0) {
      EXPECT_TRUE(got.empty()) << c.what;
    } else {
      EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{b.g.instance, uint32_t(c.event)}})) << c.what;
    }
    EXPECT_EQ(Load<uint32_t>(b.g.instance + 124), c.flag_after | 0x1u) << c.what;
    EXPECT_EQ(uint32_t(R(b.replica)->controller), c.new_id) << c.what;
    EXPECT_EQ(Controlled(p7), c.new_id == 7 ? b.replica : 0u) << c.what;
    EXPECT_EQ(Controlled(p8), c.new_id == 8 ? b.replica : 0u) << c.what;
    EXPECT_EQ(Load<uint32_t>(b.replica + 4), c.new_id != 0 ? 2u : 1u) << c.what << ": one reference per controlling peer";
  }
}

TEST_F(ReplicaControl, ClientWithoutPeersOrObjectStillStoresTheController) {
  const uint32_t r = NewReplica(false);
  EventRecorder events(4);
  Call(&vel_OLReplica_ApplyController, r, 9u);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(uint32_t(R(r)->controller), 9u);
}

TEST_F(ReplicaControl, HostMarksTheBodyAndNotifiesOnlyWhenAsked) {
  const Bound b = NewBound(true);
  EventRecorder events(4);
  Call(&vel_OLReplica_SetController, b.replica, 5u, 1u);
  EXPECT_EQ(Events49(events), (std::vector<std::pair<uint32_t, uint32_t>>{{b.g.instance, 3u}}));
  EXPECT_EQ(Load<uint32_t>(b.g.physics + 304), 0x08000000u);
  EXPECT_EQ(Load<uint32_t>(b.g.instance + 124), kPlayerDriven);
  ASSERT_EQ(rec_.calls.size(), 1u);
  EXPECT_EQ(rec_.calls[0].target, kCtlAddFlags);
  EXPECT_EQ(rec_.calls[0].r[0], b.g.physics + 776);
  EXPECT_EQ(rec_.calls[0].r[1], 0x20000000u);

  // Another controller: nothing changes but the id.
  Call(&vel_OLReplica_SetController, b.replica, 6u, 1u);
  EXPECT_EQ(events.events.size(), 1u);
  EXPECT_EQ(rec_.calls.size(), 1u);
  EXPECT_EQ(uint32_t(R(b.replica)->controller), 6u);

  // Released without notice: marks and flag off, no event.
  Call(&vel_OLReplica_SetController, b.replica, 0u, 0u);
  EXPECT_EQ(events.events.size(), 1u);
  EXPECT_EQ(Load<uint32_t>(b.g.physics + 304), 0u);
  EXPECT_EQ(Load<uint32_t>(b.g.instance + 124), 0u);
  ASSERT_EQ(rec_.calls.size(), 2u);
  EXPECT_EQ(rec_.calls[1].target, kCtlRemoveFlags);
  EXPECT_EQ(uint32_t(R(b.replica)->controller), 0u);
}

TEST_F(ReplicaControl, HostMovesAPlayerToAFreeReplica) {
  OLNetHost& host = Mgr()->host;
  const uint32_t host_at = vel::online::kNetMgr + uint32_t(offsetof(OLNetMgr, host));
  const uint32_t player = Player(7, host.peers);
  const Bound a = NewBound(true), b = NewBound(true), taken = NewBound(true);
  g_ctl_replicas = Alloc(8);
  Call<uint32_t>(&NetSdkIdMap_insert, g_ctl_replicas, 1u, a.replica);
  Call<uint32_t>(&NetSdkIdMap_insert, g_ctl_replicas, 2u, b.replica);
  Call<uint32_t>(&NetSdkIdMap_insert, g_ctl_replicas, 3u, taken.replica);
  Call(&vel_OLReplica_SetController, a.replica, 7u, 0u);
  Call(&NetSdkPlayer_setControlledReplica, player, a.replica);
  Call(&vel_OLReplica_SetController, taken.replica, 9u, 0u);

  EventRecorder events(4);
  // Not hosting, an unknown player, an unknown replica, a replica with a
  // controller: nothing.
  Mgr()->host.server = 0;
  Call(&vel_OLNetHost_SetPlayerReplica, host_at, 7u, 2u);
  Mgr()->host.server = Alloc(136);
  Call(&vel_OLNetHost_SetPlayerReplica, host_at, 8u, 2u);
  Call(&vel_OLNetHost_SetPlayerReplica, host_at, 7u, 4u);
  Call(&vel_OLNetHost_SetPlayerReplica, host_at, 7u, 3u);
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(g_ctl_told.empty());
  EXPECT_EQ(Controlled(player), a.replica);

  Call(&vel_OLNetHost_SetPlayerReplica, host_at, 7u, 2u);
  EXPECT_EQ(Events49(events), (std::vector<std::pair<uint32_t, uint32_t>>{{a.g.instance, 2u}, {b.g.instance, 3u}}));
  EXPECT_EQ(uint32_t(R(a.replica)->controller), 0u);
  EXPECT_EQ(uint32_t(R(b.replica)->controller), 7u);
  EXPECT_EQ(g_ctl_told, (std::vector<std::pair<uint32_t, uint32_t>>{{player, b.replica}}));
  EXPECT_EQ(Controlled(player), b.replica);
  EXPECT_EQ(Load<uint32_t>(a.replica + 4), 1u) << "references balanced";
  EXPECT_EQ(Load<uint32_t>(b.replica + 4), 2u);
  EXPECT_EQ(Load<uint32_t>(player + 4), 1u);
}

}  // namespace
}  // namespace tavel::test
