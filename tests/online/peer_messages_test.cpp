// The host's game messages: one message on the wire (type 30), the four
// addressing modes, the peer-data and game-info broadcasts, the rewind of
// every replica to the time a player saw it.
#include <cmath>

#include "../support/event_recorder.h"
#include "online/game_info.h"
#include "session_fixture.h"

namespace tavel::test {
namespace {

class PeerMessages : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UsePeerFields();
  }
};

TEST_F(PeerMessages, OneMessageCarriesIdLengthAndBlock) {
  const uint32_t p = NewPlayer(3, Host().peers);
  const uint32_t data = Alloc(8);
  for (uint32_t i = 0; i < 3; ++i) Store<uint8_t>(data + i, uint8_t(0xA0 + i));
  Call(&vel_OLNetPlayer_SendMessage, p, 1234u, data, 3u, 1u);
  Call(&vel_OLNetPlayer_SendMessage, p, 77u, data, 0u, 0u);
  const auto sent = Sent(Connection(p));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 30u);
  EXPECT_EQ(sent[0].reliable, 1u);
  EXPECT_EQ(sent[0].id, 1234u);
  EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2}));
  EXPECT_TRUE(sent[0].well_formed);
  // A zero-length message still carries its id, the length 0 and an empty block.
  EXPECT_EQ(sent[1].id, 77u);
  EXPECT_EQ(sent[1].length, 0u);
  EXPECT_EQ(sent[1].reliable, 0u);
  EXPECT_TRUE(sent[1].well_formed);
  // The queue holds the only reference to each message.
  const uint32_t first = Load<uint32_t>(Load<uint32_t>(Connection(p) + 80) + 4);
  EXPECT_EQ(Load<uint32_t>(first + 4), 1u);
}

TEST_F(PeerMessages, AddressingModes) {
  struct Case {
    uint32_t mode, target;
    bool listener;
    std::vector<int> to;  // players (by index) that get the message
    bool event;
  };
  const Case cases[] = {
      {0, 0, true, {}, true},     {0, 0, false, {}, false},     {1, 2, true, {1}, false},
      {1, 9, true, {}, false},    {1, 0x102, true, {1}, false},  // only the low byte of the id counts
      {2, 0, true, {0, 1, 2}, false}, {3, 2, true, {0, 2}, false}, {3, 9, true, {0, 1, 2}, false},
      {4, 2, true, {}, false},
  };
  for (const Case& c : cases) {
    std::memset(&Host(), 0, sizeof(OLNetHost));
    const uint32_t players[3] = {NewPlayer(1, Host().peers), NewPlayer(2, Host().peers), NewPlayer(3, Host().peers)};
    Host().listener = c.listener ? 0x5150u : 0u;
    EventRecorder events(0);
    const uint32_t data = Alloc(4);
    Call(&vel_OLNetHost_SendToPlayers, kHost, c.mode, c.target, 700u, data, 4u, 1u);
    for (int i = 0; i < 3; ++i) {
      const bool expected = std::find(c.to.begin(), c.to.end(), i) != c.to.end();
      EXPECT_EQ(SentIds(Connection(players[i])), expected ? std::vector<uint32_t>{700} : std::vector<uint32_t>{})
          << "mode " << c.mode << " target " << c.target << " player " << i;
    }
    ASSERT_EQ(events.events.size(), c.event ? 1u : 0u) << c.mode;
    if (c.event) {
      EXPECT_EQ(events.events[0].receiver, 0x5150u);
      EXPECT_EQ(events.events[0].event, 700u);
      EXPECT_EQ(events.events[0].record, data) << "the caller's data, not a copy";
    }
  }
}

TEST_F(PeerMessages, PeerDataBroadcastSendsTheChangedFieldsToEveryone) {
  const uint32_t a = NewPlayer(1, Host().peers), b = NewPlayer(2, Host().peers);
  SetPeerData(b, 5, 6);
  const uint32_t fresh = Alloc(8);
  Store<uint32_t>(fresh, 7);
  Store<uint32_t>(fresh + 4, 6);
  Call(&vel_OLNetHost_BroadcastPeerData, kHost, 0x102u, fresh);  // player 2, by its low byte
  EXPECT_EQ(PeerData(b), (std::pair<uint32_t, uint32_t>{7, 6}));
  for (uint32_t p : {a, b}) {
    const auto sent = Sent(Connection(p));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 94u);
    // The data is a bit buffer: its flag bit 0, the id (8 bits), field 0
    // (32 bits), the changed bit of field 1 (0: unchanged).
    KitBits bits(sent[0].data.data(), uint32_t(sent[0].data.size()) * 8, 0);
    EXPECT_EQ(bits.Take(1), 0u);
    EXPECT_EQ(bits.Take(8), 2u);
    EXPECT_EQ(bits.Take(32), 7u);
    EXPECT_EQ(bits.Take(1), 0u);
    EXPECT_EQ(sent[0].data.size(), 6u);
  }
  EXPECT_EQ(Load<uint32_t>(vel::base::ThreadData(ctx(), base()) + 24), 0u) << "the scratch block is given back";

  // An unknown player, or one in an emptied slot: nothing.
  Call(&vel_OLNetHost_BroadcastPeerData, kHost, 9u, fresh);
  Host().peers.peers[1] = 0;
  Call(&vel_OLNetHost_BroadcastPeerData, kHost, 2u, fresh);
  EXPECT_EQ(Sent(Connection(a)).size(), 1u);
}

