// The discardable-data loading thread: work records in four level lists
// (3 most urgent), kept per package in file-offset order, served level by
// level with the more urgent levels drained first and way given to the
// package manager's own loading.
#include <atomic>
#include <cstring>

#include "base/record.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "files/packages/packages.h"
#include "files/resources/discardable.h"
#include "files/resources/loading_thread.h"
#include "files/resources/resource_manager.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;

namespace vel::resources {
namespace {

constexpr uint32_t kLtRecordBytes = sizeof(RZDiscardableWorkRecord);

uint32_t LtWaitConsole(PPCContext& ctx, uint8_t* base, uint32_t semaphore, uint32_t ms) {
  return Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, semaphore, ms);
}
void LtSleepConsole(PPCContext& ctx, uint8_t* base, uint32_t ms) { Call(&xdk::Sleep, ctx, base, ms); }
const LoaderClock kLtConsoleClock{&LtWaitConsole, &LtSleepConsole};
std::atomic<const LoaderClock*> g_lt_clock{&kLtConsoleClock};

const LoaderClock& LtClock() { return *g_lt_clock.load(std::memory_order_acquire); }

uint32_t LtList(uint32_t thread, uint32_t level) {
  return thread + static_cast<uint32_t>(offsetof(RZDiscardableDataLoadingThread, lists) + level * sizeof(BUArray24));
}
uint32_t LtListLock(uint32_t thread) {
  return thread + static_cast<uint32_t>(offsetof(RZDiscardableDataLoadingThread, listLock));
}
bool LtStopping(uint8_t* base, uint32_t thread) {
  return vel::base::AtomicLoad8(&Rec<RZDiscardableDataLoadingThread>(base, thread)->thread.stop) != 0;
}

// Atomically replaces the bits `clear` by `set`; returns the flags seen before.
uint32_t LtChangeFlags(uint8_t* base, uint32_t resource, uint32_t clear, uint32_t set) {
  uint32_t word = resource + static_cast<uint32_t>(offsetof(RZResource, flags));
  uint32_t seen = vel::mem::AtomicLoad32(base, word);
  while (!vel::mem::CompareExchange32(base, word, seen, (seen & ~clear) | set)) {
  }
  return seen;
}

uint32_t LtKindBit(uint32_t kind) {
  switch (kind) {
    case kRequestLoad: return kFlagQueuedLoad;
    case kRequestRelease: return kFlagQueuedUnload;
    case kRequestRefresh: return kFlagQueuedRefresh;
    default: return 0;
  }
}

// The yield threshold of a package's loading priority value.
uint32_t LtThreshold(int32_t p) {
  switch (p) {
    case 0: return 3;
    case 1: return 2;
    case 2: return 1;
    case 3: return 0;
    default: return 1;
  }
}

// Cancels the first entry of lists 0..3 naming the resource (its resource
// word becomes 0 and its reference goes).
void LtCancelFirst(PPCContext& ctx, uint8_t* base, uint32_t thread, uint32_t resource) {
  for (uint32_t level = 0; level < kLoaderLevels; ++level) {
    auto* list = Rec<BUArray24>(base, LtList(thread, level));
    uint32_t data = list->data, n = list->size;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t at = data + i * kLtRecordBytes;
      if (Rec<RZDiscardableWorkRecord>(base, at)->resource != resource) continue;
      Rec<RZDiscardableWorkRecord>(base, at)->resource = 0;
      Call(&vel_RZResource_Release, ctx, base, resource);
      return;
    }
  }
}

// Where a record goes in a list: unloads at the end; others after the
// records of their package with a smaller or equal offset, before the
// first record of another package once their package's run was entered.
uint32_t LtInsertIndex(uint8_t* base, uint32_t data, uint32_t n, const RZDiscardableWorkRecord& r) {
  if (r.kind == kRequestRelease) return n;
  bool in_run = false;
  for (uint32_t i = 0; i < n; ++i) {
    auto* e = Rec<RZDiscardableWorkRecord>(base, data + i * kLtRecordBytes);
    if (e->package == r.package) {
      if (static_cast<uint32_t>(r.dataOffset) < static_cast<uint32_t>(e->dataOffset)) return i;
      in_run = true;
    } else if (in_run) {
      return i;
    }
  }
  return n;
}

