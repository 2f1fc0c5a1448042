// The kit's game description. Its own wire fields: the title id (u32), the
// session key id (8 bytes) and the key-exchange key (16 bytes); the host
// address never travels (a receiver takes it from the datagram's source).
#include <cstring>

#include "base/record.h"
#include "netsdk/netsdk.h"

namespace {

NetSdkGameInfo* GameInfoAt(uint8_t* base, uint32_t g) { return vel::base::Rec<NetSdkGameInfo>(base, g); }

}  // namespace

KILN_GUEST_FUNCTION(NetSdkGameInfo_Construct, 0) {
  NetSdkGameInfo* g = GameInfoAt(base, ctx.r3.u32);
  std::memset(reinterpret_cast<uint8_t*>(g) + 4, 0, sizeof(NetSdkGameInfo) - 4);
  g->titleId = 0xFFFFFFFFu;
}

KILN_GUEST_FUNCTION(NetSdkGameInfo_Destruct, 0) {
  const uint32_t g = ctx.r3.u32;
  const uint32_t addr = GameInfoAt(base, g)->hostAddr;
  GameInfoAt(base, g)->hostAddr = 0;
  vel::netsdk::ReleaseRef(ctx, base, addr);
}

KILN_GUEST_FUNCTION(NetSdkGameInfo_serialize, 0) {
  const uint32_t g = ctx.r3.u32, buffer = ctx.r4.u32;
  namespace gb = vel::netsdk::bits;
  gb::WriteUInt32(ctx, base, buffer, GameInfoAt(base, g)->titleId);
  gb::WriteBits(ctx, base, buffer, g + offsetof(NetSdkGameInfo, keyId), 64);
  gb::WriteBits(ctx, base, buffer, g + offsetof(NetSdkGameInfo, key), 128);
}

// Reads into a copy first, so a short message changes nothing.
KILN_GUEST_FUNCTION(NetSdkGameInfo_deserialize, 0) {
  const uint32_t g = ctx.r3.u32, buffer = ctx.r4.u32;
  namespace gb = vel::netsdk::bits;
  uint32_t title = 0;
  bool ok = gb::ReadUInt32(base, buffer, title);
  uint64_t key_id = 0, key_lo = 0, key_hi = 0;
  ok = ok && gb::ReadRaw(base, buffer, 64, key_id) && gb::ReadRaw(base, buffer, 64, key_lo) &&
       gb::ReadRaw(base, buffer, 64, key_hi);
  if (ok) {
    NetSdkGameInfo* gi = GameInfoAt(base, g);
    gi->titleId = title;
    for (int i = 0; i < 8; ++i) {
      gi->keyId[i] = uint8_t(key_id >> (8 * i));
      gi->key[i] = uint8_t(key_lo >> (8 * i));
      gi->key[8 + i] = uint8_t(key_hi >> (8 * i));
    }
  }
  ctx.r3.u64 = ok;
}

KILN_GUEST_FUNCTION(NetSdkGameInfo_getHostAddr, 0) {
  const uint32_t addr = GameInfoAt(base, ctx.r3.u32)->hostAddr;
  vel::netsdk::AddRef(base, addr);
  ctx.r3.u64 = addr;
}
