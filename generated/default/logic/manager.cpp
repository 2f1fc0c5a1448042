// The game-object manager: its construction (lists, name table, child-handle
// table, locks, chunk loader 4, the object pools of every object kind, the
// deactivatable-objects list), its destruction and destroying every object.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "memory/memory_manager.h"
#include "memory/pool_row.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kMgrClass = 0x820686BCu, kMgrClassAlt = 0x820686C4u, kChunkLoaderBaseClass = 0x82068EF4u;
constexpr uint32_t kChunkLoaders = 0x8249AD40u, kChunkLoaderCount = 64, kObjectChunkId = 4;
constexpr uint32_t kLoadObjectLibraryAddr = 0x820F35B0u;
constexpr uint32_t kHashClearAddr = 0x820F62F8u;
constexpr uint32_t kSetCapacity8Addr = 0x821D8CA0u, kArrayFreeAddr = 0x821D22F8u;
constexpr uint32_t kNameBuckets = 109, kNameBucketBytes = 20;
constexpr uint32_t kDeactivatableBytes = 44, kDeactivatableCapacity = 500, kDeactivatableGrowth = 32;
constexpr uint32_t kMgrObjectSlotDestroy = 0, kMgrObjectSlotRemove = 4;
constexpr uint32_t k3dFlagsWord = 0x12C, k3dBeingDestroyed = 0x10000000u;

// The object pools the construction sets up, in this order: descriptor,
// slot size, block set-up, first-block and growth counts.
struct MgrPool {
  uint32_t descriptor, stride, grow, first, growth;
};
constexpr MgrPool kMgrPools[] = {
    {0x825015D0u, 512, 0x8214A190u, 256, 16},  // view frames
    {0x824E70E4u, 832, 0x820E6400u, 512, 16},  // 3D objects
    {0x824E711Cu, 288, 0x820E64B0u, 256, 16},
    {0x824E7154u, 80, 0x820E6568u, 256, 16},
    {0x824E718Cu, 816, 0x820E77E0u, 8, 4},     // cameras
    {0x824E71C4u, 768, 0x820ECB20u, 256, 16},  // particle emitters
    {0x824E71FCu, 352, 0x820ECBD8u, 768, 128},
    {pools::kObject.descriptor, 288, pools::kObject.grow, 512, 64},  // plain game objects
    {0x824F728Cu, 608, 0x820F75F8u, 12, 4},    // lights
    {0x824FF354u, 368, 0x820FB730u, 8, 4},     // zones
    {0x824F72C4u, 496, 0x820F9F78u, 8, 4},     // splines
    {0x824F72FCu, 32, 0x820FA318u, 768, 128},  // timers
};

GOGameObjMgr* Mgr(uint8_t* base, uint32_t m) { return Rec<GOGameObjMgr>(base, m); }
uint32_t MgrField(uint32_t m, size_t offset) { return m + static_cast<uint32_t>(offset); }

// The deactivatable-objects list record (44 bytes): a word, then an array of
// 8-byte elements at +0x10, then a flag byte. 0 when no memory was had.
uint32_t MgrMakeDeactivatable(PPCContext& ctx, uint8_t* base) {
  uint32_t r = vel::memory::Alloc(ctx, base, kDeactivatableBytes);
  if (r == 0) {
    KILN_LOG_ERROR(vel, "[gameobj] no memory for the deactivatable-objects list; auto-deactivation is off");
    return 0;
  }
  std::memset(Rec<uint8_t>(base, r), 0, kDeactivatableBytes);
  Store32(base, r, 0xFFFFFFFFu);
  auto* a = Rec<BUArray>(base, r + 0x10);
  a->growStep = kDeactivatableGrowth;
  a->minCapacity = kDeactivatableCapacity;
  a->allowShrink = 1;
  a->ownsData = 1;
  CallAt(kSetCapacity8Addr, ctx, base, r + 0x10, kDeactivatableCapacity);
  Rec<uint8_t>(base, r + 0x28)[0] = 1;
  return r;
}

}  // namespace