// Puts an unfinished record back at its level: an unload as it is, other
// kinds at the resource's first package reference (dropped without one).
void LtRequeue(PPCContext& ctx, uint8_t* base, uint32_t thread, uint32_t level, uint32_t resource, uint32_t kind) {
  vel::guest::StackFrame frame(ctx, base, kLtRecordBytes);
  uint32_t rec = frame.local(0);
  std::memset(kiln::memory::Translate(base, rec), 0, kLtRecordBytes);
  auto* r = Rec<RZDiscardableWorkRecord>(base, rec);
  r->resource = resource;
  r->kind = kind;
  if (kind == kRequestRelease) {
    r->dataOffset = 0xFFFFFFFFu;
    r->package = 0xFFFF;
  } else {
    uint32_t first = Rec<RZResource>(base, resource)->packageRefs;
    if (first == 0) return;
    r->dataOffset = Rec<RZPackageResourceEntry>(base, first)->dataOffset;
    r->package = Rec<RZPackageResourceEntry>(base, first)->package;
  }
  Call(&vel_RZDiscardableDataLoadingThread_AddResToProcess, ctx, base, thread, rec, level);
}

// An unfinished record of the package the package manager is loading
// raises that package's loading priority to this level's.
void LtRaiseMountPriority(PPCContext& ctx, uint8_t* base, uint32_t level, uint32_t package_index) {
  uint32_t current = vel::base::Load32(base, kCurrentPackage);
  if (current == 0 || static_cast<uint32_t>(Rec<PKPackage>(base, current)->index) != package_index) return;
  int32_t wanted = Call<int32_t>(&vel_RZDiscardableDataLoadingThread_MapPriority, ctx, base, level);
  auto* p = Rec<PKPackage>(base, current);
  if (wanted < static_cast<int32_t>(static_cast<uint32_t>(p->priorityClass))) p->priorityClass = static_cast<uint32_t>(wanted);
}

}  // namespace

void SetLoaderClock(const LoaderClock* clock) {
  g_lt_clock.store(clock != nullptr ? clock : &kLtConsoleClock, std::memory_order_release);
}

}  // namespace vel::resources

// Priority values 0..3 and levels 3..0 map onto each other; anything else
// gives 2.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_MapPriority, 0) {
  uint32_t v = ctx.r3.u32;
  ctx.r3.u64 = static_cast<uint64_t>(static_cast<int64_t>(v <= 3 ? 3 - static_cast<int32_t>(v) : 2));
}

KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_Wake, 0x8216B988) {
  using namespace vel::resources;
  uint32_t thread = ctx.r3.u32;
  Call(&xdk::ReleaseSemaphore, ctx, base, static_cast<uint32_t>(Rec<RZDiscardableDataLoadingThread>(base, thread)->semaphore),
       1u, 0u);
  vel::mem::AtomicAdd32(base, thread + static_cast<uint32_t>(offsetof(RZDiscardableDataLoadingThread, wakeCount)), 1);
}
KILN_GUEST_ALIAS(vel_RZLoader_Wake, vel_RZDiscardableDataLoadingThread_Wake);

