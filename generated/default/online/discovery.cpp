// The LAN discovery holder (the games a search found, events 52 and 53) and
// the host's game info.
#include <cstring>

#include "base/record.h"
#include "netsdk/lan_discovery.h"
#include "netsdk/netsdk.h"
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/net_singletons.h"
#include "vel/guest_call.h"
#include "xdk/xdk_system.h"

namespace {

using vel::base::Rec;

constexpr uint32_t kDiscoveryDispatchEvent = 0x820DAE70u;
constexpr uint32_t kEventGameFound = 52, kEventSearchEnded = 53;
constexpr uint32_t kHolderClass = 0x82069C04u;

OLNetDiscovery* HolderAt(uint8_t* base, uint32_t h) { return Rec<OLNetDiscovery>(base, h); }
OLNetGameInfo* InfoAt(uint8_t* base, uint32_t g) { return Rec<OLNetGameInfo>(base, g); }

}  // namespace

// (holder, game-info reference by value)
KILN_GUEST_FUNCTION(vel_OLNetDiscovery_OnGameFound, 0x821C2E10) {
  const uint32_t holder = ctx.r3.u32, info = ctx.r4.u32;
  const uint32_t host = InfoAt(base, info)->kit.hostAddr;
  for (uint32_t g = HolderAt(base, holder)->head; g != 0; g = InfoAt(base, g)->next) {
    if (InfoAt(base, g)->kit.hostAddr == host) {
      vel::netsdk::ReleaseRef(ctx, base, info);
      return;
    }
  }
  vel::netsdk::AddRef(base, info);
  InfoAt(base, info)->next = 0;
  OLNetDiscovery* h = HolderAt(base, holder);
  if (h->tail != 0) {
    InfoAt(base, h->tail)->next = info;
  } else {
    h->head = info;
  }
  h->tail = info;
  h->count = h->count + 1;
  if (const uint32_t listener = h->listener; listener != 0) {
    vel::guest::StackFrame frame(ctx, base, 16);
    vel::base::Store32(base, frame.local(0), HolderAt(base, holder)->count - 1);
    vel::base::Store32(base, frame.local(4), info);
    vel::guest::CallAt(kDiscoveryDispatchEvent, ctx, base, listener, kEventGameFound, frame.local(0));
  }
  vel::netsdk::ReleaseRef(ctx, base, info);
}

KILN_GUEST_FUNCTION(vel_OLNetDiscovery_ClearGames, 0x821C2F68) {
  const uint32_t holder = ctx.r3.u32;
  uint32_t g = HolderAt(base, holder)->head;
  while (g != 0) {
    const uint32_t next = InfoAt(base, g)->next;
    vel::netsdk::ReleaseRef(ctx, base, g);
    g = next;
  }
  HolderAt(base, holder)->head = 0;
  HolderAt(base, holder)->tail = 0;
  HolderAt(base, holder)->count = 0;
}

KILN_GUEST_FUNCTION(vel_OLNetDiscovery_Finish, 0x821C2CB8) {
  const uint32_t holder = ctx.r3.u32;
  const uint32_t client = HolderAt(base, holder)->client;
  if (client == 0) return;
  vel::guest::Call(&NetSdkLANDiscoveryClient_removeListener, ctx, base, client, holder);
  if (HolderAt(base, holder)->client == client) vel::guest::CallVirtual(ctx, base, client, 0, 1u);
  HolderAt(base, holder)->client = 0;
  if (const uint32_t listener = HolderAt(base, holder)->listener; listener != 0)
    vel::guest::CallAt(kDiscoveryDispatchEvent, ctx, base, listener, kEventSearchEnded, 0u);
}

KILN_GUEST_FUNCTION(vel_OLNetDiscovery_DeletingDtor, 0x821C2C68) {
  const uint32_t holder = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&NetSdkDiscoveryListener_Destruct, ctx, base, holder);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, holder);
}

// (title id, custom data) -> a new game info with one reference, or 0.
KILN_GUEST_FUNCTION(vel_OLNetMgr_MakeHostGameInfo, 0x821C2D38) {
  const uint32_t title = ctx.r3.u32, data = ctx.r4.u32;
  const uint32_t network = vel::guest::CallByName<uint32_t>("NetSdkSingleton_NetImpl_getInstance", ctx, base);
  const uint32_t local =
      network == 0 ? 0u : vel::guest::CallByName<uint32_t>("NetSdkNetImpl_getLocalCommonAddr", ctx, base, network);
  vel::guest::StackFrame frame(ctx, base, 32);
  const uint32_t key_id = frame.local(0), key = frame.local(8);
  std::memset(frame.host(0), 0, 24);
  vel::guest::Call<int32_t>(&xdk::XNetCreateKey, ctx, base, key_id, key);
  const uint32_t holder = vel::guest::Call<uint32_t>(&vel_OLNet_GetGameInfoFactory, ctx, base);
  const uint32_t factory = holder == 0 ? 0 : vel::base::Load32(base, holder);
  const uint32_t info = factory == 0 ? 0 : vel::guest::CallVirtual<uint32_t>(ctx, base, factory, 1);
  if (info != 0) {
    vel::netsdk::AddRef(base, info);
    OLNetGameInfo* g = InfoAt(base, info);
    std::memcpy(g->kit.keyId, frame.host(0), sizeof(g->kit.keyId));
    std::memcpy(g->kit.key, frame.host(8), sizeof(g->kit.key));
    g->kit.titleId = title;
    vel::netsdk::AddRef(base, local);
    g->kit.hostAddr = local;
    const uint32_t size = Rec<OLNetMgr>(base, vel::online::kNetMgr)->gameInfoFields.size;
    const uint32_t custom = InfoAt(base, info)->customData;
    if (size != 0 && custom != 0 && data != 0)
      std::memmove(Rec<uint8_t>(base, custom), Rec<uint8_t>(base, data), size);
  }
  vel::netsdk::ReleaseRef(ctx, base, local);
  ctx.r3.u64 = info;
}

namespace {
// Over the kit's discovery-listener interface: deleting destructor, game found.
const kiln::ImageClassSlot kHolderSlots[] = {{&vel_OLNetDiscovery_DeletingDtor, 0}, {&vel_OLNetDiscovery_OnGameFound, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetDiscovery", kHolderClass, kHolderSlots);