namespace {
// Slot 0 destroys (the engine's shutdown calls it with 0 to destroy in
// place), slot 1 reads an object library chunk.
const kiln::ImageClassSlot kMgrSlots[] = {{&vel_GOGameObjMgrBC_DeletingDestruct, 0}, {nullptr, kLoadObjectLibraryAddr}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("GOGameObjMgrBC", kMgrClass, kMgrSlots);

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_Construct, 0x820F2688) {
  uint32_t m = ctx.r3.u32;
  GOGameObjMgr* g = Mgr(base, m);
  g->classTable = kMgrClass;
  for (auto& list : g->lists) list.first = list.last = list.count = 0;
  for (auto& w : g->worldLists) w = 0;
  uint32_t buckets = vel::memory::Alloc(ctx, base, kNameBuckets * kNameBucketBytes);
  g = Mgr(base, m);
  if (buckets != 0) {
    for (uint32_t b = 0; b < kNameBuckets; ++b) {
      uint32_t bucket = buckets + b * kNameBucketBytes;
      std::memset(Rec<uint8_t>(base, bucket), 0, kNameBucketBytes);
      Store32(base, bucket + 0x00, bucket);
      Store32(base, bucket + 0x04, bucket);
    }
    g->names.bucketCount = kNameBuckets;
  } else {
    KILN_LOG_ERROR(vel, "[gameobj] no memory for the object-name table; names cannot be registered");
    g->names.bucketCount = 0;
  }
  g->names.buckets = buckets;
  g->names.entries = 0;
  vel::base::InitLock(ctx, base, MgrField(m, offsetof(GOGameObjMgr, childLock)), 4000);
  g = Mgr(base, m);
  for (auto& slot : g->childSlots) {
    slot.serial = 1;
    slot.pointer = 0;
  }
  g->childFree = 2048;
  g->childHint = 0;
  g->firstBlock = 0;
  for (size_t lock : {offsetof(GOGameObjMgr, animatedLock), offsetof(GOGameObjMgr, killLock),
                      offsetof(GOGameObjMgr, blockLock)})
    vel::base::InitLock(ctx, base, MgrField(m, lock), 4000);
  g = Mgr(base, m);
  g->killCount = 0;
  g->deactivatable = 0;
  g->requestCount = 0;
  Store32(base, kChunkLoaders + 4 * kObjectChunkId, m);
  CallByName("vel_AN_InitPools", ctx, base);
  for (const MgrPool& p : kMgrPools)
    vel::memory::StartUpPool(ctx, base, vel::memory::PoolRow{p.descriptor, p.stride - 4, p.stride, 0, 0, p.grow},
                             p.first, p.growth);
  uint32_t list = MgrMakeDeactivatable(ctx, base);
  Mgr(base, m)->deactivatable = list;
  for (auto& a : Mgr(base, m)->animated) a = 0;
}

// Destroys every object of the seven lists, first to last; the lists end empty.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_DestroyAllObjects, 0x820F3030) {
  uint32_t m = ctx.r3.u32;
  for (uint32_t n = 0; n < 7; ++n) {
    while (uint32_t o = Mgr(base, m)->lists[n].first) {
      if (Rec<GOGameObj>(base, o)->type == gobj::k3dObject)
        Store32(base, o + k3dFlagsWord, Load32(base, o + k3dFlagsWord) | k3dBeingDestroyed);
      CallAt(gobj::kSetActiveBitsAddr, ctx, base, o, 0u, 0u);
      CallVirtual(ctx, base, o, kMgrObjectSlotRemove);
      gobj::UnlinkFromTypeList(base, o);
      CallVirtual(ctx, base, o, kMgrObjectSlotDestroy, 1u);
    }
  }
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_Destruct, 0x820F2DE0) {
  uint32_t m = ctx.r3.u32;
  Mgr(base, m)->classTable = kMgrClass;
  if (uint32_t list = Mgr(base, m)->deactivatable; list != 0) {
    CallAt(kArrayFreeAddr, ctx, base, list + 0x10);
    vel::memory::FreeUser(ctx, base, list);
    Mgr(base, m)->deactivatable = 0;
  }
  while (uint32_t b = Mgr(base, m)->firstBlock) {
    Call(&vel_Object_FreeChildHandle, ctx, base, MgrField(m, offsetof(GOGameObjMgr, childLock)), Load32(base, b + 0x08));
    Mgr(base, m)->firstBlock = Load32(base, b + 0x10);
    CallAt(gobj::kFreeBlockRecordAddr, ctx, base, b);
  }
  Call(&vel_GOGameObjMgrBC_DestroyAllObjects, ctx, base, m);
  for (size_t lock : {offsetof(GOGameObjMgr, blockLock), offsetof(GOGameObjMgr, killLock),
                      offsetof(GOGameObjMgr, animatedLock), offsetof(GOGameObjMgr, childLock)})
    vel::base::CloseLockSemaphore(ctx, base, MgrField(m, lock));
  uint32_t names = MgrField(m, offsetof(GOGameObjMgr, names));
  if (Mgr(base, m)->names.buckets != 0) {
    CallAt(kHashClearAddr, ctx, base, names);
    vel::memory::FreeUser(ctx, base, Mgr(base, m)->names.buckets);
    Mgr(base, m)->names.buckets = 0;
  }
  Mgr(base, m)->classTable = kChunkLoaderBaseClass;
  for (uint32_t i = 0; i < kChunkLoaderCount; ++i)
    if (Load32(base, kChunkLoaders + 4 * i) == m) Store32(base, kChunkLoaders + 4 * i, 0);
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_DeletingDestruct, 0x820F2D80) {
  uint32_t m = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_GOGameObjMgrBC_Destruct, ctx, base, m);
  if (flags & 1) vel::memory::FreeUser(ctx, base, m);
  ctx.r3.u64 = m;
}

// The same after storing the second class table first (it is overwritten by
// the shared destruction).
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_DeletingDestructAlt, 0x820F2FD0) {
  uint32_t m = ctx.r3.u32, flags = ctx.r4.u32;
  Mgr(base, m)->classTable = kMgrClassAlt;
  Call(&vel_GOGameObjMgrBC_DeletingDestruct, ctx, base, m, flags);
}

KILN_GUEST_ALIAS(vel_GOGameObjMgr_Construct, vel_GOGameObjMgrBC_Construct);