// (thread, record, level): a copy of the record joins the level's list with
// a reference on its resource; an entry of the same kind already queued
// makes this a no-op, an older load or unload is cancelled by anything but
// a refresh.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_AddResToProcess, 0x8216A1E0) {
  using namespace vel::resources;
  uint32_t thread = ctx.r3.u32, record = ctx.r4.u32, level = ctx.r5.u32;
  if (level >= kLoaderLevels) {
    KILN_LOG_ERROR(vel, "[resource] work at level {} has no list: served at level 1", static_cast<int32_t>(level));
    level = 1;
  }
  RZDiscardableWorkRecord r;
  std::memcpy(&r, kiln::memory::Translate(base, record), sizeof r);
  const uint32_t resource = r.resource, kind = r.kind, bit = LtKindBit(kind);
  const uint32_t lock = LtListLock(thread);
  vel::base::Lock(ctx, base, lock);
  uint32_t queued = StateFlags(base, resource) & kFlagQueuedAny;
  if ((queued & bit) != 0) {
    vel::base::Unlock(ctx, base, lock);
    return;
  }
  LtChangeFlags(base, resource, kFlagQueuedAny, bit);
  vel::mem::AtomicAdd32(base, resource + static_cast<uint32_t>(offsetof(RZResource, refCount)), 1);
  if (queued != 0 && kind != kRequestRefresh) LtCancelFirst(ctx, base, thread, resource);

  const uint32_t list = LtList(thread, level);
  uint32_t n = Rec<BUArray24>(base, list)->size;
  Call(&vel_BUArray24_Resize, ctx, base, list, n + 1);
  auto* a = Rec<BUArray24>(base, list);
  if (a->size != n + 1) {
    // The list could not grow: the record is dropped with its reference.
    KILN_LOG_ERROR(vel, "[resource] work list {} cannot grow: work for resource {:#x} dropped", level, resource);
    LtChangeFlags(base, resource, bit, 0);
    vel::base::Unlock(ctx, base, lock);
    Call(&vel_RZResource_Release, ctx, base, resource);
    return;
  }
  uint32_t data = a->data;
  uint32_t at = LtInsertIndex(base, data, n, r);
  uint8_t* p = kiln::memory::Translate(base, data);
  std::memmove(p + (at + 1) * kLtRecordBytes, p + at * kLtRecordBytes, size_t(n - at) * kLtRecordBytes);
  std::memcpy(p + at * kLtRecordBytes, &r, kLtRecordBytes);
  auto* placed = Rec<RZDiscardableWorkRecord>(base, data + at * kLtRecordBytes);
  placed->level = level;
  placed->zero = 0;
  vel::base::Unlock(ctx, base, lock);
  Call(&vel_RZDiscardableDataLoadingThread_Wake, ctx, base, thread);
}

// (thread, record) -> finished.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_DispatchWorkRecord, 0) {
  using namespace vel::resources;
  uint32_t thread = ctx.r3.u32, record = ctx.r4.u32;
  auto* r = Rec<RZDiscardableWorkRecord>(base, record);
  uint32_t resource = r->resource;
  switch (static_cast<uint32_t>(r->kind)) {
    case kRequestLoad:
      ctx.r3.u64 = vel::guest::CallByName<uint32_t>(kLoaderProcessLoad, ctx, base, thread, record) & 0xFF;
      return;
    case kRequestRefresh:
      ctx.r3.u64 = vel::guest::CallByName<uint32_t>(kLoaderProcessRefresh, ctx, base, thread, record) & 0xFF;
      return;
    case kRequestRelease: {
      if ((vel::guest::CallVirtual<uint32_t>(ctx, base, resource, kSlotMayRelease) & 0xFF) == 0) {
        ctx.r3.u64 = 1;
        return;
      }
      auto* res = Rec<RZResource>(base, resource);
      int32_t released = static_cast<int32_t>(static_cast<uint32_t>(res->releaseFrame));
      int32_t limit = static_cast<int32_t>(vel::base::Load32(base, kFrameCounter) -
                                           static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(res->keepFrames))));
      if (!(released < limit)) {
        ctx.r3.u64 = 0;
        return;
      }
      vel::guest::CallVirtual(ctx, base, resource, kSlotUnloadData);
      LtChangeFlags(base, resource, kFlagResident | kFlagFollowsLoad | kFlagRenderOwned | kFlagLoadAttempted, 0);
      ctx.r3.u64 = 1;
      return;
    }
    default:
      ctx.r3.u64 = 1;
      return;
  }
}

