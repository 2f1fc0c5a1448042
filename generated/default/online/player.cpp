// Player records and the fixed player lists (255 slots, no holes).
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/session.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

OLNetPlayerList* ListAt(uint8_t* base, uint32_t list) { return Rec<OLNetPlayerList>(base, list); }

// Used slots, never more than the list holds.
uint32_t UsedSlots(const OLNetPlayerList* l) { return std::min<uint32_t>(l->count, vel::online::kPlayerListSlots); }

int32_t FindSlot(uint8_t* base, uint32_t list, uint32_t id) {
  if (list == 0) return -1;
  const OLNetPlayerList* l = ListAt(base, list);
  for (uint32_t i = 0, n = UsedSlots(l); i < n; ++i) {
    const uint32_t peer = l->peers[i];
    if (peer != 0 && Rec<NetSdkPlayer>(base, peer)->id == uint8_t(id)) return int32_t(i);
  }
  return -1;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLNetPlayerList_FindIndex, 0x821C5400) {
  ctx.r3.s64 = FindSlot(base, ctx.r3.u32, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(vel_OLNetPlayerList_Find, 0x821C5470) {
  const int32_t i = FindSlot(base, ctx.r3.u32, ctx.r4.u32);
  ctx.r3.u64 = i < 0 ? 0u : uint32_t(ListAt(base, ctx.r3.u32)->peers[i]);
}

KILN_GUEST_FUNCTION(vel_OLNetPlayerList_Remove, 0x821C54C8) {
  const uint32_t list = ctx.r3.u32;
  const int32_t i = FindSlot(base, list, ctx.r4.u32);
  if (i < 0) return;
  OLNetPlayerList* l = ListAt(base, list);
  const uint32_t peer = l->peers[i];
  const uint32_t n = UsedSlots(l);
  for (uint32_t k = uint32_t(i); k + 1 < n; ++k) l->peers[k] = uint32_t(l->peers[k + 1]);
  l->count = n - 1;
  vel::netsdk::ReleaseRef(ctx, base, peer);
}

KILN_GUEST_FUNCTION(vel_OLNetPlayerList_Clear, 0x821C5370) {
  const uint32_t list = ctx.r3.u32;
  const uint32_t n = UsedSlots(ListAt(base, list));
  for (uint32_t i = 0; i < n; ++i) vel::netsdk::ReleaseRef(ctx, base, ListAt(base, list)->peers[i]);
  ListAt(base, list)->count = 0;
}

// The embedded user command is made once: a second initialisation would
// replace its buffers without freeing them.
KILN_GUEST_FUNCTION(vel_OLNetPlayer_Construct, 0x821C5580) {
  const uint32_t peer = ctx.r3.u32;
  vel::guest::Call(&NetSdkPlayer_Construct, ctx, base, peer);
  Rec<OLNetPlayer>(base, peer)->kit.classTable = vel::online::kPlayerClass;
  vel::guest::Call(&vel_OLNetUserCommand_Construct, ctx, base, peer + uint32_t(offsetof(OLNetPlayer, command)));
  Rec<OLNetPlayer>(base, peer)->cleared60 = 0;
  const uint32_t size = Rec<OLNetMgr>(base, vel::online::kNetMgr)->peerFields.size;
  Rec<OLNetPlayer>(base, peer)->peerData = vel::memory::Alloc(ctx, base, size, 16, vel::memory::kHeapIdFromTag);
}

KILN_GUEST_FUNCTION(vel_OLNetPlayer_Destroy, 0x821C5608) {
  const uint32_t peer = ctx.r3.u32, flags = ctx.r4.u32;
  Rec<OLNetPlayer>(base, peer)->kit.classTable = vel::online::kPlayerClass;
  const uint32_t data = Rec<OLNetPlayer>(base, peer)->peerData;
  if (data != 0) vel::memory::FreeUser(ctx, base, data);
  Rec<OLNetPlayer>(base, peer)->peerData = 0;
  vel::guest::Call(&vel_OLNetUserCommand_Destruct, ctx, base, peer + uint32_t(offsetof(OLNetPlayer, command)));
  vel::guest::Call(&NetSdkPlayer_Destruct, ctx, base, peer);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, peer);
}

namespace {
// Destructor, then the kit's write and read of a player (session.h).
const kiln::ImageClassSlot kPlayerSlots[] = {
    {&vel_OLNetPlayer_Destroy, 0}, {&vel_OLNetPlayer_Write, 0}, {&vel_OLNetPlayer_Read, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetPlayer", vel::online::kPlayerClass, kPlayerSlots);
