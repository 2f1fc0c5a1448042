// The net manager's two per-frame steps: the network step (start-up pump,
// the one-time address texts and lobby service, receive and dispatch) and
// the online step (lobby listener, client, host, discovery search).
#include <algorithm>
#include <cstring>
#include <string>

#include "base/record.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "vel/guest_call.h"
#include "xdk/xdk_strings.h"

namespace {

using vel::base::Rec;
using vel::guest::CallAt;
using vel::guest::CallByName;

// Set once the address texts and the lobby service exist.
constexpr uint32_t kAddressTextsByte = 0x8249BC38u;
// "%d.%d.%d.%d"-style format of the address texts (an image fact).
constexpr uint32_t kAddressFormat = 0x82069CF4u;
// Lobby listener (Part of the later online issue) and its words.
constexpr uint32_t kLobbyListener = 0x8249BE40u, kLobbyState = 0x8249BE48u, kLobbyService = 0x8249BE4Cu,
                   kLobbyReady = 0x8249BE70u;
constexpr uint32_t kLobbyServiceSize = 268;
// Neighbours reached by address until their issue lands.
constexpr uint32_t kLobbyBeginStep = 0x821CB7B8u, kLobbyServiceStep = 0x821CB950u, kLobbyResultStep = 0x821CBA88u,
                   kClientStep = 0x821BFB18u, kHostUpdate = 0x821C9DF0u, kDiscoveryFinish = 0x821C2CB8u;
// The kit discovery client's state word: 1 while a search runs.
constexpr uint32_t kDiscoveryClientState = 52;
constexpr uint32_t kNetStatusWaiting = 1;

OLNetMgr* NetMgr(uint8_t* base) { return Rec<OLNetMgr>(base, vel::online::kNetMgr); }

uint32_t NetImpl(PPCContext& ctx, uint8_t* base) {
  return CallByName<uint32_t>("NetSdkSingleton_NetImpl_getInstance", ctx, base);
}

int32_t NetStatus(PPCContext& ctx, uint8_t* base, uint32_t network) {
  return CallByName<int32_t>("NetSdkNetImpl_getStatus", ctx, base, network);
}

// Formats four address bytes (most significant first) into a 16-byte text:
// at most 15 characters and the terminator, whatever the format yields.
void FormatAddressText(uint8_t* base, const uint8_t* bytes, char* text) {
  int next = 0;
  std::string out = xdk::FormatGuest(base, kAddressFormat, [&]() -> uint64_t { return next < 4 ? bytes[next++] : 0; });
  const size_t n = std::min<size_t>(out.size(), 15);
  std::memcpy(text, out.data(), n);
  text[n] = '\0';
}

// The one-time step once the network knows its address: the address texts
// from the console address record and the lobby service with its listener.
void WriteAddressTexts(PPCContext& ctx, uint8_t* base, uint32_t network) {
  OLNetMgr* mgr = NetMgr(base);
  {
    vel::guest::StackFrame frame(ctx, base, 48);
    const uint32_t xnaddr = frame.local(0);
    std::memset(frame.host(0), 0, 48);
    const uint32_t address = CallByName<uint32_t>("NetSdkNetImpl_getLocalCommonAddr", ctx, base, network);
    CallByName("NetSdkCommonAddr_getXnAddr", ctx, base, address, xnaddr);
    vel::netsdk::ReleaseRef(ctx, base, address);
    uint8_t bytes[8];
    std::memcpy(bytes, frame.host(0), 8);
    FormatAddressText(base, bytes, mgr->localAddress);
    if (bytes[4] != 0 || bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0) {
      FormatAddressText(base, bytes + 4, mgr->onlineAddress);
    }
  }
  uint32_t service = vel::netsdk::Allocate(ctx, base, kLobbyServiceSize);
  if (service != 0) service = CallByName<uint32_t>("NetSdkLobbyService_Construct", ctx, base, service);
  kiln::memory::Store<uint32_t>(base, kLobbyService, service);
  if (service != 0) CallByName("NetSdkLobbyService_setListener", ctx, base, service, kLobbyListener);
  kiln::memory::Store<uint32_t>(base, kLobbyReady, 1);
  *kiln::memory::Translate(base, kAddressTextsByte) = 1;
}

int32_t LobbyState(uint8_t* base) { return kiln::memory::Load<int32_t>(base, kLobbyState); }

}  // namespace

KILN_GUEST_FUNCTION(vel_Engine_UpdateNetwork, 0x821C4B68) {
  if (NetMgr(base)->started == 0) return;
  uint32_t network = NetImpl(ctx, base);
  if (NetStatus(ctx, base, network) == kNetStatusWaiting) {
    CallByName("NetSdkNetImpl_pump", ctx, base, network);
    return;
  }
  if (*kiln::memory::Translate(base, kAddressTextsByte) == 0) WriteAddressTexts(ctx, base, network);
  network = NetImpl(ctx, base);
  CallByName("NetSdkNetImpl_receiveAll", ctx, base, network);
  CallByName("NetSdkNetImpl_dispatchAll", ctx, base, network);
}

KILN_GUEST_FUNCTION(vel_Engine_UpdateOnline, 0x821C45D8) {
  const float step = static_cast<float>(ctx.f1);
  OLNetMgr* mgr = NetMgr(base);
  if (mgr->started == 0) return;
  if (NetStatus(ctx, base, NetImpl(ctx, base)) == kNetStatusWaiting) return;
  int32_t state = LobbyState(base);
  if (state == 0) {
    CallAt(kLobbyBeginStep, ctx, base, kLobbyListener);
    state = LobbyState(base);
  }
  if (state >= 1 && state <= 3) {
    CallAt(kLobbyServiceStep, ctx, base, kLobbyListener);
    state = LobbyState(base);
    if (state == 2 || state == 3) CallAt(kLobbyResultStep, ctx, base, kLobbyListener);
  }
  const uint32_t record = vel::online::kNetMgr;
  if (mgr->client.running != 0) CallAt(kClientStep, ctx, base, record + uint32_t(offsetof(OLNetMgr, client)), step);
  if (mgr->host.hosting != 0) CallAt(kHostUpdate, ctx, base, record + uint32_t(offsetof(OLNetMgr, host)), step);
  if (const uint32_t search = mgr->discovery.client; search != 0) {
    if (kiln::memory::Load<uint32_t>(base, search + kDiscoveryClientState) == 1) {
      CallByName("NetSdkLANDiscoveryClient_update", ctx, base, search);
    } else {
      CallAt(kDiscoveryFinish, ctx, base, record + uint32_t(offsetof(OLNetMgr, discovery)));
    }
  }
}
