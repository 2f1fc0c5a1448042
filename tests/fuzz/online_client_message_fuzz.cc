// libFuzzer target: peer bytes as the payload of a host's message (kit type
// 30) handed to the client's message handler: the id, the length and the
// data block, message 94 read into a known player's data block and message
// 96 into the session's game info (guard bytes around both).
#include <cstdlib>

#include "../online/online_fixture.h"
#include "fuzz_support.h"
#include "netsdk/connection.h"
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/session.h"

namespace {

constexpr uint32_t kClientGuard = 32, kClientBlock = 12;

void ClientFuzzDispatch(PPCContext&, uint8_t*) {}

struct ClientMessageFuzz {
  tavel::fuzz::Environment* env;
  uint32_t peer_block, info_block, message;
};

ClientMessageFuzz& ClientEnv() {
  static ClientMessageFuzz* f = [] {
    auto* e = new tavel::fuzz::Environment();
    tavel::test::SetOnlineConstants(*e);
    e->Double(0x820DAE70u, &ClientFuzzDispatch);
    // Peer and game-info fields: a number, then a text of 8 behind a changed bit.
    const uint32_t d = e->Alloc(2 * 28);
    e->Store<uint32_t>(d, 2);
    e->Store<uint32_t>(d + 20, 1);
    e->Store<uint32_t>(d + 28, 13);
    e->Store<uint32_t>(d + 28 + 4, 8);
    e->Store<uint32_t>(d + 28 + 20, 3);
    auto* m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->peerFields = {d, 2, kClientBlock};
    m->gameInfoFields = {d, 2, kClientBlock};
    const uint32_t p = e->Run<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(OLNetPlayer)));
    e->Run(&vel_OLNetPlayer_Construct, p);
    e->Store<uint32_t>(p + 4, 1);
    e->Store<uint8_t>(p + 12, 1);
    const uint32_t peer_block = e->Alloc(kClientBlock + 2 * kClientGuard) + kClientGuard;
    e->Store<uint32_t>(p + 28, peer_block);
    const uint32_t info = e->Alloc(48);
    const uint32_t info_block = e->Alloc(kClientBlock + 2 * kClientGuard) + kClientGuard;
    e->Store<uint32_t>(info + 40, info_block);
    m = reinterpret_cast<OLNetMgr*>(kiln::memory::Translate(e->base(), vel::online::kNetMgr));
    m->client.listener = 0x5000u;
    m->client.peers.peers[0] = p;
    m->client.peers.count = 1;
    m->client.sessionGameInfo = info;
    return new ClientMessageFuzz{e, peer_block, info_block, e->Run<uint32_t>(&NetSdk_Allocate, 24u)};
  }();
  return *f;
}

bool GuardsHold(tavel::fuzz::Environment& env, uint32_t block) {
  for (uint32_t i = 0; i < kClientGuard; ++i)
    if (env.Load<uint8_t>(block - kClientGuard + i) != 0xA5 || env.Load<uint8_t>(block + kClientBlock + i) != 0xA5)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000) return 0;
  ClientMessageFuzz& f = ClientEnv();
  auto& env = *f.env;
  for (uint32_t block : {f.peer_block, f.info_block})
    for (uint32_t i = 0; i < kClientBlock + 2 * kClientGuard; ++i) env.Store<uint8_t>(block - kClientGuard + i, 0xA5);
  env.Run<uint32_t>(&NetSdkMessage_Construct, f.message, 30u, 0u);
  env.Store<uint32_t>(f.message + 4, 1);
  const uint32_t payload = env.Load<uint32_t>(f.message + 12);
  const uint32_t bytes = env.Run<uint32_t>(&NetSdk_Allocate, uint32_t(size) + 1);
  env.StoreBytes(bytes, data, size);
  env.Run(&NetSdkBitBuffer_Destruct, payload);
  env.Run(&NetSdkBitBuffer_FromBits, payload, bytes, uint32_t(size * 8));
  env.Store<uint32_t>(payload + 4, 1);  // the message's reference
  env.Run(&NetSdk_Deallocate, bytes);
  env.Run<bool>(&vel_OLNetClient_OnMessage, vel::online::kClientObject + 16, f.message);
  if (!GuardsHold(env, f.peer_block) || !GuardsHold(env, f.info_block)) std::abort();
  if (env.Load<uint32_t>(vel::base::ThreadData(env.ctx(), env.base()) + 24) != 0) std::abort();
  env.Run(&NetSdkMessage_DeletingDtor, f.message, 0u);
  return 0;
}
