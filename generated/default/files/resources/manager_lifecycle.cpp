// Construction and destruction of the resource manager: its tables, locks,
// the loading thread object and the asynchronous queue, the chunk-reader
// registration and the start-up of the resource types' pools.
#include <cstring>

#include "base/record.h"
#include "base/thread.h"
#include "files/resources/resource_manager.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "memory/pool_row.h"
#include "resource_types/pools.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;

namespace vel::resources {
namespace {

// The resource pools in start-up order: descriptor, grow routine, first
// block, growth.
struct MgrPoolStart {
  uint32_t descriptor, grow, first, growth;
};
namespace mgr_type_pools = vel::resource_types::pools;
constexpr MgrPoolStart kMgrPoolStarts[] = {
    {mgr_type_pools::kRZSoundBankNode.descriptor, mgr_type_pools::kRZSoundBankNode.grow, 32, 8},
    {mgr_type_pools::kRZSoundTypeNode.descriptor, mgr_type_pools::kRZSoundTypeNode.grow, 512, 64},
    {0x82501720u, 0x82165208u, 128, 32},  // RZSoundEventNode
    {mgr_type_pools::kRZAudioSampleNode.descriptor, mgr_type_pools::kRZAudioSampleNode.grow, 768, 128},
    {0x82501790u, 0x82166E08u, 2048, 128},  // RZAudioCueNode
    {0x825017C8u, 0x82166EB8u, 1024, 128},  // BUPool128_6AF0: 116-byte cue data blocks
    {0x82501800u, 0x82166F68u, 256, 32},    // BUPool112_6D08: 104-byte cue data blocks
    {0x825016E8u, 0x82164CC8u, 32, 8},      // RZAudioReverbNode
    {0x82501838u, 0x82167388u, 32, 8},      // RZSplineNode
    {0x82501A7Cu, 0x82171618u, 384, 32},    // RZAudioSnapshotNode
    {0x825018A8u, 0x82169C78u, 16, 8},      // BUPool224_9B78: cutscenes
    {0x82501918u, 0x8216C858u, 4, 4},       // RZFontNode
    {0x82501950u, 0x8216D730u, 256, 16},    // RZGeometryNode
    {0x82501988u, 0x8216E5F8u, 1536, 256},  // BUPool32_E2E0: hierarchical animation side records
    {0x825019C0u, 0x8216E6A8u, 1024, 64},   // RZHAnimNode
    {0x825019F8u, 0x82170460u, 64, 32},     // BUPool208_0360: skeletons
    {0x82501A44u, 0x82171248u, 8, 4},       // RZVFXMaterialNode
    {0x82501AB4u, 0x821726B8u, 128, 32},    // RZParticleTypeNode
    {0x82531B6Cu, 0x8217A6F8u, 256, 128},   // RZTextureNode
    {0x82501870u, 0x82167C20u, 32, 8},      // RZCurveNode
    {mgr_type_pools::kBUPool144_26B0.descriptor, mgr_type_pools::kBUPool144_26B0.grow, 32, 32},
    {mgr_type_pools::kRZInstanceNode.descriptor, mgr_type_pools::kRZInstanceNode.grow, 1024, 192},
    {0x82531B34u, 0x82179E20u, 32, 8},  // RZTextStyleNode
    {vel::resources::pools::kRefResRequestPool.descriptor, vel::resources::pools::kRefResRequestPool.grow, 128, 128},
};
static_assert(sizeof(kMgrPoolStarts) / sizeof(kMgrPoolStarts[0]) == 24);

uint32_t MgrField(uint32_t manager, size_t offset) { return manager + static_cast<uint32_t>(offset); }

void MgrInitLock(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  std::memset(kiln::memory::Translate(base, lock), 0, sizeof(BURecursiveLock));
  Call(&vel_LogicThread_QueueInit, ctx, base, lock, vel::base::kLockSpinCount);
}


}  // namespace
}  // namespace vel::resources

KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_Construct, 0x82175180) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32;
  // 1: pending bytes, class.
  // The image's class tables of the manager and of its queue are not known:
  // both live in the side block, which the destruction gives back.
  uint32_t classes = vel::memory::Alloc(ctx, base, sizeof(RZResourceMgrSideBlock));
  if (classes != 0) {
    auto* side = Rec<RZResourceMgrSideBlock>(base, classes);
    side->managerSlots[0] = kManagerDeletingDestructor;
    side->managerSlots[1] = kReadLibraryChunk;
    side->queueSlots[0] = kQueueDeletingDestructor;
    side->queueSlots[1] = vel::guest::AddressOf(&vel_RefResAsyncQueue_ThreadMain);
    side->stallCount = 0;
    side->stallFrame = 0;
  } else {
    KILN_LOG_ERROR(vel, "[resource] no memory for the resource manager's class tables");
  }
  auto* m = Rec<RZResourceMgrBC>(base, manager);
  m->purgePending = 0;
  m->libraryReleasePending = 0;
  m->classTable = classes;

  // 2: the deferred-destruction list.
  m->deferred.capacity = 0;
  m->deferred.count = 0;
  m->deferred.growStep = kDeferredStep;
  m->deferred.minCapacity = kDeferredMinimum;
  m->deferred.allowShrink = 1;
  m->deferred.ownsData = 1;
  m->deferred.data = 0;
  Call(&vel_BUArray_SetCapacity4, ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, deferred)), kDeferredMinimum);

  // 3: lock A, listener, entry count.
  MgrInitLock(ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, lockA)));
  m = Rec<RZResourceMgrBC>(base, manager);
  m->loadFailureListener = kNoHandle;
  m->registry.count = 0;

  // 4: the registry's buckets.
  uint32_t buckets = vel::memory::Alloc(ctx, base, kRegistryBuckets * 4);
  if (buckets != 0) std::memset(kiln::memory::Translate(base, buckets), 0, kRegistryBuckets * 4);
  else KILN_LOG_ERROR(vel, "[resource] no memory for the registry's {} buckets", kRegistryBuckets);
  m = Rec<RZResourceMgrBC>(base, manager);
  m->registry.buckets = buckets;
  m->registry.bucketCount = buckets != 0 ? kRegistryBuckets : 0;

  // 5: registry lock, deferred-list lock, lock B.
  MgrInitLock(ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, registry) + offsetof(RZResourceRegistry, lock)));
  MgrInitLock(ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, deferredLock)));
  MgrInitLock(ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, lockB)));

  // 6: the loading thread object.
  Call(&vel_RZDiscardableDataLoadingThread_Construct, ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, loader)));

  // 7: the asynchronous queue (its thread is started by the engine's initialisation).
  uint32_t queue = MgrField(manager, offsetof(RZResourceMgrBC, queue));
  auto* q = Rec<RefResAsyncQueue>(base, queue);
  vel::base::InitThreadObject(q->thread, classes != 0 ? classes + static_cast<uint32_t>(offsetof(RZResourceMgrSideBlock, queueSlots)) : 0);
  MgrInitLock(ctx, base, queue + offsetof(RefResAsyncQueue, lock));
  q = Rec<RefResAsyncQueue>(base, queue);
  q->head = 0;
  q->tail = 0;
  q->count = 0;
  q->signals = 0;
  uint32_t semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0u, 0x7FFFFFFFu, 0u);
  q = Rec<RefResAsyncQueue>(base, queue);
  q->semaphore = semaphore;
  q->consumerWaits = 1;
  q->workPending = 0;

  // 8: the chunk ids the manager reads.
  for (uint8_t id : kManagerChunkIds) vel::base::Store32(base, kChunkReaders + 4u * id, manager);

  // 9: no package has a library yet.
  m = Rec<RZResourceMgrBC>(base, manager);
  for (auto& library : m->libraries) library = 0;

  // 10: the pools, each with heap tag 0 pushed so that its blocks come from heap 0.
  for (const auto& p : kMgrPoolStarts)
    vel::memory::StartUpPool(ctx, base, vel::memory::PoolRow{p.descriptor, 0, 0, 0, 0, p.grow}, p.first, p.growth);
  ctx.r3.u64 = manager;
}
KILN_GUEST_ALIAS(vel_RZResourceMgr_Construct, vel_RZResourceMgrBC_Construct);

