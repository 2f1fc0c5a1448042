// Peers: the peer fields on the wire, connection statistics, the client's
// command hand-over, the host's handling of players' messages (type 29:
// forged lengths, the layer's own event ids, the four modes) and the
// peer-data proposal (accepted and relayed to everyone, refused and
// answered with message 95).
#include "../support/event_recorder.h"
#include "online/user_command.h"
#include "session_fixture.h"

namespace tavel::test {
namespace {

class Peers : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    UsePeerFields();
  }
  uint32_t NewWriter(bool checking = false) {
    const uint32_t b = Call<uint32_t>(&NetSdk_Allocate, 36u);
    Call(&NetSdkBitBuffer_Construct, b, uint32_t(checking));
    Store<uint32_t>(b + 4, 1);  // the test's reference
    return b;
  }
  // A type-29 message arriving on `connection`; the payload as the client
  // writes it, with `declared` as the header's size and `bytes` in the block.
  uint32_t PeerMessage(uint32_t connection, uint32_t mode, uint32_t target, uint32_t id,
                       const std::vector<uint8_t>& bytes, uint32_t declared, bool flag = true) {
    const uint32_t m = Call<uint32_t>(&NetSdk_Allocate, 24u);
    Call<uint32_t>(&NetSdkMessage_Construct, m, 29u, 1u);
    Store<uint32_t>(m + 4, 1);
    if (connection != 0) {
      vel::netsdk::AddRef(base(), connection);
      Store<uint32_t>(m + 16, connection);
    }
    const uint32_t p = Load<uint32_t>(m + 12);
    Call(&NetSdkBitBuffer_writeRangedUInt32, p, mode, 0u, 3u, 0u);
    if (mode == 1) Call(&NetSdkBitBuffer_writeUInt8, p, target);
    Call(&NetSdkBitBuffer_writeUInt32, p, id);
    Call(&NetSdkBitBuffer_writeUInt32, p, declared);
    const uint32_t data = Alloc(uint32_t(bytes.size()) + 1);
    for (size_t i = 0; i < bytes.size(); ++i) Store<uint8_t>(data + uint32_t(i), bytes[i]);
    Call(&NetSdkBitBuffer_writeDataType, p, 19u);
    Call(&NetSdkBitBuffer_writeUInt32, p, uint32_t(bytes.size()));
    if (!bytes.empty()) Call(&NetSdkBitBuffer_writeBits, p, data, uint32_t(bytes.size() * 8));
    Call(&NetSdkBitBuffer_writeBool, p, uint32_t(flag));
    return m;
  }
  bool Deliver(uint32_t message) {
    return Call<bool>(&vel_OLNetHost_OnMessage, kHost + 4, message);
  }
  int Dropped() { return int(vel::online::PeerDropCount() - drops_at_start_); }
  uint32_t drops_at_start_ = vel::online::PeerDropCount();
};

