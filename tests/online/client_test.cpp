// The client session: construction, start and stop around the replication
// client (reached by name, doubles here), the local player, the fixed-tick
// step and the end of the connection (event 54), and the host's messages
// as the host's own sender writes them: peer data (94), refusals (95, with
// a short block), the layer's own event ids, forged lengths.
#include <string>

#include "../support/event_recorder.h"
#include "session_fixture.h"

namespace tavel::test {
namespace {

std::vector<std::string> g_client_calls;
uint32_t g_client_connection = 0;

template <const char* Name>
void ClientRecord(PPCContext&, uint8_t*) {
  g_client_calls.push_back(Name);
}
constexpr char kCStore[] = "store", kCAdd[] = "addListener", kCRemove[] = "removeListener", kCConstruct[] = "construct",
               kCJoin[] = "join", kCGen[] = "generator", kCFloat[] = "float", kCState[] = "stateInterface",
               kCPush[] = "listener", kCIface[] = "client", kCAddPlayer[] = "addPlayer",
               kCRemovePlayer[] = "removePlayer", kCStep[] = "step";
void ClientConnectionDouble(PPCContext& ctx, uint8_t* base) {
  vel::netsdk::AddRef(base, g_client_connection);
  ctx.r3.u64 = g_client_connection;
}

class ClientSession : public SessionTest {
 protected:
  static constexpr uint32_t kC = vel::online::kClientObject;
  void SetUp() override {
    SessionTest::SetUp();
    UsePeerFields();
    g_client_calls.clear();
    Store<float>(0x82067DB0u, 0.1f);
    DoubleByName("NetSdkNetImpl_getConnectionStore", &ClientRecord<kCStore>);
    DoubleByName("NetSdkConnectionStore_addListener", &ClientRecord<kCAdd>);
    DoubleByName("NetSdkConnectionStore_removeListener", &ClientRecord<kCRemove>);
    DoubleByName("NetSdkClient_Construct", &ClientRecord<kCConstruct>);
    DoubleByName("NetSdkClient_join", &ClientRecord<kCJoin>);
    DoubleByName("NetSdkClient_setCommandGenerator", &ClientRecord<kCGen>);
    DoubleByName("NetSdkClient_setFloat", &ClientRecord<kCFloat>);
    DoubleByName("NetSdkClient_setReplicaStateInterface", &ClientRecord<kCState>);
    DoubleByName("NetSdkArray4_pushBackValue", &ClientRecord<kCPush>);
    DoubleByName("NetSdkClient_setClientInterface", &ClientRecord<kCIface>);
    DoubleByName("NetSdkClient_addPlayer", &ClientRecord<kCAddPlayer>);
    DoubleByName("NetSdkClient_removePlayer", &ClientRecord<kCRemovePlayer>);
    DoubleByName("NetSdkClient_step", &ClientRecord<kCStep>);
    DoubleByName("NetSdkClient_getConnection", &ClientConnectionDouble);
    Call(&vel_OLNetClient_Construct, kC);
    // A connection in state 2.
    OLNetPlayerList scratch{};
    g_client_connection = Connection(NewPlayer(200, scratch));
  }
  OLNetClient& Client() { return Mgr()->client; }
  // Starts the client on a game info; the kit client's destructor is the
  // kit object's.
  uint32_t Started() {
    const uint32_t info = Alloc(48);
    Store<uint32_t>(info + 4, 2);  // the test's and the one handed over
    const uint32_t ref = Alloc(4);
    Store<uint32_t>(ref, info);
    Call(&vel_OLNetClient_Start, kC, ref, 1u);
    Store<uint32_t>(Client().client, 0x8205BE50u);  // a kit listener's table: destructor only
    return info;
  }
  // A type-30 message as the host's sender writes it, taken off a host-side connection.
  uint32_t HostMessage(uint32_t id, const std::vector<uint8_t>& bytes) {
    OLNetPlayerList scratch{};
    const uint32_t p = NewPlayer(1, scratch);
    const uint32_t data = Alloc(uint32_t(bytes.size()) + 1);
    for (size_t i = 0; i < bytes.size(); ++i) Store<uint8_t>(data + uint32_t(i), bytes[i]);
    Call(&vel_OLNetPlayer_SendMessage, p, id, data, uint32_t(bytes.size()), 1u);
    return Load<uint32_t>(Load<uint32_t>(Connection(p) + 80) + 4);
  }
  bool Deliver(uint32_t message) { return Call<bool>(&vel_OLNetClient_OnMessage, kC + 16, message); }
};

TEST_F(ClientSession, ConstructStartAndStop) {
  EXPECT_EQ(uint32_t(Client().classTable), 0x82069AB4u);
  EXPECT_EQ(uint32_t(Client().connectionListener), 0x82069AE8u);
  EXPECT_EQ(Client().running, 0);
  // Refused while hosting.
  Store<uint8_t>(0x8249AF88u, 1);
  const uint32_t info = Alloc(48);
  Store<uint32_t>(info + 4, 2);  // the test's and the one handed over
  const uint32_t ref = Alloc(4);
  Store<uint32_t>(ref, info);
  Call(&vel_OLNetClient_Start, kC, ref, 1u);
  EXPECT_EQ(Client().running, 0);
  EXPECT_EQ(Load<uint32_t>(info + 4), 1u) << "the reference handed over is released";
  Store<uint8_t>(0x8249AF88u, 0);

  const uint32_t session = Started();
  EXPECT_EQ(Client().running, 1);
  EXPECT_EQ(uint32_t(Client().sessionGameInfo), session);
  EXPECT_EQ(g_client_calls, (std::vector<std::string>{"store", "addListener", "construct", "join", "generator", "float",
                                                      "stateInterface", "listener", "client"}));
  EXPECT_EQ(Load<uint32_t>(session + 4), 3u) << "the test's, the session's and the join's";

  const uint32_t data = Alloc(8);
  Store<uint32_t>(data, 41);
  Call(&vel_OLNetClient_AddLocalPlayer, kC, data);
  Store<uint32_t>(data, 42);
  Call(&vel_OLNetClient_AddLocalPlayer, kC, data);
  const uint32_t local = Client().localPlayer;
  ASSERT_NE(local, 0u);
  EXPECT_EQ(PeerData(local).first, 41u) << "a second call changes nothing";
  EXPECT_EQ(uint32_t(Client().peers.count), 1u);
  Call(&vel_OLNetClient_RemoveLocalPlayer, kC);
  EXPECT_EQ(uint32_t(Client().localPlayer), 0u);
  EXPECT_EQ(Client().running, 1);
  EXPECT_EQ(uint32_t(Client().peers.count), 1u) << "the entry stays in the list";

  g_client_calls.clear();
  Call(&vel_OLNetClient_Stop, kC);
  EXPECT_EQ(Client().running, 0);
  EXPECT_EQ(uint32_t(Client().client), 0u);
  EXPECT_EQ(uint32_t(Client().sessionGameInfo), 0u);
  EXPECT_EQ(uint32_t(Client().peers.count), 0u);
  EXPECT_EQ(Load<uint32_t>(session + 4), 2u) << "the session's reference is released";
}

TEST_F(ClientSession, StepRunsWholeTicksAndEndsWithTheConnection) {
  Started();
  Client().listener = 0x5000u;
  EventRecorder events(4);
  Call(&vel_OLNetClient_Step, kC, 0.05f);
  EXPECT_EQ(std::count(g_client_calls.begin(), g_client_calls.end(), "step"), 0) << "shorter than a tick";
  Call(&vel_OLNetClient_Step, kC, 0.26f);  // 0.31 gathered: three ticks
  EXPECT_EQ(std::count(g_client_calls.begin(), g_client_calls.end(), "step"), 3);
  EXPECT_NEAR(float(Client().tickAccumulator), 0.01f, 1e-5f);
  EXPECT_TRUE(events.events.empty());
  for (const int32_t state : {1, 4}) {
    Store<int32_t>(g_client_connection + 8, state);
    Call(&vel_OLNetClient_Step, kC, 0.0f);
    if (state == 1) {
      EXPECT_EQ(Client().running, 1);
      EXPECT_TRUE(events.events.empty());
    }
  }
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].event, 54u);
  EXPECT_EQ(Client().running, 0);
}

