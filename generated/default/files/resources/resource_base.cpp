// The resource base: construction and registration, release, residency and
// the base destructor that every class's destructor ends with.
#include "base/record.h"
#include "files/resources/resource.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::resources;

namespace {
const kiln::ImageClassSlot kResourceBaseSlots[] = {{&vel_RZResource_DeletingDtor, 0}};
}  // namespace

KILN_IMAGE_CLASS_TABLE("RZResource", kBaseClass, kResourceBaseSlots);

namespace vel::resources {

void SetFlags(uint8_t* base, uint32_t resource, uint32_t bits) {
  uint32_t word = resource + static_cast<uint32_t>(offsetof(RZResource, flags));
  uint32_t seen = vel::mem::AtomicLoad32(base, word);
  while (!vel::mem::CompareExchange32(base, word, seen, seen | bits)) {
  }
}

void DeleteToHeap(PPCContext& ctx, uint8_t* base, uint32_t resource, uint32_t class_table, uint32_t flags) {
  vel::base::Store32(base, resource, class_table);
  Call(&RZResource_Destruct, ctx, base, resource);
  if (flags & 1) vel::memory::FreeUser(ctx, base, resource);
}

}  // namespace vel::resources

// (resource, type code, name CRC): the base fields, then registration:
// unnamed resources get a handle bound to them, named ones go to the head of
// their registry bucket.
KILN_GUEST_FUNCTION(vel_RZResource_Construct, 0x821728E8) {
  uint32_t resource = ctx.r3.u32, type_code = ctx.r4.u32 & 0xFFFF, crc = ctx.r5.u32;
  auto* r = Rec<RZResource>(base, resource);
  r->classTable = kBaseClass;
  r->nameCrc = crc;
  r->handle = kNoHandle;
  for (auto& w : r->state.room) w = 0xFFFFFFFFu;
  r->state.deps = 0;
  r->state.depCount = 0;
  r->state.stateBits = 0;
  r->state.walkSlot = 0xFF;
  r->state.acquisitions = 0;
  r->state.tally = 0;
  r->state.visitStamp = 0xFFFFFFFFu;
  r->hashLink = 0;
  vel::mem::AtomicStore32(base, resource + offsetof(RZResource, refCount), 0);
  r->unloadClaim = 0;
  r->packageRefs = 0;
  r->keepFrames = 0;
  r->typeCode = static_cast<uint16_t>(type_code);
  r->releaseFrame = 0;
  r->sharedData = 0;
  vel::mem::AtomicStore32(base, resource + offsetof(RZResource, flags), 0);
  SetFlags(base, resource, kFlagConstructed);
  if (crc == kUnnamed) {
    uint32_t handle = Call<uint32_t>(&vel_RZResourceMgrBC_AllocHandle, ctx, base);
    BindHandle(base, handle, resource);
    r->handle = handle;
    return;
  }
  auto* reg = Rec<RZResourceRegistry>(base, kRegistry);
  uint32_t lock = kRegistry + offsetof(RZResourceRegistry, lock);
  vel::base::Lock(ctx, base, lock);
  uint32_t bucket = static_cast<uint32_t>(reg->buckets) + 4 * ((crc + type_code) % static_cast<uint32_t>(reg->bucketCount));
  r->hashLink = vel::base::Load32(base, bucket);
  vel::base::Store32(base, bucket, resource);
  reg->count = reg->count + 1;
  vel::base::Unlock(ctx, base, lock);
}

// (resource) -> new count. At zero the release frame is stamped and the
// handle freed; the resource stays registered.
KILN_GUEST_FUNCTION(vel_RZResource_Release, 0x82172C38) {
  uint32_t resource = ctx.r3.u32;
  uint32_t count = vel::mem::AtomicAdd32(base, resource + offsetof(RZResource, refCount), -1);
  if (count == 0) {
    auto* r = Rec<RZResource>(base, resource);
    r->releaseFrame = vel::base::Load32(base, kFrameCounter);
    uint32_t handle = r->handle;
    if (handle != kNoHandle) {
      Call(&vel_RZResourceMgrBC_FreeHandle, ctx, base, handle);
      r->handle = kNoHandle;
    }
  }
  ctx.r3.u64 = count;
}

// (resource, ask discardable): false without the resident flag; else the
// discardable data's loaded test, or the class's own residency test.
KILN_GUEST_FUNCTION(vel_RZResource_IsResident, 0x82172CD8) {
  uint32_t resource = ctx.r3.u32;
  bool ask = (ctx.r4.u32 & 0xFF) != 0;
  if ((vel::mem::AtomicLoad32(base, resource + offsetof(RZResource, flags)) & kFlagResident) == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t result;
  if (ask) {
    vel::guest::StackFrame frame(ctx, base, 16);
    uint32_t ref = frame.local(0);
    vel::base::Store32(base, ref, 0);  // kind 0, flags 0
    vel::base::Store32(base, ref + 4, resource);
    result = vel::guest::CallAt<uint32_t>(kIsDiscardableDataLoaded, ctx, base,
                                          resource + static_cast<uint32_t>(offsetof(RZResource, state)), ref);
  } else {
    result = vel::guest::CallVirtual<uint32_t>(ctx, base, resource, slot::kIsResident, 0u);
  }
  ctx.r3.u64 = (result & 0xFF) != 0 ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_RZResource_IsLoadAttempted, 0) {
  uint32_t flags = vel::mem::AtomicLoad32(base, ctx.r3.u32 + offsetof(RZResource, flags));
  ctx.r3.u64 = (flags & kFlagLoadAttempted) != 0 ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_RZResource_ResolveRefs, 0) {
  vel::guest::CallAt(kRefArrayResolve, ctx, base, ctx.r3.u32 + static_cast<uint32_t>(offsetof(RZResource, state)));
}

// The base destructor: base class back, the shared data block released, the
// handle freed, a heap-held dependency list freed.
KILN_GUEST_FUNCTION(RZResource_Destruct, 0x82172AC0) {
  uint32_t resource = ctx.r3.u32;
  auto* r = Rec<RZResource>(base, resource);
  r->classTable = kBaseClass;
  uint32_t shared = r->sharedData;
  if (shared != 0) vel::guest::CallAt(kObjectDestroyType, ctx, base, shared);  // 0 would do nothing
  uint32_t handle = r->handle;
  if (handle != kNoHandle) {
    Call(&vel_RZResourceMgrBC_FreeHandle, ctx, base, handle);
    r->handle = kNoHandle;
  }
  uint32_t block = r->state.room[0];
  if (r->state.depCount > 2 && block != 0) vel::memory::FreeUser(ctx, base, block);
  r->state.depCount = 0;
}

// (resource, flags) -> resource: the base destructor, then with flags bit 0
// the memory goes back to the engine heap.
KILN_GUEST_FUNCTION(vel_RZResource_DeletingDtor, 0) {
  uint32_t resource = ctx.r3.u32;
  DeleteToHeap(ctx, base, resource, kBaseClass, ctx.r4.u32);
  ctx.r3.u64 = resource;
}
