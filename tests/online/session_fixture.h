// The host side of a session in guest memory: players with kit connections
// (their outgoing messages stay queued on the connection), the peer field
// table, and an independent reader of the bits the kit writes (least
// significant bit first, the buffer's own flag bit skipped).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "netsdk/connection.h"
#include "netsdk/kit_network.h"
#include "online/player.h"
#include "online/session.h"
#include "replica_fixture.h"

namespace tavel::test {

// Reads bits from guest bytes in the kit's order.
class KitBits {
 public:
  KitBits(const uint8_t* data, uint32_t bits, uint32_t start = 1) : data_(data), bits_(bits), pos_(start) {}
  uint64_t Take(uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos_) {
      if (pos_ >= bits_) {
        overrun_ = true;
        return 0;
      }
      v |= uint64_t((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
    }
    return v;
  }
  std::vector<uint8_t> Bytes(uint32_t n) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(uint8_t(Take(8)));
    return out;
  }
  uint32_t left() const { return pos_ >= bits_ ? 0 : bits_ - pos_; }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  uint32_t bits_, pos_;
  bool overrun_ = false;
};

// One type-30 message queued on a connection, decoded.
struct SentMessage {
  uint32_t type = 0, reliable = 0, id = 0, length = 0;
  std::vector<uint8_t> data;
  bool well_formed = false;
};

class SessionTest : public ReplicaTest {
 protected:
  static constexpr uint32_t kHost = vel::online::kHostObject;
  void SetUp() override {
    ReplicaTest::SetUp();
    GiveScratchStack();
  }
  OLNetHost& Host() { return Mgr()->host; }
  uint32_t HostList() { return kHost + uint32_t(offsetof(OLNetHost, peers)); }

  // The peer field table: one UINT32 always sent, one UINT32 behind a
  // changed bit.
  void UsePeerFields() {
    const uint32_t descs = Alloc(2 * 28);
    for (uint32_t k = 0; k < 2; ++k) {
      Store<uint32_t>(descs + 28 * k, vel::online::kUInt32);
      Store<uint32_t>(descs + 28 * k + 20, k == 0 ? 1u : 3u);
      Store<uint8_t>(descs + 28 * k + 24, 0x20);
    }
    Mgr()->peerFields.descs = descs;
    Mgr()->peerFields.count = 2;
    Mgr()->peerFields.size = 8;
  }

  // A game player with a connection to `ipv4`, appended to `list`.
  uint32_t NewPlayer(uint8_t id, OLNetPlayerList& list, uint32_t ipv4 = 0x0A000005u) {
    const uint32_t p = Call<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(OLNetPlayer)));
    Call(&vel_OLNetPlayer_Construct, p);
    Store<uint32_t>(p + 4, 1);
    Store<uint8_t>(p + 12, id);
    const uint32_t conn = Call<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(NetSdkUnicastConnection)));
    const uint32_t address = vel::netsdk::InternAddress(ctx(), base(), ipv4, 1201);
    Call<uint32_t>(&NetSdkUnicastConnection_Construct, conn, address);
    vel::netsdk::ReleaseRef(ctx(), base(), address);
    Store<uint32_t>(conn + 4, 1);
    Store<int32_t>(conn + 8, vel::netsdk::kConnectionConnected);
    Store<uint32_t>(p + 24, conn);
    list.peers[list.count] = p;
    list.count = list.count + 1;
    return p;
  }
  uint32_t Connection(uint32_t player) { return Load<uint32_t>(player + 24); }
  void SetPeerData(uint32_t player, uint32_t a, uint32_t b) {
    const uint32_t data = Load<uint32_t>(player + 28);
    Store<uint32_t>(data, a);
    Store<uint32_t>(data + 4, b);
  }
  std::pair<uint32_t, uint32_t> PeerData(uint32_t player) {
    const uint32_t data = Load<uint32_t>(player + 28);
    return {Load<uint32_t>(data), Load<uint32_t>(data + 4)};
  }

  // The messages queued on a connection, oldest first, decoded as type 30
  // with type checking off: id, length, length again, the bytes.
  std::vector<SentMessage> Sent(uint32_t connection) {
    std::vector<SentMessage> out;
    for (uint32_t node = Load<uint32_t>(connection + 80); node != 0; node = Load<uint32_t>(node)) {
      const uint32_t m = Load<uint32_t>(node + 4);
      SentMessage s;
      s.type = Load<uint32_t>(m + 8);
      s.reliable = Load<uint32_t>(node + 8);
      const uint32_t payload = Load<uint32_t>(m + 12);
      KitBits bits(base() + Load<uint32_t>(payload + 8), Load<uint32_t>(payload + 20));
      s.id = uint32_t(bits.Take(32));
      s.length = uint32_t(bits.Take(32));
      const uint32_t again = uint32_t(bits.Take(32));
      s.data = bits.Bytes(s.length);
      s.well_formed = !bits.overrun() && again == s.length && bits.left() == 0;
      out.push_back(s);
    }
    return out;
  }
  std::vector<uint32_t> SentIds(uint32_t connection) {
    std::vector<uint32_t> ids;
    for (const SentMessage& s : Sent(connection)) ids.push_back(s.id);
    return ids;
  }
};

}  // namespace tavel::test
