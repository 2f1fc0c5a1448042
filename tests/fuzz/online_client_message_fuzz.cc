// libFuzzer target: peer bytes as the payload of a host's message (kit type
// 30) handed to the client's message handler: the id, the length and the
// data block, message 94 read into a known player's data block and message
// 96 into the session's game info (guard bytes around both).
#include "online_session_fuzz.h"

namespace {

void ClientFuzzDispatch(PPCContext&, uint8_t*) {}

struct ClientMessageFuzz {
  tavel::fuzz::Environment* env;
  uint32_t peer_block, info_block, message;
};

ClientMessageFuzz& ClientEnv() {
  namespace tf = tavel::fuzz;
  static ClientMessageFuzz* f = [] {
    auto* e = new tf::Environment();
    tavel::test::SetOnlineConstants(*e);
    e->Double(0x820DAE70u, &ClientFuzzDispatch);
    const OLFieldGroup fields = tf::TextFields(*e);
    tf::SessionMgr(*e)->peerFields = fields;
    tf::SessionMgr(*e)->gameInfoFields = fields;
    const uint32_t peer_block = tf::GuardedBlock(*e), info_block = tf::GuardedBlock(*e);
    const uint32_t p = tf::SessionPlayer(*e, 1, peer_block);
    const uint32_t info = e->Alloc(48);
    e->Store<uint32_t>(info + 40, info_block);
    OLNetClient& client = tf::SessionMgr(*e)->client;
    client.listener = 0x5000u;
    client.peers.peers[0] = p;
    client.peers.count = 1;
    client.sessionGameInfo = info;
    return new ClientMessageFuzz{e, peer_block, info_block, e->Run<uint32_t>(&NetSdk_Allocate, 24u)};
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace tf = tavel::fuzz;
  if (size > 0x4000) return 0;
  ClientMessageFuzz& f = ClientEnv();
  auto& env = *f.env;
  tf::FillGuards(env, f.peer_block);
  tf::FillGuards(env, f.info_block);
  tf::ReceivedMessage(env, f.message, 30u, data, size);
  env.Run<bool>(&vel_OLNetClient_OnMessage, vel::online::kClientObject + 16, f.message);
  if (!tf::GuardsHold(env, f.peer_block) || !tf::GuardsHold(env, f.info_block) || !tf::ScratchEmpty(env)) std::abort();
  env.Run(&NetSdkMessage_DeletingDtor, f.message, 0u);
  return 0;
}
