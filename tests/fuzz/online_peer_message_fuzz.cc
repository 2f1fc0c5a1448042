// libFuzzer target: peer bytes as the payload of a player's message (kit
// type 29) handed to the host's message handler: the header, the data block
// and its length, message 93 with the peer fields read into the player's
// block (guard bytes around it), and the forwarding to other players.
#include <cstdlib>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "netsdk/connection.h"
#include "netsdk/kit_network.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/session.h"

namespace {

constexpr uint32_t kPeerGuard = 32, kPeerBlock = 12;

void PeerFuzzDispatch(PPCContext&, uint8_t*) {}

struct PeerMessageFuzz {
  tavel::fuzz::Environment* env;
  uint32_t player, block, message;
};

PeerMessageFuzz& PeerEnv() {
  static PeerMessageFuzz* f = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    e->Double(0x820DAE70u, &PeerFuzzDispatch);
    // Peer fields: a number, then a text of 8 behind a changed bit.
    const uint32_t d = e->Alloc(2 * 28);
    e->Store<uint32_t>(d, 2);
    e->Store<uint32_t>(d + 20, 1);
    e->Store<uint32_t>(d + 28, 13);
    e->Store<uint32_t>(d + 28 + 4, 8);
    e->Store<uint32_t>(d + 28 + 20, 3);
    auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->peerFields.descs = d;
    m->peerFields.count = 2;
    m->peerFields.size = kPeerBlock;
    m->host.listener = 0x5000u;
    const uint32_t p = e->Run<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(OLNetPlayer)));
    e->Run(&vel_OLNetPlayer_Construct, p);
    e->Store<uint32_t>(p + 4, 1);
    e->Store<uint8_t>(p + 12, 1);
    const uint32_t block = e->Alloc(kPeerBlock + 2 * kPeerGuard) + kPeerGuard;
    e->Store<uint32_t>(p + 28, block);
    m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->host.peers.peers[0] = p;
    m->host.peers.count = 1;
    return new PeerMessageFuzz{e, p, block, e->Run<uint32_t>(&NetSdk_Allocate, 24u)};
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000) return 0;
  PeerMessageFuzz& f = PeerEnv();
  auto& env = *f.env;
  for (uint32_t i = 0; i < kPeerBlock + 2 * kPeerGuard; ++i) env.Store<uint8_t>(f.block - kPeerGuard + i, 0xA5);
  // A fresh connection for the player each run, so forwarded messages do
  // not pile up.
  const uint32_t conn = env.Run<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(NetSdkUnicastConnection)));
  const uint32_t address = vel::netsdk::InternAddress(env.ctx(), env.base(), 0x0A000005u, 1201);
  env.Run<uint32_t>(&NetSdkUnicastConnection_Construct, conn, address);
  vel::netsdk::ReleaseRef(env.ctx(), env.base(), address);
  env.Store<uint32_t>(conn + 4, 2);  // the player's and the message's
  env.Store<int32_t>(conn + 8, vel::netsdk::kConnectionConnected);
  env.Store<uint32_t>(f.player + 24, conn);

  env.Run<uint32_t>(&NetSdkMessage_Construct, f.message, 29u, 0u);
  env.Store<uint32_t>(f.message + 4, 1);
  env.Store<uint32_t>(f.message + 16, conn);
  const uint32_t payload = env.Load<uint32_t>(f.message + 12);
  const uint32_t bytes = env.Run<uint32_t>(&NetSdk_Allocate, uint32_t(size) + 1);
  env.StoreBytes(bytes, data, size);
  env.Run(&NetSdkBitBuffer_Destruct, payload);
  env.Run(&NetSdkBitBuffer_FromBits, payload, bytes, uint32_t(size * 8));
  env.Store<uint32_t>(payload + 4, 1);  // the message's reference
  env.Run(&NetSdk_Deallocate, bytes);
  env.Run<bool>(&vel_OLNetHost_OnMessage, vel::online::kHostObject + 4, f.message);
  const auto* b = reinterpret_cast<const NetSdkBitBuffer*>(kiln::memory::Translate(env.base(), payload));
  if (b->readPos > b->bitCount && b->failed == 0) std::abort();
  for (uint32_t i = 0; i < kPeerGuard; ++i) {
    if (env.Load<uint8_t>(f.block - kPeerGuard + i) != 0xA5 || env.Load<uint8_t>(f.block + kPeerBlock + i) != 0xA5)
      std::abort();
  }
  if (env.Load<uint32_t>(vel::base::ThreadData(env.ctx(), env.base()) + 24) != 0) std::abort();
  env.Store<uint32_t>(f.player + 24, 0);
  env.Run(&NetSdkMessage_DeletingDtor, f.message, 0u);
  env.Run(&NetSdkUnicastConnection_DeletingDtor, conn, 1u);
  return 0;
}