// (thread, level) -> records served plus the providers' answer; 0 when
// stopping.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_ProcessPriority, 0) {
  using namespace vel::resources;
  const uint32_t thread = ctx.r3.u32, level = ctx.r4.u32;
  if (LtStopping(base, thread)) {
    ctx.r3.u64 = 0;
    return;
  }
  auto drain_urgent = [&] {
    if (level <= 2) {
      while (Call<uint64_t>(&vel_RZDiscardableDataLoadingThread_ProcessPriority, ctx, base, thread, level + 1) != 0) {
      }
    }
  };
  // Way is given to the package manager's own loading while it outranks
  // this level and has not reached the point where its resources may be
  // served.
  for (;;) {
    drain_urgent();
    uint32_t current = vel::base::Load32(base, kCurrentPackage);
    if (current == 0 || (vel::packages::Flags(base, current) & kPackageServable) != 0) break;
    int32_t p = static_cast<int32_t>(static_cast<uint32_t>(Rec<PKPackage>(base, current)->priorityClass));
    if (LtThreshold(p) < level) break;
    if (LtStopping(base, thread)) break;
    LtClock().sleep(ctx, base, 10);
  }
  if (LtStopping(base, thread)) {
    ctx.r3.u64 = 0;
    return;
  }

  uint64_t provided = 0;
  {
    const uint32_t provider_lock = thread + static_cast<uint32_t>(offsetof(RZDiscardableDataLoadingThread, providerLock));
    vel::base::Lock(ctx, base, provider_lock);
    for (uint32_t p = Rec<RZDiscardableDataLoadingThread>(base, thread)->providers; p != 0; p = vel::base::Load32(base, p + 4)) {
      provided = vel::guest::CallVirtual<uint64_t>(ctx, base, p, kSlotProviderWork, level);
      if (provided != 0) break;
    }
    vel::base::Unlock(ctx, base, provider_lock);
  }

  // Take the whole list at once into a local list.
  const uint32_t list = LtList(thread, level);
  vel::guest::StackFrame frame(ctx, base, sizeof(BUArray24));
  const uint32_t batch = frame.local(0);
  auto* b = Rec<BUArray24>(base, batch);
  std::memset(static_cast<void*>(b), 0, sizeof(BUArray24));
  b->step = kWorkListStep;
  b->minimum = kWorkListMinimum;
  b->shrink = 0;
  uint32_t taken = 0;
  {
    // The count is only read under the lock: producers change it there.
    vel::base::Lock(ctx, base, LtListLock(thread));
    uint32_t n = Rec<BUArray24>(base, list)->size;
    if (n != 0) {
      Call(&vel_BUArray24_Resize, ctx, base, batch, n);
      if (Rec<BUArray24>(base, batch)->size == n) {
        std::memcpy(kiln::memory::Translate(base, Rec<BUArray24>(base, batch)->data),
                    kiln::memory::Translate(base, Rec<BUArray24>(base, list)->data), size_t(n) * kLtRecordBytes);
        Call(&vel_BUArray24_Resize, ctx, base, list, 0u);
        taken = n;
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t resource = Rec<RZDiscardableWorkRecord>(base, Rec<BUArray24>(base, batch)->data + i * kLtRecordBytes)->resource;
          if (resource == 0) continue;
          LtChangeFlags(base, resource, 0, kFlagInService);
          LtChangeFlags(base, resource, kFlagQueuedAny, 0);
        }
        Rec<RZDiscardableDataLoadingThread>(base, thread)->busy = 1;
      } else {
        KILN_LOG_ERROR(vel, "[resource] no memory to take {} work records of level {}: left for a later pass", n, level);
      }
    }
    vel::base::Unlock(ctx, base, LtListLock(thread));
  }

  bool progress = false;
  for (uint32_t i = 0; i < taken; ++i) {
    drain_urgent();
    const uint32_t rec = Rec<BUArray24>(base, batch)->data + i * kLtRecordBytes;
    const uint32_t resource = Rec<RZDiscardableWorkRecord>(base, rec)->resource;
    if (resource == 0) continue;
    if ((Call<uint32_t>(&vel_RZDiscardableDataLoadingThread_DispatchWorkRecord, ctx, base, thread, rec) & 0xFF) != 0) {
      LtChangeFlags(base, resource, kFlagInService, 0);
      progress = true;
    } else {
      auto* r = Rec<RZDiscardableWorkRecord>(base, rec);
      uint32_t kind = r->kind, package = r->package;
      LtRequeue(ctx, base, thread, level, resource, kind);
      LtChangeFlags(base, resource, kFlagInService, 0);
      LtRaiseMountPriority(ctx, base, level, package);
    }
    Call(&vel_RZResource_Release, ctx, base, resource);
  }
  if (taken != 0 && !progress) LtClock().sleep(ctx, base, 1);
  uint32_t storage = Rec<BUArray24>(base, batch)->data;
  if (storage != 0 && Rec<BUArray24>(base, batch)->owned) vel::memory::FreeUser(ctx, base, storage);
  ctx.r3.u64 = taken + provided;
}