TEST_F(PeerMessages, GameInfoBroadcastIsFullOnceThenChangesOnly) {
  // Game info fields: a UINT32 always sent and one behind a changed bit.
  Mgr()->gameInfoFields = Mgr()->peerFields;
  const uint32_t info = Alloc(sizeof(OLNetGameInfo));
  const uint32_t custom = Alloc(8);
  Store<uint32_t>(info + 40, custom);
  Store<uint32_t>(info + 4, 1);
  Store<uint32_t>(custom, 1);
  Store<uint32_t>(custom + 4, 2);
  const uint32_t discovery = Alloc(28);
  Store<uint32_t>(discovery, info);
  const uint32_t a = NewPlayer(1, Host().peers);
  const uint32_t fresh = Alloc(8);
  Store<uint32_t>(fresh, 1);
  Store<uint32_t>(fresh + 4, 2);

  Call(&vel_OLNetHost_BroadcastGameInfo, kHost, fresh);
  EXPECT_TRUE(Sent(Connection(a)).empty()) << "no discovery server: nothing";
  Host().discoveryServer = discovery;
  Call(&vel_OLNetHost_BroadcastGameInfo, kHost, fresh);  // same data: full anyway
  const uint32_t b = NewPlayer(2, Host().peers);
  Call(&vel_OLNetHost_BroadcastGameInfo, kHost, fresh);  // a gets the delta, b the full data
  auto decode = [](const SentMessage& s) {
    KitBits bits(s.data.data(), uint32_t(s.data.size()) * 8, 1);
    std::vector<uint64_t> v{bits.Take(32), bits.Take(1)};
    if (v[1] == 1) v.push_back(bits.Take(32));
    return v;
  };
  const auto to_a = Sent(Connection(a)), to_b = Sent(Connection(b));
  ASSERT_EQ(to_a.size(), 2u);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_EQ(to_a[0].id, 96u);
  EXPECT_EQ(decode(to_a[0]), (std::vector<uint64_t>{1, 1, 2})) << "full: the changed bit set";
  EXPECT_EQ(decode(to_a[1]), (std::vector<uint64_t>{1, 0})) << "delta: field 1 unchanged";
  EXPECT_EQ(decode(to_b[0]), (std::vector<uint64_t>{1, 1, 2}));
  EXPECT_EQ(Load<uint8_t>(a + 60), 1);
  EXPECT_EQ(Load<uint32_t>(info + 4), 1u) << "the reference taken is given back";
}

void PeerRefreshDouble(PPCContext&, uint8_t*) {}

TEST_F(PeerMessages, RewindForAPlayerMovesEveryOtherReplicaToItsTime) {
  DoubleByName("vel_PSBody_RefreshTransform", &PeerRefreshDouble);
  Store<float>(0x82067AB0u, -1.0f);
  Store<float>(0x82067B8Cu, 0.1f);
  Host().time = 10.0f;
  const uint32_t table = Register(1, {1, 0, 0, 0, 0, 0}, {}, 1u);
  const uint32_t server = Alloc(sizeof(NetSdkServer));
  struct Rep {
    uint32_t r;
    GameObject g;
  };
  std::vector<Rep> reps;
  for (uint32_t id = 1; id <= 3; ++id) {
    Rep rep{NewReplica(true), NewObject(true, true)};
    R(rep.r)->fieldTable = table;
    R(rep.r)->boundObject = rep.g.object;
    R(rep.r)->kit.id = uint16_t(id);
    R(rep.r)->history = Alloc(20 * 76);
    for (uint32_t s = 0; s < 20; ++s) Store<float>(R(rep.r)->history + 76 * s + 72, -100.0f);
    Store<float>(R(rep.r)->history + 72, 9.0f);  // slot 0 at 9.0, position 0; live position 10
    Store<float>(rep.g.physics + 928 + 48, 10.0f);
    Call<uint32_t>(&NetSdkIdMap_insert, server + 8, id, rep.r);
    reps.push_back(rep);
  }
  const uint32_t local = NewPlayer(1, Host().peers, 0x7F000001u);
  const uint32_t remote = NewPlayer(2, Host().peers, 0x0A000005u);
  Store<float>(Connection(remote) + 16 + 60, 0.25f);
  Call(&NetSdkPlayer_setControlledReplica, local, reps[1].r);

  Call(&vel_OLNetHost_RewindForPlayer, kHost, 1u);
  EXPECT_EQ(R(reps[0].r)->rewound, 0) << "no server: nothing";
  Host().server = server;
  Call(&vel_OLNetHost_RewindForPlayer, kHost, 9u);
  EXPECT_EQ(R(reps[0].r)->rewound, 0) << "unknown player: nothing";

  // The local player: latency 0, t = 10 - 0.1 = 9.9, 0.9 of the way from 9.0 to the live state.
  Call(&vel_OLNetHost_RewindForPlayer, kHost, 1u);
  EXPECT_EQ(R(reps[1].r)->rewound, 0) << "the player's own replica stays";
  for (int i : {0, 2}) {
    EXPECT_EQ(R(reps[i].r)->rewound, 1);
    EXPECT_NEAR(Load<float>(reps[i].g.physics + 928 + 48), 9.0f, 1e-4f);
    Call(&vel_OLReplica_Restore, reps[i].r);
  }
  // The remote player: t = 10 - (0.25 + 0.1) = 9.65; it controls none, so all three move.
  Call(&vel_OLNetHost_RewindForPlayer, kHost, 2u);
  for (const Rep& rep : reps) {
    EXPECT_EQ(R(rep.r)->rewound, 1);
    EXPECT_NEAR(Load<float>(rep.g.physics + 928 + 48), 6.5f, 1e-4f);
  }
}

}  // namespace
}  // namespace tavel::test
