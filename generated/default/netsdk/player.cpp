// The kit's player base: id, controlled replica, connection.
#include <cstring>

#include "base/record.h"
#include "netsdk/netsdk.h"

namespace {
NetSdkPlayer* KitPlayerAt(uint8_t* base, uint32_t p) { return vel::base::Rec<NetSdkPlayer>(base, p); }
}  // namespace

KILN_GUEST_FUNCTION(NetSdkPlayer_Construct, 0) {
  std::memset(reinterpret_cast<uint8_t*>(KitPlayerAt(base, ctx.r3.u32)) + 4, 0, sizeof(NetSdkPlayer) - 4);
}

KILN_GUEST_FUNCTION(NetSdkPlayer_Destruct, 0) {
  const uint32_t p = ctx.r3.u32;
  const uint32_t replica = KitPlayerAt(base, p)->controlledReplica, connection = KitPlayerAt(base, p)->connection;
  KitPlayerAt(base, p)->controlledReplica = 0;
  KitPlayerAt(base, p)->connection = 0;
  vel::netsdk::ReleaseRef(ctx, base, replica);
  vel::netsdk::ReleaseRef(ctx, base, connection);
}

KILN_GUEST_FUNCTION(NetSdkPlayer_getId, 0) { ctx.r3.u64 = KitPlayerAt(base, ctx.r3.u32)->id; }

KILN_GUEST_FUNCTION(NetSdkPlayer_getControlledReplica, 0) {
  const uint32_t replica = KitPlayerAt(base, ctx.r3.u32)->controlledReplica;
  vel::netsdk::AddRef(base, replica);
  ctx.r3.u64 = replica;
}

KILN_GUEST_FUNCTION(NetSdkPlayer_setControlledReplica, 0) {
  const uint32_t p = ctx.r3.u32, replica = ctx.r4.u32;
  const uint32_t old = KitPlayerAt(base, p)->controlledReplica;
  if (old == replica) return;
  vel::netsdk::AddRef(base, replica);
  KitPlayerAt(base, p)->controlledReplica = replica;
  vel::netsdk::ReleaseRef(ctx, base, old);
}

// The kit's own part of a player on the wire: its id as a u8.
KILN_GUEST_FUNCTION(NetSdkPlayer_write, 0) {
  vel::netsdk::bits::WriteUInt8(ctx, base, ctx.r4.u32, KitPlayerAt(base, ctx.r3.u32)->id);
}

// (player, buffer) -> ok; the id is kept when the buffer runs out.
KILN_GUEST_FUNCTION(NetSdkPlayer_read, 0) {
  uint8_t id = 0;
  const bool ok = vel::netsdk::bits::ReadUInt8(base, ctx.r4.u32, id);
  if (ok) KitPlayerAt(base, ctx.r3.u32)->id = id;
  ctx.r3.u64 = ok;
}
