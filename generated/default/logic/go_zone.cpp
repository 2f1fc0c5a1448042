// Zone objects: their pool, construction, destruction, clone, and entering
// and leaving the light-zone and reverb-zone tables with the world.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "logic/game_object.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::guest::Call;
namespace zn = vel::logic::zone;

VEL_BUPOOL_BIND_AS(vel_GOZonePool_Alloc, vel_GOZonePool_Free, vel_GOZonePool_AddBlock, vel::logic::pools::kZone);
// The pool under the name the pool constructors give its descriptor.
KILN_GUEST_ALIAS(vel_GO3dObjNode_Alloc, vel_GOZonePool_Alloc);
KILN_GUEST_ALIAS(vel_GO3dObjNode_Free, vel_GOZonePool_Free);
KILN_GUEST_ALIAS(vel_GO3dObjNode_Grow, vel_GOZonePool_AddBlock);


// The zone class table: the slots the engine calls that this type overrides
// (0 deleting destructor, 1 clone, 4 remove from world); the others are the
// base record's, not known here.
const kiln::ImageClassSlot kZoneClassSlots[] = {{&vel_GOZone_DeletingDestructor, 0}, {&vel_GOZone_Clone, 0},
                                                {nullptr, 0},
                                                {nullptr, 0},
                                                {&vel_GOZone_RemoveFromWorld, 0}};
KILN_IMAGE_CLASS_TABLE("GOZone", zn::kClassTable, kZoneClassSlots);

namespace {

GOZone* ZoneRec(uint8_t* base, uint32_t z) { return vel::base::Rec<GOZone>(base, z); }

}  // namespace

// () -> a zone slot (not constructed) or 0; a block it adds comes from heap 0.
KILN_GUEST_FUNCTION(vel_GOZone_New, 0x820FA3C8) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t slot = Call<uint32_t>(&vel_GOZonePool_Alloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = slot;
}

// (zone, name CRC): the common record of type 262 and an empty prism.
KILN_GUEST_FUNCTION(vel_GOZone_Construct, 0x820FA438) {
  uint32_t z = ctx.r3.u32;
  Call(&vel_GOGameObj_Construct, ctx, base, z, ctx.r4.u32, vel::logic::gobj::kZone);
  GOZone* zone = ZoneRec(base, z);
  zone->object.classTable = zn::kClassTable;
  zone->height = 0.0f;
  std::memset(&zone->vertices, 0, offsetof(GOZone, reverbResource) - offsetof(GOZone, vertices));
  zone->reverbResource = 0xFFFFFFFFu;
  zone->reverbRecord = 0xFFFFFFFFu;
  zone->marginResource = 0xFFFFFFFFu;
  vel::base::Store32(base, z + offsetof(GOZone, margin), vel::math::k::Word(base, vel::math::k::kLargeValue));
  ctx.r3.u64 = z;
}

// (zone): frees the vertex array and the extra record, then the common part.
KILN_GUEST_FUNCTION(vel_GOZone_Destruct, 0x820FAAF0) {
  uint32_t z = ctx.r3.u32;
  GOZone* zone = ZoneRec(base, z);
  zone->object.classTable = zn::kClassTable;
  Call(&vel_GOGameObj_CancelWorkerJobs, ctx, base, z);
  if (zone->vertices != 0) {
    zn::FreeBlock(ctx, base, zone->vertices);
    zone->vertices = 0;
  }
  if (zone->extra != 0) {
    zn::ReleaseExtra(ctx, base, zone->extra);
    zone->extra = 0;
  }
  Call(&vel_Object_Destroy, ctx, base, z);
  ctx.r3.u64 = z;
}

// (zone, flags) -> zone: destroys it and, with bit 0, returns the slot.
KILN_GUEST_FUNCTION(vel_GOZone_DeletingDestructor, 0x820FA4F0) {
  uint32_t z = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_GOZone_Destruct, ctx, base, z);
  if (flags & 1) Call(&vel_GOZonePool_Free, ctx, base, z);
  ctx.r3.u64 = z;
}

