// Destructors and data release of factory types 23 and 27, the data word
// test of the resource-library reader, and the audio sample's release of its
// discardable data.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "resource_types/pools.h"
#include "resource_types/resource_classes.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::resource_types;

namespace {
const kiln::ImageClassSlot kType27ClassSlots[] = {{&vel_RZResourceType27_Delete, 0}};
const kiln::ImageClassSlot kType23ClassSlots[] = {{&vel_RZResourceType23_Delete, 0}};

// Frees an array's block when the array owns it (flags bit 0) and it is set.
void DtorFreeOwnedArray(PPCContext& ctx, uint8_t* base, const RZArrayHeader& array) {
  if ((array.flags & 1) != 0 && array.data != 0) vel::memory::FreeUser(ctx, base, array.data);
}
}  // namespace

KILN_IMAGE_CLASS_TABLE("RZResourceType27", kType27Class, kType27ClassSlots);
KILN_IMAGE_CLASS_TABLE("RZResourceType23", kType23Class, kType23ClassSlots);

// (factory type id) -> 1 for 3, 4, 5, 6, 11, 14 and 29; ids of 30 and more
// are outside the mask.
KILN_GUEST_FUNCTION(vel_RZResource_TypeTakesDataWord, 0x82179180) {
  uint32_t id = ctx.r3.u32;
  ctx.r3.u64 = id < 30 && ((kDataWordTypeMask >> id) & 1) != 0 ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_RZResourceType27_Delete, 0x821791C8) {
  uint32_t resource = ctx.r3.u32;
  vel::resources::DeleteToHeap(ctx, base, resource, kType27Class, ctx.r4.u32);
  ctx.r3.u64 = resource;
}

// Frees the B and then the A array's block where the array owns it; the
// pointers stay.
KILN_GUEST_FUNCTION(vel_RZResourceType23_Destroy, 0x821792D8) {
  uint32_t resource = ctx.r3.u32;
  auto* r = Rec<RZResourceType23>(base, resource);
  r->base.classTable = kType23Class;
  DtorFreeOwnedArray(ctx, base, r->b);
  DtorFreeOwnedArray(ctx, base, r->a);
  Call(&RZResource_Destruct, ctx, base, resource);
}

KILN_GUEST_FUNCTION(vel_RZResourceType23_Delete, 0x82179288) {
  uint32_t resource = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_RZResourceType23_Destroy, ctx, base, resource);
  if (flags & 1) Call(&vel_BUPool144_26B0_Free, ctx, base, resource);
  ctx.r3.u64 = resource;
}

// The heap data block at +80 and its word at +76.
KILN_GUEST_FUNCTION(vel_RZResource_FreeDataBlock, 0x82179920) {
  uint32_t resource = ctx.r3.u32;
  auto* r = Rec<RZResourceType27>(base, resource);
  uint32_t block = r->dataBlock;
  if (block != 0) vel::memory::FreeUser(ctx, base, block);
  r->dataBlock = 0;
  r->dataWord = 0;
}

// (sample) -> 1 when it had a sample record: frees the record's own block,
// the record and the table block. The fixed-up table word is cleared with the
// table block, since it names the same block.
KILN_GUEST_FUNCTION(vel_RZAudioSample_UnloadData, 0x8217A980) {
  uint32_t sample = ctx.r3.u32;
  auto* s = Rec<RZAudioSample>(base, sample);
  uint32_t record = s->sampleRecord;
  if (record == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t own = vel::base::Load32(base, record + 4);
  if (own != 0) {
    vel::memory::FreeUser(ctx, base, own);
    vel::base::Store32(base, record + 4, 0);
  }
  vel::memory::FreeUser(ctx, base, record);
  s->sampleRecord = 0;
  uint32_t table = s->tableBlock;
  if (table != 0) {
    vel::memory::FreeUser(ctx, base, table);
    s->tableBlock = 0;
    s->fixedBlock = 0;
  }
  ctx.r3.u64 = 1;
}
