// The asynchronous resource request queue: three enqueues, the processing
// step, the queue's thread, the wake-up hold and the destructors.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "files/resources/discardable.h"
#include "files/resources/request_queue.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;

namespace {

constexpr uint32_t kQueueThreadScratch = 0x8000;
constexpr uint32_t kQueueWaitMs = 1000;

uint32_t QueueLock(uint32_t queue) { return queue + offsetof(RefResAsyncQueue, lock); }

// Wakes the queue's thread, or notes the work for whoever holds the wake-ups.
// Called with the queue lock held.
void QueueSignal(PPCContext& ctx, uint8_t* base, uint32_t queue) {
  auto* q = Rec<RefResAsyncQueue>(base, queue);
  if (q->consumerWaits) {
    Call(&xdk::ReleaseSemaphore, ctx, base, static_cast<uint32_t>(q->semaphore), 1u, 0u);
    vel::mem::AtomicAdd32(base, queue + offsetof(RefResAsyncQueue, signals), 1);
  } else {
    q->workPending = 1;
  }
}

// Takes the request's reference on the target: a reference array's
// reference count, then its use count; a resource's reference count.
void QueueTakeReference(uint8_t* base, uint16_t kind, uint32_t target) {
  if (vel::resources::IsRefArrayKind(kind)) {
    vel::mem::AtomicAdd32(base, target + offsetof(RZRefArray, refCount), 1);
    vel::mem::AtomicAdd32(base, target + offsetof(RZRefArray, useCount), 1);
  } else {
    vel::mem::AtomicAdd32(base, target + offsetof(RZResource, refCount), 1);
  }
}

void QueueDropReference(PPCContext& ctx, uint8_t* base, uint16_t kind, uint32_t target) {
  if (vel::resources::IsRefArrayKind(kind))
    vel::guest::CallAt(vel::resources::kRefArrayRelease, ctx, base, target);
  else
    Call(&vel_RZResource_Release, ctx, base, target);
}

// Builds a request for the entry's target and links it at the tail. The
// request pool can refuse a record (the memory manager gave no block): the
// reference just taken is dropped again and the request is lost, with an
// error in the log, rather than linking a null record.
void QueueAppend(PPCContext& ctx, uint8_t* base, uint32_t queue, uint32_t entry, uint32_t request_kind,
                 uint32_t priority) {
  uint32_t head = vel::base::Load32(base, entry);
  uint32_t target = vel::base::Load32(base, entry + 4);
  uint16_t kind = static_cast<uint16_t>(head >> 16);
  QueueTakeReference(base, kind, target);
  uint32_t request = Call<uint32_t>(&vel_RefResRequest_Alloc, ctx, base);
  if (request == 0) {
    KILN_LOG_ERROR(vel, "[resource] no request record for a queued {} of {:08X}: request dropped",
                   request_kind == vel::resources::kRequestLoad      ? "load"
                   : request_kind == vel::resources::kRequestRelease ? "release"
                                                                      : "refresh",
                   target);
    QueueDropReference(ctx, base, kind, target);
    return;
  }
  auto* r = Rec<RefResRequest>(base, request);
  vel::base::Store32(base, request, head);
  r->target = target;
  r->request = request_kind;
  r->priority = priority;
  r->next = 0;
  vel::base::Lock(ctx, base, QueueLock(queue));
  auto* q = Rec<RefResAsyncQueue>(base, queue);
  uint32_t tail = q->tail;
  r->previous = tail;
  if (tail != 0)
    Rec<RefResRequest>(base, tail)->next = request;
  else
    q->head = request;
  q->tail = request;
  q->count = q->count + 1;
  QueueSignal(ctx, base, queue);
  vel::base::Unlock(ctx, base, QueueLock(queue));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_EnqueueLoadRequest, 0x82172D68) {
  QueueAppend(ctx, base, ctx.r3.u32, ctx.r4.u32, vel::resources::kRequestLoad, ctx.r5.u32);
}

KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_EnqueueRequest, 0x82172F10) {
  QueueAppend(ctx, base, ctx.r3.u32, ctx.r4.u32, vel::resources::kRequestRelease, 1);
}

// The target of a refresh is always a resource.
KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_EnqueueRefreshRequest, 0x82173078) {
  QueueAppend(ctx, base, ctx.r3.u32, ctx.r4.u32, vel::resources::kRequestRefresh, 1);
}