// Stops the thread before its handles go, so it never waits on a closed
// semaphore; then the lists' storage is given back.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_Destruct, 0) {
  using namespace vel::resources;
  uint32_t object = ctx.r3.u32;
  vel::base::DestroyThreadObject(ctx, base, object);
  vel::base::CloseLockSemaphore(ctx, base, object + offsetof(RZDiscardableDataLoadingThread, providerLock));
  auto* t = Rec<RZDiscardableDataLoadingThread>(base, object);
  if (uint32_t semaphore = t->semaphore) {
    Call(&xdk::CloseHandle, ctx, base, semaphore);
    Rec<RZDiscardableDataLoadingThread>(base, object)->semaphore = 0;
  }
  vel::base::CloseLockSemaphore(ctx, base, object + offsetof(RZDiscardableDataLoadingThread, listLock));
  for (uint32_t i = 0; i < 4; ++i) {
    auto& list = Rec<RZDiscardableDataLoadingThread>(base, object)->lists[i];
    uint32_t data = list.data;
    if (data != 0 && list.owned) vel::memory::FreeUser(ctx, base, data);
    auto& l = Rec<RZDiscardableDataLoadingThread>(base, object)->lists[i];
    l.data = 0;
    l.size = 0;
    l.capacity = 0;
  }
}

KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_DeletingDestructor, 0) {
  using namespace vel::resources;
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_RZDiscardableDataLoadingThread_Destruct, ctx, base, object);
  if ((flags & 1) != 0 && object != 0) vel::memory::FreeUser(ctx, base, object);
  ctx.r3.u64 = object;
}

KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_Destruct, 0x82175D30) {
  using namespace vel::resources;
  uint32_t manager = ctx.r3.u32;
  uint32_t classes = Rec<RZResourceMgrBC>(base, manager)->classTable;
  // 1: every resource a library still lists, then the deferred list.
  Call(&vel_RZResourceMgrBC_DestroyAllResources, ctx, base, manager);
  // 2: the queue, then the loading thread object.
  Call(&vel_RefResAsyncQueue_Destruct, ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, queue)));
  Call(&vel_RZDiscardableDataLoadingThread_Destruct, ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, loader)));
  // 3: locks, buckets, the deferred list's block.
  vel::base::CloseLockSemaphore(ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, lockB)));
  vel::base::CloseLockSemaphore(ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, deferredLock)));
  vel::base::CloseLockSemaphore(
      ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, registry) + offsetof(RZResourceRegistry, lock)));
  auto* m = Rec<RZResourceMgrBC>(base, manager);
  uint32_t buckets = m->registry.buckets;
  m->registry.buckets = 0;
  m->registry.bucketCount = 0;
  vel::memory::FreeUser(ctx, base, buckets);
  vel::base::CloseLockSemaphore(ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, lockA)));
  Call(&vel_BUArray_Free, ctx, base, MgrField(manager, offsetof(RZResourceMgrBC, deferred)));
  // 4: no chunk-reader slot names the manager any more; the class tables go.
  for (uint32_t id = 0; id < kChunkReaderSlots; ++id) {
    if (vel::base::Load32(base, kChunkReaders + 4 * id) == manager) vel::base::Store32(base, kChunkReaders + 4 * id, 0);
  }
  Rec<RZResourceMgrBC>(base, manager)->classTable = 0;
  vel::memory::FreeUser(ctx, base, classes);
}
KILN_GUEST_ALIAS(vel_RZResourceMgr_Destruct, vel_RZResourceMgrBC_Destruct);
