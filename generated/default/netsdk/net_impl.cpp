// The kit's network implementation (a singleton destroyed by NetSdkCore_quit):
// start opens the kit's UDP socket (status 1, or -1 when the socket layer
// refuses), the pump learns this machine's address (status 2). Connections
// to peers belong to the connection store, which is not part of this kit
// yet: until it is, datagrams that arrive are counted and dropped and
// nothing is queued to dispatch or send.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/kit_network.h"
#include "netsdk/kit_sockets.h"
#include "netsdk/netsdk.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;
namespace sk = vel::netsdk::sockets;

NetSdkStatics* NetStatics(uint8_t* base) { return Rec<NetSdkStatics>(base, vel::netsdk::kStatics); }
NetSdkNetImpl* ImplAt(uint8_t* base, uint32_t impl) { return Rec<NetSdkNetImpl>(base, impl); }

}  // namespace

namespace vel::netsdk {

uint32_t InternAddress(PPCContext& ctx, uint8_t* base, uint32_t ipv4, uint32_t port) {
  for (uint32_t a = NetStatics(base)->addresses; a != 0; a = Rec<NetSdkCommonAddr>(base, a)->next) {
    const auto* c = Rec<NetSdkCommonAddr>(base, a);
    if (c->ipv4 == ipv4 && c->port == port) {
      AddRef(base, a);
      return a;
    }
  }
  const uint32_t a = Allocate(ctx, base, sizeof(NetSdkCommonAddr));
  auto* c = Rec<NetSdkCommonAddr>(base, a);
  std::memset(reinterpret_cast<uint8_t*>(c), 0, sizeof(*c));
  c->classTable = kCommonAddrClass;
  c->refCount = 2;  // the interned list's and the caller's
  c->ipv4 = ipv4;
  c->port = port;
  c->next = NetStatics(base)->addresses;
  NetStatics(base)->addresses = a;
  return a;
}

}  // namespace vel::netsdk

// (address, XNADDR out): this console's address in bytes 0-3; the online
// address (bytes 4-7) is 0.0.0.0, online services being offline. No address
// (a network that failed to start) reads as 0.0.0.0 for both.
KILN_GUEST_FUNCTION(NetSdkCommonAddr_getXnAddr, 0) {
  const uint32_t address = ctx.r3.u32, out = ctx.r4.u32;
  const auto* c = address == 0 ? nullptr : Rec<NetSdkCommonAddr>(base, address);
  vel::base::Store32(base, out, c == nullptr ? 0u : uint32_t(c->ipv4));
  vel::base::Store32(base, out + 4, c == nullptr ? 0u : uint32_t(c->onlineIpv4));
}

KILN_GUEST_FUNCTION(NetSdkSingleton_NetImpl_getInstance, 0) {
  uint32_t impl = NetStatics(base)->netImpl;
  if (impl == 0) {
    impl = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkNetImpl));
    auto* n = ImplAt(base, impl);
    std::memset(reinterpret_cast<uint8_t*>(n), 0, sizeof(*n));
    n->classTable = vel::netsdk::kNetImplClass;
    n->refCount = 1;
    n->socket = -1;
    NetStatics(base)->netImpl = impl;
    const uint32_t registry = vel::guest::Call<uint32_t>(&NetSdkSingletonRegistry_getInstance, ctx, base);
    vel::guest::Call<bool>(&NetSdkSingletonRegistry_add, ctx, base, registry,
                           vel::guest::AddressOf(&NetSdkNetImpl_DestroySingleton));
  }
  ctx.r3.u64 = impl;
}

// Closes the socket and drops the addresses the kit holds.
KILN_GUEST_FUNCTION(NetSdkNetImpl_DestroySingleton, 0) {
  const uint32_t impl = NetStatics(base)->netImpl;
  if (impl == 0) return;
  NetStatics(base)->netImpl = 0;
  sk::Close(ImplAt(base, impl)->socket);
  const uint32_t local = ImplAt(base, impl)->localAddr, conditioning = ImplAt(base, impl)->conditioning;
  vel::netsdk::ReleaseRef(ctx, base, local);
  vel::netsdk::ReleaseRef(ctx, base, conditioning);
  vel::netsdk::Deallocate(ctx, base, impl);
  uint32_t a = NetStatics(base)->addresses;
  NetStatics(base)->addresses = 0;
  while (a != 0) {
    const uint32_t next = Rec<NetSdkCommonAddr>(base, a)->next;
    Rec<NetSdkCommonAddr>(base, a)->next = 0;
    vel::netsdk::ReleaseRef(ctx, base, a);
    a = next;
  }
}

// (impl, settings) -> true when the socket is open. A second start keeps
// the open socket.
KILN_GUEST_FUNCTION(NetSdkNetImpl_start, 0) {
  const uint32_t impl = ctx.r3.u32, settings = ctx.r4.u32;
  const auto* s = Rec<NetSdkStartSettings>(base, settings);
  auto* n = ImplAt(base, impl);
  n->option = s->option;
  const uint32_t conditioning = s->conditioning, old = n->conditioning;
  vel::netsdk::AddRef(base, conditioning);
  ImplAt(base, impl)->conditioning = conditioning;
  vel::netsdk::ReleaseRef(ctx, base, old);
  n = ImplAt(base, impl);
  if (n->socket < 0) n->socket = sk::OpenUdp(0);
  n->status = n->socket < 0 ? -1 : 1;
  if (n->socket < 0) KILN_LOG_ERROR(vel, "[netsdk] the socket layer refused a UDP socket");
  ctx.r3.u64 = n->socket >= 0;
}