// Unlinks the head request and carries it out outside the queue lock.
KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_ProcessOne, 0x82173260) {
  uint32_t queue = ctx.r3.u32;
  vel::base::Lock(ctx, base, QueueLock(queue));
  auto* q = Rec<RefResAsyncQueue>(base, queue);
  uint32_t request = q->head;
  if (request == 0) {
    vel::base::Unlock(ctx, base, QueueLock(queue));
    ctx.r3.u64 = 0;
    return;
  }
  auto* r = Rec<RefResRequest>(base, request);
  uint32_t next = r->next;
  q->head = next;
  r->next = 0;
  r->previous = 0;
  if (next != 0)
    Rec<RefResRequest>(base, next)->previous = 0;
  else
    q->tail = 0;
  q->count = q->count - 1;
  vel::base::Unlock(ctx, base, QueueLock(queue));

  r = Rec<RefResRequest>(base, request);
  uint16_t kind = r->kind;
  uint32_t target = r->target;
  uint32_t record = vel::resources::DiscardableRecordOf(kind, target);
  switch (static_cast<uint32_t>(r->request)) {
    case vel::resources::kRequestLoad:
      if (record != 0) 
        vel::guest::CallAt(vel::resources::kLoadDiscardableData, ctx, base, record, request,
                           static_cast<uint32_t>(r->priority));
      break;
    case vel::resources::kRequestRelease:
      if (record != 0) vel::guest::CallAt(vel::resources::kReleaseDiscardableDataNow, ctx, base, record, request);
      break;
    case vel::resources::kRequestRefresh:
      if (target != 0) vel::guest::CallVirtual(ctx, base, target, vel::resources::slot::kReleaseReferences);
      break;
    default:
      break;
  }
  if (target != 0) QueueDropReference(ctx, base, kind, target);
  Call(&vel_RefResRequestPool_Free, ctx, base, request);
  ctx.r3.u64 = 1;
}
KILN_GUEST_ALIAS(vel_RefResAsyncQueue_ProcessOneRequest, vel_RefResAsyncQueue_ProcessOne);
KILN_GUEST_ALIAS(vel_RZResourceMgr_ReleaseWorkerRequests, vel_RefResAsyncQueue_ProcessOne);

// The queue's thread: a 32 KB scratch area, then waits of at most a second;
// each signal drains the queue until it is empty.
KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_ThreadMain, 0x82173408) {
  uint32_t queue = ctx.r3.u32;
  uint32_t record = Call<uint32_t>(&vel_MTThreadMgr_GetThreadData, ctx, base);
  auto* data = Rec<MTStaticThreadData>(base, record);
  uint32_t scratch = vel::memory::Alloc(ctx, base, kQueueThreadScratch, 16);
  if (scratch != 0) {
    data = Rec<MTStaticThreadData>(base, record);
    data->scratchCapacity = kQueueThreadScratch;
    data->scratchBase = scratch;
  }
  data->scratchUsed = 0;
  data->scratchNotOwned = 0;
  auto* q = Rec<RefResAsyncQueue>(base, queue);
  while (!vel::base::AtomicLoad8(&q->thread.stop)) {
    uint32_t r = Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, static_cast<uint32_t>(q->semaphore), kQueueWaitMs);
    if (r == vel::base::kWaitTimedOut) continue;
    vel::mem::AtomicAdd32(base, queue + offsetof(RefResAsyncQueue, signals), -1);
    if (vel::base::AtomicLoad8(&q->thread.stop)) break;
    while (Call<uint32_t>(&vel_RefResAsyncQueue_ProcessOne, ctx, base, queue) != 0) {
    }
  }
  ctx.r3.u64 = 0;
}
KILN_GUEST_ALIAS(vel_RefResAsyncQueue_MainThreadEntryFn, vel_RefResAsyncQueue_ThreadMain);

// Stops and joins the thread first, then closes the wake semaphore and the
// lock's semaphore, so the thread never waits on a handle already closed.
KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_Destruct, 0x821731E8) {
  uint32_t queue = ctx.r3.u32;
  vel::base::DestroyThreadObject(ctx, base, queue);
  auto* q = Rec<RefResAsyncQueue>(base, queue);
  if (uint32_t semaphore = q->semaphore) {
    Call(&xdk::CloseHandle, ctx, base, semaphore);
  }
  vel::base::CloseLockSemaphore(ctx, base, QueueLock(queue));
}

KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_DeletingDestructor, 0x82173188) {
  uint32_t queue = ctx.r3.u32;
  uint32_t flags = ctx.r4.u32;
  Call(&vel_RefResAsyncQueue_Destruct, ctx, base, queue);
  if ((flags & 1) != 0 && queue != 0) vel::memory::FreeUser(ctx, base, queue);
  ctx.r3.u64 = queue;
}

// hold 1: takes the queue lock and keeps producers from signalling; hold 0:
// signals once when work arrived meanwhile and leaves the lock.
KILN_GUEST_FUNCTION(vel_RefResAsyncQueue_HoldWakeups, 0) {
  uint32_t queue = ctx.r3.u32;
  bool hold = (ctx.r4.u32 & 0xFF) != 0;
  if (hold) {
    vel::base::Lock(ctx, base, QueueLock(queue));
    Rec<RefResAsyncQueue>(base, queue)->consumerWaits = 0;
    return;
  }
  auto* q = Rec<RefResAsyncQueue>(base, queue);
  q->consumerWaits = 1;
  if (q->workPending) {
    Call(&xdk::ReleaseSemaphore, ctx, base, static_cast<uint32_t>(q->semaphore), 1u, 0u);
    vel::mem::AtomicAdd32(base, queue + offsetof(RefResAsyncQueue, signals), 1);
  }
  q->workPending = 0;
  vel::base::Unlock(ctx, base, QueueLock(queue));
}
