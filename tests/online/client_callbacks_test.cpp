// The client's callbacks and its messages to the host: peers joining and
// leaving (events 46, 47; the list's 255 slots), a peer-data proposal
// travelling client -> host -> every client with the local copy unchanged
// until the echo, a game message in each mode through the host's handler,
// and fresh state for the local player's replica.
#include "../support/event_recorder.h"
#include "session_fixture.h"

namespace tavel::test {
namespace {

uint32_t g_cb_connection = 0;
void CbConnectionDouble(PPCContext& ctx, uint8_t* base) {
  vel::netsdk::AddRef(base, g_cb_connection);
  ctx.r3.u64 = g_cb_connection;
}

class ClientCallbacks : public SessionTest {
 protected:
  static constexpr uint32_t kC = vel::online::kClientObject;
  void SetUp() override {
    SessionTest::SetUp();
    UsePeerFields();
    Call(&vel_OLNetClient_Construct, kC);
    DoubleByName("NetSdkClient_getConnection", &CbConnectionDouble);
    Mgr()->client.client = Alloc(128);
  }
  OLNetClient& Client() { return Mgr()->client; }
  // The oldest message queued on a connection, taken off the queue.
  uint32_t TakeSent(uint32_t connection) {
    const uint32_t node = Load<uint32_t>(connection + 80);
    if (node == 0) return 0;
    const uint32_t m = Load<uint32_t>(node + 4);
    Store<uint32_t>(connection + 80, Load<uint32_t>(node));
    if (Load<uint32_t>(connection + 80) == 0) Store<uint32_t>(connection + 84, 0);
    return m;
  }
};

TEST_F(ClientCallbacks, PeersJoinAndLeave) {
  EventRecorder events(8);
  OLNetPlayerList scratch{};
  // Without a listener the peer is not entered.
  Call(&vel_OLNetClient_OnPeerJoined, kC, NewPlayer(3, scratch));
  EXPECT_EQ(uint32_t(Client().peers.count), 0u);
  Client().listener = 0x5000u;
  // Its replica (owner 3) in the client's table becomes its controlled one.
  const uint32_t replica = NewReplica(false);
  R(replica)->controller = 3;
  Call<uint32_t>(&NetSdkIdMap_insert, uint32_t(Client().client) + 12, 9u, replica);
  const uint32_t p = NewPlayer(3, scratch);
  Call(&vel_OLNetClient_OnPeerJoined, kC, p);
  ASSERT_EQ(uint32_t(Client().peers.count), 1u);
  EXPECT_EQ(Load<uint32_t>(p + 8), replica);
  EXPECT_EQ(Load<uint32_t>(p + 4), 1u) << "the list's reference; the one handed over is released";
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].event, 46u);
  EXPECT_EQ(events.events[0].bytes[3], 3);
  Call(&vel_OLNetClient_OnPeerLeft, kC, 0x103u);
  Call(&vel_OLNetClient_OnPeerLeft, kC, 8u);
  ASSERT_EQ(events.events.size(), 3u);
  EXPECT_EQ(events.events[1].event, 47u);
  EXPECT_NE(events.events[1].bytes[7] | events.events[1].bytes[6], 0) << "the data pointer of a known peer";
  EXPECT_EQ(std::vector<uint8_t>(events.events[2].bytes.begin() + 4, events.events[2].bytes.end()),
            (std::vector<uint8_t>{0, 0, 0, 0})) << "an unknown peer: a null pointer";
  EXPECT_EQ(uint32_t(Client().peers.count), 0u);

  // 255 peers, then a 256th: ignored, logged, the words after the list untouched.
  for (uint32_t i = 0; i < 255; ++i) {
    OLNetPlayerList one{};
    Call(&vel_OLNetClient_OnPeerJoined, kC, NewPlayer(uint8_t(i), one));
  }
  EXPECT_EQ(uint32_t(Client().peers.count), 255u);
  const uint32_t info = Client().sessionGameInfo;
  OLNetPlayerList last{};
  Call(&vel_OLNetClient_OnPeerJoined, kC, NewPlayer(7, last));
  EXPECT_EQ(uint32_t(Client().peers.count), 255u);
  EXPECT_EQ(uint32_t(Client().sessionGameInfo), info);
  EXPECT_TRUE(logs_.Contains("a joining peer is ignored"));
}