TEST_F(Peers, FieldsTravelWithChangedBits) {
  const uint32_t a = NewPlayer(6, Host().peers);
  SetPeerData(a, 11, 12);
  // No baseline: the changed bit is set.
  uint32_t w = NewWriter();
  Call(&vel_OLNetPlayer_Write, a, w);
  KitBits bits(base() + Load<uint32_t>(w + 8), Load<uint32_t>(w + 20));
  EXPECT_EQ(bits.Take(8), 6u);
  EXPECT_EQ(bits.Take(32), 11u);
  EXPECT_EQ(bits.Take(1), 1u);
  EXPECT_EQ(bits.Take(32), 12u);
  EXPECT_EQ(bits.left(), 0u);
  EXPECT_EQ(Load<uint32_t>(w + 4), 1u) << "the reference held is dropped";

  // Read into another player: id and both fields.
  const uint32_t b = NewPlayer(1, Mgr()->client.peers);
  const uint32_t r = Alloc(36);
  Call(&NetSdkBitBuffer_FromBits, r, Load<uint32_t>(w + 8), Load<uint32_t>(w + 20));
  EXPECT_TRUE(Call<bool>(&vel_OLNetPlayer_Read, b, r));
  EXPECT_EQ(Load<uint8_t>(b + 12), 6);
  EXPECT_EQ(PeerData(b), (std::pair<uint32_t, uint32_t>{11, 12}));

  // A baseline equal in field 1: one 0 bit, and a reader keeps its value.
  const uint32_t baseline = Alloc(8);
  Store<uint32_t>(baseline + 4, 12);
  w = NewWriter();
  Call(&vel_OLNetPlayer_WriteFields, a, w, baseline);
  EXPECT_EQ(Load<uint32_t>(w + 20), 1u + 32 + 1);
  SetPeerData(b, 0, 99);
  Call(&NetSdkBitBuffer_FromBits, r, Load<uint32_t>(w + 8), Load<uint32_t>(w + 20));
  EXPECT_TRUE(Call<bool>(&vel_OLNetPlayer_ReadFields, b, r));
  EXPECT_EQ(PeerData(b), (std::pair<uint32_t, uint32_t>{11, 99}));
  // Running out: false, the fields read before stay.
  Call(&NetSdkBitBuffer_FromBits, r, Load<uint32_t>(w + 8), 20u);
  SetPeerData(b, 0, 99);
  EXPECT_FALSE(Call<bool>(&vel_OLNetPlayer_ReadFields, b, r));
}

TEST_F(Peers, ConnectionStatisticsOnlyForAnotherConsole) {
  const uint32_t local = NewPlayer(1, Host().peers, 0x7F000001u);
  const uint32_t remote = NewPlayer(2, Host().peers, 0x0A000005u);
  const uint32_t stats = Connection(remote) + 16;
  const uint32_t at[6] = {0, 4, 16, 44, 48, 60};
  for (uint32_t i = 0; i < 5; ++i) Store<uint32_t>(stats + at[i], 100 + i);
  Store<float>(stats + 60, 0.125f);
  const uint32_t record = Alloc(24);
  std::memset(base() + record, 0xEE, 24);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetPlayer_GetConnectionStats, local, record), 0u);
  EXPECT_EQ(Load<uint32_t>(record), 0xEEEEEEEEu);
  Store<uint32_t>(local + 24, 0);
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetPlayer_GetConnectionStats, local, record), 0u);
  ASSERT_EQ(Call<uint32_t>(&vel_OLNetPlayer_GetConnectionStats, remote, record), 1u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Load<uint32_t>(record + 4 * i), 100 + i);
  EXPECT_EQ(Load<float>(record + 20), 0.125f);
}

