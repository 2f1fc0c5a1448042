// libFuzzer target: peer bytes as the payload of a player's message (kit
// type 29) handed to the host's message handler: the header, the data block
// and its length, message 93 with the peer fields read into the player's
// block (guard bytes around it), and the forwarding to other players.
#include "netsdk/kit_network.h"
#include "online_session_fuzz.h"

namespace {

void PeerFuzzDispatch(PPCContext&, uint8_t*) {}

struct PeerMessageFuzz {
  tavel::fuzz::Environment* env;
  uint32_t player, block, message;
};

PeerMessageFuzz& PeerEnv() {
  namespace tf = tavel::fuzz;
  static PeerMessageFuzz* f = [] {
    auto* e = new tf::Environment();
    tavel::test::SetOnlineConstants(*e);
    e->Double(0x820DAE70u, &PeerFuzzDispatch);
    tf::SessionMgr(*e)->peerFields = tf::TextFields(*e);
    tf::SessionMgr(*e)->host.listener = 0x5000u;
    const uint32_t block = tf::GuardedBlock(*e);
    const uint32_t p = tf::SessionPlayer(*e, 1, block);
    tf::SessionMgr(*e)->host.peers.peers[0] = p;
    tf::SessionMgr(*e)->host.peers.count = 1;
    return new PeerMessageFuzz{e, p, block, e->Run<uint32_t>(&NetSdk_Allocate, 24u)};
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace tf = tavel::fuzz;
  if (size > 0x4000) return 0;
  PeerMessageFuzz& f = PeerEnv();
  auto& env = *f.env;
  tf::FillGuards(env, f.block);
  // A fresh connection for the player each run, so forwarded messages do
  // not pile up.
  const uint32_t conn = env.Run<uint32_t>(&NetSdk_Allocate, uint32_t(sizeof(NetSdkUnicastConnection)));
  const uint32_t address = vel::netsdk::InternAddress(env.ctx(), env.base(), 0x0A000005u, 1201);
  env.Run<uint32_t>(&NetSdkUnicastConnection_Construct, conn, address);
  vel::netsdk::ReleaseRef(env.ctx(), env.base(), address);
  env.Store<uint32_t>(conn + 4, 2);  // the player's and the message's
  env.Store<int32_t>(conn + 8, vel::netsdk::kConnectionConnected);
  env.Store<uint32_t>(f.player + 24, conn);
  tf::ReceivedMessage(env, f.message, 29u, data, size);
  env.Store<uint32_t>(f.message + 16, conn);
  env.Run<bool>(&vel_OLNetHost_OnMessage, vel::online::kHostObject + 4, f.message);
  if (!tf::GuardsHold(env, f.block) || !tf::ScratchEmpty(env)) std::abort();
  env.Store<uint32_t>(f.player + 24, 0);
  env.Run(&NetSdkMessage_DeletingDtor, f.message, 0u);
  env.Run(&NetSdkUnicastConnection_DeletingDtor, conn, 1u);
  return 0;
}