TEST_F(ClientSession, HostMessagesBecomeEvents) {
  Started();
  Client().listener = 0x5000u;
  const uint32_t peer = NewPlayer(2, Client().peers);
  SetPeerData(peer, 5, 6);
  EventRecorder events(12);
  std::pair<uint32_t, uint32_t> seen_old;
  events.answer = [&](const RecordedEvent& e) {
    if (e.event == 94) seen_old = {Load<uint32_t>(Load<uint32_t>(e.record + 4)), Load<uint32_t>(Load<uint32_t>(e.record + 4) + 4)};
  };
  // Message 94 as the host's broadcast writes it: flag bit 0, id 2, field 0 = 8, field 1 unchanged.
  const std::vector<uint8_t> peer_data = {uint8_t(2 << 1), uint8_t(8 << 1), 0, 0, 0, 0};
  EXPECT_TRUE(Deliver(HostMessage(94, peer_data)));
  EXPECT_EQ(PeerData(peer), (std::pair<uint32_t, uint32_t>{8, 6}));
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].bytes[3], 2);
  EXPECT_EQ(seen_old, (std::pair<uint32_t, uint32_t>{5, 6})) << "the old data during the event";

  // 95: the first word of its block; a block of 2 bytes is dropped.
  const uint32_t drops = vel::online::PeerDropCount();
  EXPECT_TRUE(Deliver(HostMessage(95, {2, 0, 0, 9, 0xEE})));
  EXPECT_TRUE(Deliver(HostMessage(95, {2, 0})));
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[1].event, 95u);
  EXPECT_EQ(events.events[1].bytes, (std::vector<uint8_t>{2, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(vel::online::PeerDropCount() - drops, 1u);
  // The layer's own event ids are refused; the others pass, a zero-length one too.
  for (uint32_t id : {35u, 36u, 55u, 56u}) EXPECT_TRUE(Deliver(HostMessage(id, {1, 2, 3, 4})));
  EXPECT_TRUE(Deliver(HostMessage(57, {})));
  std::vector<uint32_t> ids;
  for (size_t i = 2; i < events.events.size(); ++i) ids.push_back(events.events[i].event);
  EXPECT_EQ(ids, (std::vector<uint32_t>{35, 56, 57}));
  EXPECT_EQ(vel::online::PeerDropCount() - drops, 3u);
  // A length the datagram does not hold is dropped.
  const uint32_t forged = HostMessage(60, {1, 2});
  const uint32_t payload = Load<uint32_t>(forged + 12);
  const uint32_t data = Load<uint32_t>(payload + 8);
  for (uint32_t bit = 33; bit < 65; ++bit) Store<uint8_t>(data + bit / 8, Load<uint8_t>(data + bit / 8) | uint8_t(1u << (bit % 8)));
  EXPECT_TRUE(Deliver(forged));
  EXPECT_EQ(events.events.size(), 5u);
  EXPECT_EQ(vel::online::PeerDropCount() - drops, 4u);
  // Another type is left to other listeners.
  const uint32_t other = Call<uint32_t>(&NetSdk_Allocate, 24u);
  Call<uint32_t>(&NetSdkMessage_Construct, other, 29u, 0u);
  EXPECT_FALSE(Deliver(other));
}

}  // namespace
}  // namespace tavel::test
