// Zones from the object library: set-up from the stored record and its
// vertex list, the extra record of sub-chunk 2604, its deep copy and its
// release. Counts that the package gives are checked against the data that
// holds them before anything is allocated or read.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "logic/typed_objects.h"
#include "memory/memory_manager.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using vel::guest::CallAt;
namespace zr = vel::logic::zone;

namespace {

GOZone* ZoneOf(uint8_t* base, uint32_t z) { return vel::base::Rec<GOZone>(base, z); }
GOZoneExtra* ExtraOf(uint8_t* base, uint32_t e) { return vel::base::Rec<GOZoneExtra>(base, e); }

uint64_t ZoneStreamPos(uint8_t* base, uint32_t stream) {
  const BUStream* s = vel::base::Rec<BUStream>(base, stream);
  return uint64_t(s->windowPos) + s->pos;
}

// Bytes of the stream after its position.
uint64_t ZoneStreamLeft(uint8_t* base, uint32_t stream) {
  uint64_t size = vel::base::Rec<BUStream>(base, stream)->size, pos = ZoneStreamPos(base, stream);
  return size > pos ? size - pos : 0;
}

// Bytes of an open sub-chunk after the stream's position.
uint64_t ZoneChunkLeft(uint8_t* base, uint32_t chunk, uint32_t stream) {
  uint64_t end = vel::base::Rec<LDChunk>(base, chunk)->end, pos = ZoneStreamPos(base, stream);
  return end > pos ? end - pos : 0;
}

// The stored zone record's fields (Part of the object library's records).
struct GOZoneStored {
  uint8_t common[0x50];
  vel::be<uint32_t> flags;
  vel::be<float> height;
  vel::be<uint32_t> priority;
  vel::be<uint32_t> reverbCrc;
  vel::be<uint32_t> marginCrc;
  vel::be<uint32_t> count;
};
static_assert(sizeof(GOZoneStored) == 104);
static_assert(offsetof(GOZoneStored, count) == 0x64);

// A table of n entry pointers for an extra record (count and table set), or
// 0 with the record left without entries.
uint32_t NewEntryTable(PPCContext& ctx, uint8_t* base, uint32_t extra, uint32_t n, uint32_t z) {
  uint32_t table = zr::AllocBlock(ctx, base, uint64_t(n) * 4);
  if (table == 0) {
    KILN_LOG_ERROR(vel, "[zone] no memory for {} extra entries of zone {:08X}", n, z);
    return 0;
  }
  ExtraOf(base, extra)->count = n;
  ExtraOf(base, extra)->entries = table;
  return table;
}

uint32_t ZoneHandleOf(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t crc) {
  if (crc == 0xFFFFFFFFu) return 0xFFFFFFFFu;
  return vel::guest::CallByName<uint32_t>("vel_RZResourceMgrBC_FindHandleByTypeCRC", ctx, base, type, crc);
}

}  // namespace

namespace vel::logic::zone {

uint32_t AllocBlock(PPCContext& ctx, uint8_t* base, uint64_t bytes) {
  uint32_t size = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  return CallAt<uint32_t>(vel::logic::kGoEngineAllocAddr, ctx, base, size, 16u, 0xFFFFFFFFu, 0u);
}

void FreeBlock(PPCContext& ctx, uint8_t* base, uint32_t block) {
  if (block != 0) Call(&vel_MMMemoryMgr_FreeArray, ctx, base, block);
}

void ReleaseExtra(PPCContext& ctx, uint8_t* base, uint32_t extra) {
  if (extra == 0) return;
  GOZoneExtra* e = ExtraOf(base, extra);
  uint32_t table = e->entries, count = e->count;
  if (table != 0) {
    for (uint32_t i = 0; i < count; ++i) FreeBlock(ctx, base, vel::base::Load32(base, table + 4 * i));
    FreeBlock(ctx, base, table);
  }
  FreeBlock(ctx, base, extra);
}

}  // namespace vel::logic::zone

// (zone, stored record, stream after the record) -> 1: fields, resource
// handles, the margin of the type-9 resource, the vertex list and the
// bounding sphere.
KILN_GUEST_FUNCTION(vel_GOZone_SetupFromRecord, 0x820FABC8) {
  uint32_t z = ctx.r3.u32, stored = ctx.r4.u32, stream = ctx.r5.u32;
  GOZone* zone = ZoneOf(base, z);
  const GOZoneStored* s = vel::base::Rec<GOZoneStored>(base, stored);
  zone->zoneFlags = s->flags;
  vel::base::Store32(base, z + offsetof(GOZone, height), vel::base::Load32(base, stored + offsetof(GOZoneStored, height)));
  zone->priority = s->priority;
  zone->reverbResource = ZoneHandleOf(ctx, base, zr::kReverbResourceType, s->reverbCrc);
  zone->marginResource = ZoneHandleOf(ctx, base, zr::kMarginResourceType, s->marginCrc);
  // The margin comes from the type-9 resource (the handle that is loaded).
  if (zone->marginResource != 0xFFFFFFFFu) {
    uint32_t r = CallAt<uint32_t>(vel::logic::kGoResourceByHandleAddr, ctx, base,
                                  static_cast<uint32_t>(zone->marginResource));
    if (r != 0) {
      uint32_t block = vel::base::Load32(base, r + 0x54);
      if (vel::base::Load32(base, r + 0x4C) != 0 && block != 0 &&
          (vel::base::Load32(base, block) & zr::kMarginBlockFlag))
        vel::base::Store32(base, z + offsetof(GOZone, margin), vel::base::Load32(base, block + 0x18));
      CallAt(vel::logic::kGoResourceReleaseAddr, ctx, base, r);
    }
  }
  uint32_t n = s->count;
  if (zone->vertices != 0) zr::FreeBlock(ctx, base, zone->vertices);
  zone->vertices = 0;
  zone->count = 0;
  if (uint64_t(n) * 12 > ZoneStreamLeft(base, stream)) {
    KILN_LOG_ERROR(vel, "[zone] {} vertices do not fit the {} bytes left in the stream; zone {:08X} gets none", n,
                   ZoneStreamLeft(base, stream), z);
  } else if (n != 0) {
    uint32_t vertices = zr::AllocBlock(ctx, base, uint64_t(n) * 12);
    if (vertices == 0) {
      KILN_LOG_ERROR(vel, "[zone] no memory for {} vertices; zone {:08X} gets none", n, z);
    } else {
      zone->vertices = vertices;
      zone->count = n;
      Call(&vel_BUStream_Read, ctx, base, stream, vertices, n * 12);
    }
  }
  Call(&vel_GOZone_ComputeBoundingSphere, ctx, base, z);
  ctx.r3.u64 = 1;
}

