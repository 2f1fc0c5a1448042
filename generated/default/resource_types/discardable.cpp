// RZDiscardableResource (the intermediate class of resources whose data is
// loaded on acquisition) and RZAudioData (language slot and table block).
#include "base/record.h"
#include "files/resources/walk.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "resource_types/resource_classes.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using namespace vel::resource_types;

namespace {
const kiln::ImageClassSlot kDiscardableClassSlots[] = {{&vel_RZDiscardableResource_DeletingDestruct, 0}};
// Deleting destructors of the audio classes belong to the audio resource types.
const kiln::ImageClassSlot kAudioDataClassSlots[] = {{nullptr, 0x821652B8u}};
const kiln::ImageClassSlot kAudioSampleClassSlots[] = {{nullptr, 0x82165580u}};

// The count changes under the discardable-data lock on other threads: read it
// atomically, as the walk does.
int16_t DiscardableAcquisitions(uint8_t* base, uint32_t resource) {
  return vel::resources::walk::Acquisitions(base, resource + offsetof(RZResource, state));
}
bool DiscardableLoaded(uint8_t* base, uint32_t resource) {
  return (vel::mem::AtomicLoad32(base, resource + offsetof(RZResource, flags)) & 0x80) != 0;
}
}  // namespace

KILN_IMAGE_CLASS_TABLE("RZDiscardableResource", kDiscardableClass, kDiscardableClassSlots);
KILN_IMAGE_CLASS_TABLE("RZAudioData", kAudioDataClass, kAudioDataClassSlots);
KILN_IMAGE_CLASS_TABLE("RZAudioSample base", kAudioSampleBaseClass, kAudioSampleClassSlots);
KILN_IMAGE_CLASS_TABLE("RZAudioSample", kAudioSampleClass, kAudioSampleClassSlots);

// Loaded but no longer acquired.
KILN_GUEST_FUNCTION(vel_RZDiscardableResource_NeedsUnload, 0x82165938) {
  uint32_t r = ctx.r3.u32;
  ctx.r3.u64 = DiscardableAcquisitions(base, r) <= 0 && DiscardableLoaded(base, r) ? 1 : 0;
}

// Acquired but not loaded.
KILN_GUEST_FUNCTION(vel_RZDiscardableResource_NeedsLoad, 0x82165908) {
  uint32_t r = ctx.r3.u32;
  ctx.r3.u64 = DiscardableAcquisitions(base, r) >= 1 && !DiscardableLoaded(base, r) ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_RZDiscardableResource_DeletingDestruct, 0x821658A8) {
  uint32_t resource = ctx.r3.u32;
  vel::resources::DeleteToHeap(ctx, base, resource, kDiscardableClass, ctx.r4.u32);
  ctx.r3.u64 = resource;
}

// Frees the table block when there is one; the language slot and the fixed-up
// word are left as they are.
KILN_GUEST_FUNCTION(vel_RZAudioData_Destruct, 0x82165318) {
  uint32_t resource = ctx.r3.u32;
  auto* a = Rec<RZAudioSample>(base, resource);
  a->base.classTable = kAudioDataClass;
  uint32_t block = a->tableBlock;
  if (block != 0) vel::memory::FreeUser(ctx, base, block);
  a->tableBlock = 0;
  a->base.classTable = kDiscardableClass;
  Call(&RZResource_Destruct, ctx, base, resource);
}

// (resource, descriptor {size, k, ...}, stream) -> the address after the
// first k tables, the block when k is 0, 0 when the size is 0. A block the
// memory manager cannot give is not read into (the stream passes over its
// bytes); counts whose tables would run past the block (or k above 3) leave
// the tables unfixed.
KILN_GUEST_FUNCTION(vel_RZAudioData_ReadTableBlock, 0x82165450) {
  uint32_t resource = ctx.r3.u32, descriptor = ctx.r4.u32, stream = ctx.r5.u32;
  auto* a = Rec<RZAudioSample>(base, resource);
  uint32_t size = Load32(base, descriptor);
  if (size == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t block = vel::memory::Alloc(ctx, base, size, 16, vel::memory::kHeapIdFromTag, 0);
  a->tableBlock = block;
  if (block == 0) {
    KILN_LOG_ERROR(vel, "[resource] no memory for an audio table block of {} bytes: not read", size);
    vel::guest::CallAt<uint64_t>(vel::stream::kStreamSetPos, ctx, base, stream, uint64_t(size), 1u);
    ctx.r3.u64 = 0;
    return;
  }
  Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, block, size);
  uint32_t k = Load32(base, descriptor + 4);
  if (k == 0) {
    ctx.r3.u64 = block;
    return;
  }
  uint64_t c0 = size >= 12 ? Load32(base, block) : 0, c1 = size >= 12 ? Load32(base, block + 4) : 0,
           c2 = size >= 12 ? Load32(base, block + 8) : 0;
  if (size < 32 || 32 + 4 * (c0 + c1 + c2) > size || k > 3) {
    KILN_LOG_ERROR(vel, "[resource] audio table block of {} bytes cannot hold its tables (counts {} {} {}, {} used): "
                   "left unfixed", size, c0, c1, c2, k);
    ctx.r3.u64 = block;
    return;
  }
  a->fixedBlock = block;
  uint32_t t0 = block + 32, t1 = t0 + 4 * static_cast<uint32_t>(c0), t2 = t1 + 4 * static_cast<uint32_t>(c1);
  vel::base::Store32(base, block + 16, t0);
  vel::base::Store32(base, block + 20, t1);
  vel::base::Store32(base, block + 24, t2);
  vel::base::Store32(base, block + 28, t2 + 4 * static_cast<uint32_t>(c2));
  uint64_t counts[3] = {c0, c1, c2};
  uint64_t sum = 0;
  for (uint32_t i = 0; i < k; ++i) sum += counts[i];
  ctx.r3.u64 = block + 32 + 4 * static_cast<uint32_t>(sum);
}