TEST_F(Peers, CommandHandOverCapsTheCountAtFour) {
  UseFloatCommandTable();
  const uint32_t inputs = Alloc(8), companion = Alloc(8);
  Store<float>(inputs, 1.5f);
  Store<float>(inputs + 4, 2.5f);
  Store<uint32_t>(vel::online::kLogicInputValues, inputs);
  Store<uint32_t>(vel::online::kLogicInputCompanion, companion);
  Store<uint32_t>(vel::online::kLogicInputCount, 2u);

  const uint32_t peer = NewPlayer(1, Mgr()->client.peers);
  const uint32_t replica = NewReplica(false);
  const GameObject g = NewObject(true, false);
  R(replica)->boundObject = g.object;
  Call(&NetSdkPlayer_setControlledReplica, peer, replica);
  Mgr()->client.listener = 0x6060u;
  struct Case {
    uint32_t count, object_flags;
    uint32_t result, taken_count;
  };
  for (const Case c : {Case{3, 0, 1, 3}, Case{4, 0, 1, 4}, Case{5, 0, 1, 4}, Case{9, 0, 1, 4}, Case{3, 0x04, 0, 0}}) {
    EventRecorder events(4);
    Store<uint32_t>(g.object + 12, c.object_flags);
    const uint32_t command = Call<uint32_t>(&NetSdk_Allocate, 28u);
    Call(&vel_OLNetUserCommand_Construct, command);
    Store<uint32_t>(peer + 40, c.count);
    Store<uint8_t>(peer + 56, 0);
    EXPECT_EQ(Call<uint32_t>(&vel_OLNetPlayer_TakeCommand, peer, command), c.result) << c.count;
    EXPECT_EQ(Load<uint32_t>(peer + 40), 0u);
    EXPECT_EQ(Load<uint8_t>(peer + 56), 1);
    if (c.result == 0) {
      EXPECT_TRUE(events.events.empty());
      continue;
    }
    EXPECT_EQ(Load<uint32_t>(command + 8), c.taken_count) << c.count;
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].receiver, 0x6060u);
    EXPECT_EQ(events.events[0].event, 50u);
    EXPECT_EQ(Load<uint32_t>(events.events[0].record), Load<uint32_t>(command + 16));
    // The captured values went into the player's embedded command.
    EXPECT_EQ(Load<float>(Load<uint32_t>(peer + 44) + 4), 2.5f);
    EXPECT_NE(Load<uint32_t>(command + 20), 0u) << "the embedded command is the previous state";
  }
}

TEST_F(Peers, HostHandsOnPlayersMessagesByMode) {
  const uint32_t a = NewPlayer(1, Host().peers), b = NewPlayer(2, Host().peers);
  Host().listener = 0x5000u;
  EventRecorder events(4);
  // Another type is not ours.
  const uint32_t other = Call<uint32_t>(&NetSdk_Allocate, 24u);
  Call<uint32_t>(&NetSdkMessage_Construct, other, 30u, 0u);
  EXPECT_FALSE(Deliver(other));

  // Mode 0: an event with a copy of the data; ids 36 and 55 are the layer's own.
  for (uint32_t id : {35u, 36u, 55u, 56u}) EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 0, 0, id, {1, 2, 3, 4}, 4)));
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].event, 35u);
  EXPECT_EQ(events.events[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(events.events[1].event, 56u);
  EXPECT_EQ(Dropped(), 2);
  EXPECT_TRUE(logs_.Contains("layer's own events")) << "the first drops are logged";
  // A zero-length message passes too.
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 0, 0, 57, {}, 0)));
  EXPECT_EQ(events.events.back().event, 57u);

  // Modes 1 to 3 forward to the players.
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 1, 2, 300, {9}, 1)));
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 2, 0, 301, {9}, 1)));
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 3, 1, 302, {9}, 1)));
  // A target goes with mode 1 only: mode 3 from a player reaches everyone.
  EXPECT_EQ(SentIds(Connection(a)), (std::vector<uint32_t>{301, 302}));
  EXPECT_EQ(SentIds(Connection(b)), (std::vector<uint32_t>{300, 301, 302}));
  EXPECT_EQ(Sent(Connection(b))[0].data, (std::vector<uint8_t>{9}));
}

TEST_F(Peers, ForgedLengthsAreDropped) {
  const uint32_t a = NewPlayer(1, Host().peers);
  Host().listener = 0x5000u;
  EventRecorder events(4);
  const int before = Dropped();
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 0, 0, 40u + 100, {1, 2}, 0xFFFFFFFFu)));
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 0, 0, 140, {1, 2, 3, 4}, 2)));  // block longer than declared
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 0, 0, 140, {1, 2}, 4)));  // declared past the datagram
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(Dropped() - before, 3);
  // A heap that refuses the block: dropped, logged.
  const uint32_t fits = PeerMessage(Connection(a), 0, 0, 140, {1, 2}, 2);
  ExhaustHeaps();
  EXPECT_TRUE(Deliver(fits));
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(Dropped() - before, 4);
}