// (zone, 2604 header, stream): a new extra record from the header's two
// sub-chunks: seven words, then the entry count and its 8-byte entries.
KILN_GUEST_FUNCTION(vel_GOZone_ReadExtraRecord, 0x820FAED8) {
  uint32_t z = ctx.r3.u32, parent = ctx.r4.u32, stream = ctx.r5.u32;
  GOZone* zone = ZoneOf(base, z);
  zr::ReleaseExtra(ctx, base, zone->extra);
  uint32_t extra = zr::AllocBlock(ctx, base, sizeof(GOZoneExtra));
  zone->extra = extra;
  if (extra == 0) {
    KILN_LOG_ERROR(vel, "[zone] no memory for the extra record of zone {:08X}", z);
    return;
  }
  std::memset(ExtraOf(base, extra), 0, sizeof(GOZoneExtra));
  vel::guest::StackFrame frame(ctx, base, sizeof(LDChunk) + 16);
  uint32_t sub = frame.local(0), scratch = frame.local(sizeof(LDChunk));
  std::memset(frame.host(0), 0, sizeof(LDChunk));
  if (CallAt<uint32_t>(vel::logic::kGoChunkReadSubAddr, ctx, base, parent, sub, stream) == 0) return;
  ExtraOf(base, extra)->words[0] = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  Call(&vel_BUStream_Read, ctx, base, stream, extra + 4, 24u);
  std::memset(frame.host(0), 0, sizeof(LDChunk));
  if (CallAt<uint32_t>(vel::logic::kGoChunkReadSubAddr, ctx, base, parent, sub, stream) == 0) return;
  uint32_t n = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  if (uint64_t(n) * 8 > ZoneChunkLeft(base, sub, stream)) {
    KILN_LOG_ERROR(vel, "[zone] {} extra entries do not fit the {} bytes left in their sub-chunk; zone {:08X} gets none",
                   n, ZoneChunkLeft(base, sub, stream), z);
    return;
  }
  if (n == 0) return;
  uint32_t table = NewEntryTable(ctx, base, extra, n, z);
  if (table == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t entry = zr::AllocBlock(ctx, base, 8);
    vel::base::Store32(base, table + 4 * i, entry);
    if (entry != 0) {
      std::memset(vel::base::Rec<uint8_t>(base, entry), 0, 8);
      Call(&vel_BUStream_Read, ctx, base, stream, entry, 8u);
    } else {
      // The stream stays in step with the entries that follow.
      Call(&vel_BUStream_Read, ctx, base, stream, scratch, 8u);
    }
  }
}

// (source, destination): the destination's extra record becomes a deep copy
// of the source's, or none.
KILN_GUEST_FUNCTION(vel_GOZone_CopyExtraRecord, 0x820FAD20) {
  uint32_t s = ctx.r3.u32, d = ctx.r4.u32;
  zr::ReleaseExtra(ctx, base, ZoneOf(base, d)->extra);
  ZoneOf(base, d)->extra = 0;
  uint32_t from = ZoneOf(base, s)->extra;
  if (from == 0) return;
  uint32_t copy = zr::AllocBlock(ctx, base, sizeof(GOZoneExtra));
  if (copy == 0) {
    KILN_LOG_ERROR(vel, "[zone] no memory to copy the extra record of zone {:08X}", s);
    return;
  }
  std::memset(ExtraOf(base, copy), 0, sizeof(GOZoneExtra));
  std::memcpy(ExtraOf(base, copy)->words, ExtraOf(base, from)->words, sizeof(GOZoneExtra::words));
  ZoneOf(base, d)->extra = copy;
  uint32_t n = ExtraOf(base, from)->count, entries = ExtraOf(base, from)->entries;
  if (n == 0 || entries == 0) return;
  uint32_t table = NewEntryTable(ctx, base, copy, n, d);
  if (table == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t entry = zr::AllocBlock(ctx, base, 8), source = vel::base::Load32(base, entries + 4 * i);
    vel::base::Store32(base, table + 4 * i, entry);
    if (entry == 0) continue;
    std::memset(vel::base::Rec<uint8_t>(base, entry), 0, 8);
    if (source != 0) std::memcpy(vel::base::Rec<uint8_t>(base, entry), vel::base::Rec<uint8_t>(base, source), 8);
  }
}