// (source, r4, r5, package, destination or 0) -> the copy, or 0 when no
// zone slot can be had. Resource handles are copied as numbers.
KILN_GUEST_FUNCTION(vel_GOZone_Clone, 0x820FA6F8) {
  uint32_t s = ctx.r3.u32, r4 = ctx.r4.u32, r5 = ctx.r5.u32, package = ctx.r6.u32, d = ctx.r7.u32;
  if (d == 0) {
    d = Call<uint32_t>(&vel_GOZone_New, ctx, base);
    if (d == 0) {
      ctx.r3.u64 = 0;
      return;
    }
    Call(&vel_GOZone_Construct, ctx, base, d, static_cast<uint32_t>(ZoneRec(base, s)->object.nameCrc));
  }
  GOZone* src = ZoneRec(base, s);
  GOZone* dst = ZoneRec(base, d);
  dst->height = src->height;
  uint32_t count = src->count;
  dst->count = count;
  if (dst->vertices != 0) zn::FreeBlock(ctx, base, dst->vertices);
  dst->vertices = 0;
  if (count != 0) {
    uint32_t copy = zn::AllocBlock(ctx, base, uint64_t(count) * 12);
    if (copy != 0) {
      std::memcpy(vel::base::Rec<uint8_t>(base, copy), vel::base::Rec<uint8_t>(base, src->vertices), count * 12);
    } else {
      dst->count = 0;
    }
    dst->vertices = copy;
  }
  std::memcpy(&dst->centre, &src->centre, offsetof(GOZone, extra) - offsetof(GOZone, centre));
  Call(&vel_GOZone_CopyExtraRecord, ctx, base, s, d);
  dst->priority = src->priority;
  dst->reverbResource = src->reverbResource;
  dst->marginResource = src->marginResource;
  vel::base::Store32(base, d + offsetof(GOZone, margin), vel::base::Load32(base, s + offsetof(GOZone, margin)));
  dst->reverbRecord = 0xFFFFFFFFu;
  ctx.r3.u64 = Call<uint32_t>(&vel_GOGameObj_CloneFrom, ctx, base, s, r4, r5, package, d);
}

// (zone): the common add to world, then the first free word of each table
// its flags name (nothing when the table is full).
KILN_GUEST_FUNCTION(vel_GOZone_AddToWorld, 0x820FA610) {
  uint32_t z = ctx.r3.u32;
  Call(&vel_GOGameObj_AddToWorld, ctx, base, z);
  uint32_t flags = ZoneRec(base, z)->zoneFlags;
  if (flags & zn::kLightZone) {
    for (uint32_t i = 0; i < zn::kLightZoneSlots; ++i) {
      uint32_t word = zn::kLightZones + 4 * i;
      if (vel::base::Load32(base, word) == 0) {
        vel::base::Store32(base, word, z);
        break;
      }
    }
  }
  if (flags & zn::kReverbZone) {
    for (uint32_t i = 0; i < zn::kReverbZoneSlots; ++i) {
      uint32_t word = zn::kReverbZones + 4 * i;
      if (vel::base::Load32(base, word) == 0) {
        vel::base::Store32(base, word, z);
        vel::base::Store32(base, zn::kReverbFlags, vel::base::Load32(base, zn::kReverbFlags) | zn::kReverbChanged);
        break;
      }
    }
  }
}

// (zone): the common removal, then out of both tables; a reverb zone also
// gives back its reverb record.
KILN_GUEST_FUNCTION(vel_GOZone_RemoveFromWorld, 0x820FA540) {
  uint32_t z = ctx.r3.u32;
  Call(&vel_GOGameObj_RemoveFromWorld, ctx, base, z);
  GOZone* zone = ZoneRec(base, z);
  uint32_t flags = zone->zoneFlags;
  if (flags & zn::kLightZone) {
    for (uint32_t i = 0; i < zn::kLightZoneSlots; ++i)
      if (vel::base::Load32(base, zn::kLightZones + 4 * i) == z) vel::base::Store32(base, zn::kLightZones + 4 * i, 0);
  }
  if (flags & zn::kReverbZone) {
    uint32_t record = zone->reverbRecord;
    for (uint32_t i = 0; i < zn::kReverbZoneSlots; ++i)
      if (vel::base::Load32(base, zn::kReverbZones + 4 * i) == z) vel::base::Store32(base, zn::kReverbZones + 4 * i, 0);
    if (record != 0xFFFFFFFFu) {
      uint32_t records = vel::base::Load32(base, zn::kReverbRecords);
      vel::base::Store32(base, records + zn::kReverbRecordSize * record + 0x24, 0);
      zone->reverbRecord = 0xFFFFFFFFu;
    }
  }
}