// The thread's body: waits of at most a second (an idle one runs the idle
// sweep), a string reload on request, else a pass from level 0.
KILN_GUEST_FUNCTION(vel_RZDiscardableDataLoadingThread_MainThreadEntryFn, 0) {
  using namespace vel::resources;
  const uint32_t thread = ctx.r3.u32;
  uint32_t data = Call<uint32_t>(&vel_MTThreadMgr_GetThreadData, ctx, base);
  uint32_t scratch = vel::memory::Alloc(ctx, base, kLoaderScratchBytes, 16);
  if (scratch != 0) {
    Rec<MTStaticThreadData>(base, data)->scratchCapacity = kLoaderScratchBytes;
    Rec<MTStaticThreadData>(base, data)->scratchBase = scratch;
  }
  Rec<MTStaticThreadData>(base, data)->scratchUsed = 0;
  Rec<MTStaticThreadData>(base, data)->scratchNotOwned = 0;
  while (!LtStopping(base, thread)) {
    uint32_t semaphore = Rec<RZDiscardableDataLoadingThread>(base, thread)->semaphore;
    if (LtClock().wait(ctx, base, semaphore, kLoaderWaitMs) == vel::base::kWaitTimedOut) {
      vel::guest::CallByName(kLoaderCloseIdleStreams, ctx, base, thread);
      continue;
    }
    vel::mem::AtomicAdd32(base, thread + static_cast<uint32_t>(offsetof(RZDiscardableDataLoadingThread, wakeCount)), -1);
    if (LtStopping(base, thread)) break;
    auto* t = Rec<RZDiscardableDataLoadingThread>(base, thread);
    if (vel::base::AtomicLoad8(&t->reloadStrings) != 0) {
      vel::guest::CallAt(kReloadAllStrings, ctx, base, 1u);
      Rec<RZDiscardableDataLoadingThread>(base, thread)->reloadStrings = 0;
      continue;
    }
    Call<uint64_t>(&vel_RZDiscardableDataLoadingThread_ProcessPriority, ctx, base, thread, 0u);
    t = Rec<RZDiscardableDataLoadingThread>(base, thread);
    t->currentPackage = 0;
    t->busy = 0;
  }
  ctx.r3.u64 = 0;
}

namespace {
// The thread object's class: slot 0 its deleting destructor, slot 1 the
// body that LogicThread_Proc runs.
const kiln::ImageClassSlot kLtClassSlots[] = {{&vel_RZDiscardableDataLoadingThread_DeletingDestructor, 0},
                                              {&vel_RZDiscardableDataLoadingThread_MainThreadEntryFn, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("RZDiscardableDataLoadingThread", vel::resources::kLoadingThreadClass, kLtClassSlots);