KILN_GUEST_FUNCTION(NetSdkNetImpl_getStatus, 0) { ctx.r3.s64 = ImplAt(base, ctx.r3.u32)->status; }

// While waiting: the address is known as soon as the socket is bound.
KILN_GUEST_FUNCTION(NetSdkNetImpl_pump, 0) {
  const uint32_t impl = ctx.r3.u32;
  if (ImplAt(base, impl)->status != 1) return;
  const uint32_t port = sk::BoundPort(ImplAt(base, impl)->socket);
  const uint32_t local = vel::netsdk::InternAddress(ctx, base, sk::LocalIPv4(), port);
  const uint32_t old = ImplAt(base, impl)->localAddr;
  ImplAt(base, impl)->localAddr = local;
  vel::netsdk::ReleaseRef(ctx, base, old);
  ImplAt(base, impl)->status = 2;
}

KILN_GUEST_FUNCTION(NetSdkNetImpl_receiveAll, 0) {
  auto* n = ImplAt(base, ctx.r3.u32);
  if (n->status == 2) n->dropped = n->dropped + sk::Drain(n->socket);
}

// No connection exists to dispatch from or send to (see the file comment).
KILN_GUEST_FUNCTION(NetSdkNetImpl_dispatchAll, 0) {}
KILN_GUEST_FUNCTION(NetSdkNetImpl_sendAll, 0) {}

KILN_GUEST_FUNCTION(NetSdkNetImpl_getLocalCommonAddr, 0) {
  const uint32_t local = ImplAt(base, ctx.r3.u32)->localAddr;
  vel::netsdk::AddRef(base, local);
  ctx.r3.u64 = local;
}

KILN_GUEST_FUNCTION(NetSdkStartSettings_Construct, 0) {
  std::memset(Rec<uint8_t>(base, ctx.r3.u32), 0, sizeof(NetSdkStartSettings));
}

KILN_GUEST_FUNCTION(NetSdkStartSettings_Destruct, 0) {
  auto* s = Rec<NetSdkStartSettings>(base, ctx.r3.u32);
  const uint32_t conditioning = s->conditioning;
  s->conditioning = 0;
  vel::netsdk::ReleaseRef(ctx, base, conditioning);
}

KILN_GUEST_FUNCTION(NetSdkConditioning_Construct, 0) {
  auto* c = Rec<NetSdkConditioning>(base, ctx.r3.u32);
  std::memset(reinterpret_cast<uint8_t*>(c), 0, sizeof(*c));
  c->classTable = vel::netsdk::kConditioningClass;
  c->refCount = 1;
  ctx.r3.u64 = ctx.r3.u32;
}

KILN_GUEST_FUNCTION(NetSdkConditioning_setValue, 0) { Rec<NetSdkConditioning>(base, ctx.r3.u32)->single = float(ctx.f1); }

KILN_GUEST_FUNCTION(NetSdkConditioning_setValues, 0) {
  auto* c = Rec<NetSdkConditioning>(base, ctx.r3.u32);
  c->triple[0] = float(ctx.f1);
  c->triple[1] = float(ctx.f2);
  c->triple[2] = float(ctx.f3);
}

// (object, argument): marks the values ready; they are kept, not applied.
KILN_GUEST_FUNCTION(NetSdkConditioning_prepare, 0) { Rec<NetSdkConditioning>(base, ctx.r3.u32)->prepared = 1; }

KILN_GUEST_FUNCTION(NetSdkLobbyService_Construct, 0) {
  auto* s = Rec<NetSdkLobbyService>(base, ctx.r3.u32);
  std::memset(reinterpret_cast<uint8_t*>(s), 0, sizeof(*s));
  s->classTable = vel::netsdk::kLobbyServiceClass;
  s->refCount = 1;
  ctx.r3.u64 = ctx.r3.u32;
}

KILN_GUEST_FUNCTION(NetSdkLobbyService_setListener, 0) { Rec<NetSdkLobbyService>(base, ctx.r3.u32)->listener = ctx.r4.u32; }

namespace {
const kiln::ImageClassSlot kCommonAddrSlots[] = {{&NetSdkObject_DeletingDtor, 0}};
const kiln::ImageClassSlot kNetImplSlots[] = {{nullptr, 0}};
// Conditioning: deleting destructor, prepare.
const kiln::ImageClassSlot kConditioningSlots[] = {{&NetSdkObject_DeletingDtor, 0},
                                                   {&NetSdkConditioning_prepare, 0}};
const kiln::ImageClassSlot kLobbyServiceSlots[] = {{&NetSdkObject_DeletingDtor, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("NetSdkCommonAddr", vel::netsdk::kCommonAddrClass, kCommonAddrSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkNetImpl", vel::netsdk::kNetImplClass, kNetImplSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkConditioning", vel::netsdk::kConditioningClass, kConditioningSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkLobbyService", vel::netsdk::kLobbyServiceClass, kLobbyServiceSlots);