TEST_F(Peers, AcceptedProposalGoesToEveryoneIncludingTheProposer) {
  const uint32_t a = NewPlayer(1, Host().peers), b = NewPlayer(2, Host().peers);
  SetPeerData(b, 5, 6);
  Host().listener = 0x5000u;
  // Player 2 proposes (8, 6): id, field 0, changed bit 0 for field 1.
  const uint32_t w = NewWriter();
  Call(&NetSdkBitBuffer_writeUInt8, w, 2u);
  const uint32_t proposal = Alloc(8);
  Store<uint32_t>(proposal, 8);
  Store<uint32_t>(proposal + 4, 6);
  const uint32_t baseline = Alloc(8);
  Store<uint32_t>(baseline + 4, 6);
  const uint32_t data_block = Load<uint32_t>(b + 28);
  Store<uint32_t>(b + 28, proposal);
  Call(&vel_OLNetPlayer_WriteFields, b, w, baseline);
  Store<uint32_t>(b + 28, data_block);
  std::vector<uint8_t> bytes(base() + Load<uint32_t>(w + 8), base() + Load<uint32_t>(w + 8) + Load<uint32_t>(w + 16));

  for (const bool accept : {true, false}) {
    EventRecorder events(16);
    std::pair<uint32_t, uint32_t> seen_previous, seen_proposed;
    events.answer = [&](const RecordedEvent& e) {
      seen_previous = {Load<uint32_t>(Load<uint32_t>(e.record + 4)), Load<uint32_t>(Load<uint32_t>(e.record + 4) + 4)};
      seen_proposed = {Load<uint32_t>(Load<uint32_t>(e.record + 8)), Load<uint32_t>(Load<uint32_t>(e.record + 8) + 4)};
      if (!accept) Store<uint8_t>(e.record + 12, 0);
    };
    SetPeerData(b, 5, 6);
    EXPECT_TRUE(Deliver(PeerMessage(Connection(b), 0, 0, 93, bytes, uint32_t(bytes.size()))));
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].event, 93u);
    EXPECT_EQ(events.events[0].bytes[3], 2);
    EXPECT_EQ(events.events[0].bytes[12], 1) << "accept flag preset";
    EXPECT_EQ(seen_previous, (std::pair<uint32_t, uint32_t>{5, 6}));
    EXPECT_EQ(seen_proposed, (std::pair<uint32_t, uint32_t>{8, 6}));
    if (accept) {
      EXPECT_EQ(PeerData(b), (std::pair<uint32_t, uint32_t>{8, 6}));
      for (uint32_t p : {a, b}) {
        const auto sent = Sent(Connection(p));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, 94u);
        EXPECT_EQ(sent[0].data, bytes) << "relayed unchanged";
      }
    } else {
      EXPECT_EQ(PeerData(b), (std::pair<uint32_t, uint32_t>{5, 6})) << "restored";
      EXPECT_EQ(Sent(Connection(a)).size(), 1u) << "only the proposer hears of a refusal";
      const auto sent = Sent(Connection(b));
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1].id, 95u);
      ASSERT_EQ(sent[1].data.size(), 4u);
      EXPECT_EQ(sent[1].data[0], 2);
    }
  }
  EXPECT_EQ(Load<uint32_t>(vel::base::ThreadData(ctx(), base()) + 24), 0u);
  // From another player's connection, or for a player not in the game: ignored.
  EventRecorder events(16);
  EXPECT_TRUE(Deliver(PeerMessage(Connection(a), 0, 0, 93, bytes, uint32_t(bytes.size()))));
  bytes[0] = uint8_t(bytes[0] & 1) | uint8_t(9 << 1);
  EXPECT_TRUE(Deliver(PeerMessage(Connection(b), 0, 0, 93, bytes, uint32_t(bytes.size()))));
  EXPECT_TRUE(events.events.empty());
}

}  // namespace
}  // namespace tavel::test