TEST_F(ClientCallbacks, ProposalTravelsToTheHostAndBack) {
  // The console hosts and plays: one connection per side, host player 4 is the local peer.
  const uint32_t host_side = NewPlayer(4, Host().peers);
  const uint32_t other = NewPlayer(5, Host().peers);
  Host().listener = 0x6000u;
  Client().listener = 0x5000u;
  const uint32_t local = NewPlayer(4, Client().peers);
  Client().localPlayer = local;
  g_cb_connection = Connection(host_side);  // the client's messages arrive on the host player's connection
  SetPeerData(local, 5, 6);
  SetPeerData(host_side, 5, 6);
  const uint32_t fresh = Alloc(8);
  Store<uint32_t>(fresh, 7);
  Store<uint32_t>(fresh + 4, 6);
  EventRecorder events(12);
  Call(&vel_OLNetClient_SendLocalPeerData, kC, fresh);
  EXPECT_EQ(PeerData(local), (std::pair<uint32_t, uint32_t>{5, 6})) << "unchanged until the echo";
  const uint32_t proposal = TakeSent(Connection(host_side));
  ASSERT_NE(proposal, 0u);
  EXPECT_EQ(Load<uint32_t>(proposal + 8), 29u);
  Store<uint32_t>(proposal + 16, Connection(host_side));  // as the network delivers it
  vel::netsdk::AddRef(base(), Connection(host_side));
  EXPECT_TRUE(Call<bool>(&vel_OLNetHost_OnMessage, kHost + 4, proposal));
  EXPECT_EQ(PeerData(host_side), (std::pair<uint32_t, uint32_t>{7, 6}));
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].event, 93u);
  // The echo (94) reaches the proposer and the other player; the client applies it.
  EXPECT_EQ(SentIds(Connection(other)), std::vector<uint32_t>{94});
  const uint32_t echo = TakeSent(Connection(host_side));
  ASSERT_NE(echo, 0u);
  EXPECT_TRUE(Call<bool>(&vel_OLNetClient_OnMessage, kC + 16, echo));
  EXPECT_EQ(PeerData(local), (std::pair<uint32_t, uint32_t>{7, 6}));
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[1].event, 94u);
}

TEST_F(ClientCallbacks, GameMessagesInEachModeThroughTheHost) {
  const uint32_t a = NewPlayer(1, Host().peers), b = NewPlayer(2, Host().peers);
  Host().listener = 0x6000u;
  g_cb_connection = Connection(a);
  const uint32_t data = Alloc(4);
  Store<uint32_t>(data, 0x01020304u);
  EventRecorder events(4);
  struct Case {
    uint32_t mode, target;
    std::vector<uint32_t> to_a, to_b;
    bool event;
  };
  const Case cases[] = {{0, 0, {}, {}, true}, {1, 2, {}, {300}, false}, {2, 0, {300}, {300}, false},
                        {3, 0, {300}, {300}, false}};
  for (const Case& c : cases) {
    events.events.clear();
    Call(&vel_OLNetClient_SendMessage, kC, c.mode, c.target, 300u, data, 4u, 1u);
    const uint32_t m = TakeSent(Connection(a));
    ASSERT_NE(m, 0u);
    EXPECT_TRUE(Call<bool>(&vel_OLNetHost_OnMessage, kHost + 4, m)) << c.mode;
    EXPECT_EQ(SentIds(Connection(a)), c.to_a) << c.mode;
    EXPECT_EQ(SentIds(Connection(b)), c.to_b) << c.mode;
    while (TakeSent(Connection(a)) != 0) {
    }
    while (TakeSent(Connection(b)) != 0) {
    }
    ASSERT_EQ(events.events.size(), c.event ? 1u : 0u) << c.mode;
    if (c.event) EXPECT_EQ(events.events[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

TEST_F(ClientCallbacks, ControlledStateReplaysTheTicksSinceTheCommand) {
  Store<float>(0x82067AB0u, -1.0f);
  DoubleByName("vel_PSObject_UpdateSingle", +[](PPCContext&, uint8_t*) {});
  DoubleByName("vel_GLLogicInstance_IsStateChangePending", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
  DoubleByName("vel_GLLogicInstance_GetRequestedState", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
  Double(0x821CF898u, +[](PPCContext&, uint8_t*) {});
  Double(0x821CF8F0u, +[](PPCContext&, uint8_t*) {});
  OLNetPlayerList scratch{};
  const uint32_t local = NewPlayer(4, scratch);
  Client().localPlayer = local;
  const uint32_t r = NewReplica(false);
  R(r)->boundObject = NewObject(true, true).object;
  R(r)->updated = 1;
  R(r)->unseenLogicState = 1;
  Call(&NetSdkPlayer_setControlledReplica, local, r);
  Store<uint32_t>(local + 40, 3);
  EventRecorder events(12);
  vel::netsdk::AddRef(base(), r);
  Call(&vel_OLNetClient_OnControlledState, kC + 12, r);
  int steps = 0;
  for (const auto& e : events.events) steps += e.event == 41;
  EXPECT_EQ(steps, 3) << "one step per tick of the command";
  EXPECT_EQ(R(r)->updated, 0);
  EXPECT_EQ(R(r)->unseenLogicState, 0);
  // Another replica's state is ignored.
  const uint32_t other = NewReplica(false);
  R(other)->updated = 1;
  vel::netsdk::AddRef(base(), other);
  Call(&vel_OLNetClient_OnControlledState, kC + 12, other);
  EXPECT_EQ(R(other)->updated, 1);
}

}  // namespace
}  // namespace tavel::test
