// Request queues and their worker threads: priority-ordered lists of I/O
// jobs, each served by one engine thread woken through a semaphore, under
// the file manager's I/O gate.
#include <chrono>
#include <thread>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace {

using kiln::memory::Load;
using vel::guest::Call;
namespace job = vel::files::job;


STIOQueue* QueueRec(uint32_t q) { return vel::mem::at<STIOQueue>(q); }
STIOJob* QueueJobRec(uint32_t j) { return vel::mem::at<STIOJob>(j); }
uint32_t IoQueueLock(uint32_t q) { return q + uint32_t(offsetof(STIOQueue, lock)); }
// How long (microseconds) an idle worker keeps looking for its next job.
constexpr int kQueueLinger = 50;

bool QueueStopped(uint32_t q) { return vel::base::AtomicLoad8(&QueueRec(q)->thread.stop) != 0; }
uint32_t QueueFirst(uint32_t q) { return vel::base::RelaxedLoad(QueueRec(q)->first); }

// The file a job is served from and the position it starts at.
uint32_t QueueServedFile(uint32_t j) {
  const auto* o = QueueJobRec(j);
  return (o->flags & job::kFromCache) ? uint32_t(vel::mem::at<STCachedFile>(o->file)->cacheFile) : uint32_t(o->file);
}

// Whether a read or write job continues where the device stopped on the
// last file, or reads data one of that file's own records holds.
bool QueueContinues(PPCContext& ctx, uint8_t* base, uint32_t q, uint32_t j) {
  const auto* o = QueueJobRec(j);
  if (o->kind != job::kRead && o->kind != job::kWrite) return false;
  uint32_t file = QueueServedFile(j);
  const auto* f = vel::mem::at<STFile>(file);
  if (file != QueueRec(q)->lastFile || !f->open) return false;
  uint64_t position = o->argument;
  const auto* r = o->request ? vel::mem::at<STRequest>(o->request) : nullptr;
  if (position == ~0ull && r) position = RecordOffset(*r);
  uint64_t start = position;
  if (o->kind == job::kRead) {
    start = f->compressed ? Call<uint64_t>(&vel_STFile_MapPackagePos, ctx, base, file + uint32_t(offsetof(STFile, reader)),
                                           position)
                          : position & ~uint64_t(vel::files::kBlockBytes - 1);
  }
  if (start == uint64_t(QueueRec(q)->lastPosition)) return true;
  for (const auto& held : f->requests) {
    uint64_t at = RecordOffset(held);
    if (position >= at && position < at + RecordValid(held)) return true;
  }
  return o->kind == job::kWrite && r && RecordValid(*r) == 0;
}

}  // namespace



// (queue) -> queue: thread object of the queue class, semaphore (0 of
// 0x7FFFFFFF), lock, empty list.
KILN_GUEST_FUNCTION(vel_STWorkerQueue_Construct, 0x821BC280) {
  uint32_t q = ctx.r3.u32;
  auto* o = QueueRec(q);
  vel::base::InitThreadObject(o->thread, vel::files::kQueueClass);
  o->semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0, 0x7FFFFFFF, 0u);
  o->pending = 0;
  vel::base::InitLock(ctx, base, IoQueueLock(q));
  o->first = 0;
  o->lastFile = 0;
  o->lastPosition = 0;
  ctx.r3.u64 = q;
}

// (queue, job): inserts by descending priority, after jobs of the same
// priority, and wakes the worker.
KILN_GUEST_FUNCTION(vel_STIOQueue_Enqueue, 0) {
  uint32_t q = ctx.r3.u32, j = ctx.r4.u32;
  int32_t priority = QueueJobRec(j)->priority;
  vel::base::Lock(ctx, base, IoQueueLock(q));
  uint32_t link = q + uint32_t(offsetof(STIOQueue, first));
  while (uint32_t at = Load<uint32_t>(base, link)) {
    if (int32_t(QueueJobRec(at)->priority) < priority) break;
    link = at + uint32_t(offsetof(STIOJob, next));
  }
  QueueJobRec(j)->next = Load<uint32_t>(base, link);
  if (link == q + uint32_t(offsetof(STIOQueue, first))) {
    vel::base::RelaxedStore(QueueRec(q)->first, j);
  } else {
    kiln::memory::Store<uint32_t>(base, link, j);
  }
  vel::base::Unlock(ctx, base, IoQueueLock(q));
  Call<uint32_t>(&xdk::ReleaseSemaphore, ctx, base, uint32_t(QueueRec(q)->semaphore), 1, 0u);
  vel::mem::AtomicAdd32(base, q + uint32_t(offsetof(STIOQueue, pending)), 1);
}

// (queue) -> the next job, unlinked, or 0. Priority-0 jobs wait (5 ms) while
// a package mounts; among the first job's priority a job continuing on the
// last file goes first.
KILN_GUEST_FUNCTION(vel_STWorkerQueue_PickNext, 0x821BC4E0) {
  uint32_t q = ctx.r3.u32;
  vel::base::Lock(ctx, base, IoQueueLock(q));
  uint32_t head = QueueRec(q)->first;
  if (head == 0) {
    vel::base::Unlock(ctx, base, IoQueueLock(q));
    ctx.r3.u64 = 0;
    return;
  }
  int32_t priority = QueueJobRec(head)->priority;
  if (priority == 0 && (Load<uint32_t>(base, vel::files::kMountingPackage) != 0 ||
                        Load<uint8_t>(base, vel::files::kPackageLoadBusy) != 0)) {
    vel::base::Unlock(ctx, base, IoQueueLock(q));
    Call(&xdk::Sleep, ctx, base, 5u);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t chosen = head;
  if (QueueRec(q)->lastFile != 0) {
    for (uint32_t at = head; at != 0 && int32_t(QueueJobRec(at)->priority) == priority; at = QueueJobRec(at)->next) {
      if (QueueContinues(ctx, base, q, at)) {
        chosen = at;
        break;
      }
    }
  }
  uint32_t link = q + uint32_t(offsetof(STIOQueue, first));
  while (Load<uint32_t>(base, link) != chosen) link = Load<uint32_t>(base, link) + uint32_t(offsetof(STIOJob, next));
  if (link == q + uint32_t(offsetof(STIOQueue, first))) {
    vel::base::RelaxedStore(QueueRec(q)->first, uint32_t(QueueJobRec(chosen)->next));
  } else {
    kiln::memory::Store<uint32_t>(base, link, QueueJobRec(chosen)->next);
  }
  QueueJobRec(chosen)->next = 0;
  vel::base::Unlock(ctx, base, IoQueueLock(q));
  ctx.r3.u64 = chosen;
}

// (queue): returns once the list holds a job or stop is set. A worker
// that just finished a job looks at the list for a short while before it
// sleeps: a reader streaming a file queues its next block within
// microseconds, and a sleep and wake-up per 32 KiB block would cost more
// than the read.
KILN_GUEST_FUNCTION(vel_STWorkerQueue_WaitForWork, 0x821BC9D8) {
  uint32_t q = ctx.r3.u32;
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kQueueLinger);
  while (QueueFirst(q) == 0 && !QueueStopped(q) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  while (QueueFirst(q) == 0 && !QueueStopped(q)) {
    uint32_t r = Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(QueueRec(q)->semaphore), 0xFFFFFFFFu);
    if (r == 0) vel::mem::AtomicAdd32(base, q + uint32_t(offsetof(STIOQueue, pending)), -1);
  }
}

// (queue): one worker step under the I/O gate.
KILN_GUEST_FUNCTION(vel_STIOQueue_ServeOne, 0) {
  uint32_t q = ctx.r3.u32;
  uint32_t gate = vel::mem::AtomicLoad32(base, vel::files::kIoGate);
  if ((gate & 8) || ((gate & 3) == 3 && !(gate & 4))) {
    Call(&xdk::Sleep, ctx, base, 5u);
    return;
  }
  uint32_t j = Call<uint32_t>(&vel_STWorkerQueue_PickNext, ctx, base, q);
  if (j == 0) return;
  uint32_t result = Call<uint32_t>(&vel_STIOJob_Process, ctx, base, j);
  uint32_t served = QueueServedFile(j);
  QueueRec(q)->lastFile = served;
  QueueRec(q)->lastPosition = FilePosition(*vel::mem::at<STFile>(served));
  if (result == job::kStepCancelled) {
    Call(&vel_STRequest_Cancel, ctx, base, j);
    return;
  }
  if (result == 0) {
    // The state is the job's lock's: the stream may cancel it meanwhile.
    uint32_t lock = j + uint32_t(offsetof(STIOJob, lock));
    vel::base::Lock(ctx, base, lock);
    uint32_t state = QueueJobRec(j)->state;
    vel::base::Unlock(ctx, base, lock);
    if (state == job::kReady) {
      Call(&vel_STRequest_Submit, ctx, base, j);
    } else if (vel::mem::AtomicAdd32(base, j, -1) == 0) {
      Call(&vel_STRequest_Destroy, ctx, base, j);
    }
    return;
  }
  for (uint32_t r : {uint32_t(QueueJobRec(j)->rawRequest), uint32_t(QueueJobRec(j)->request)}) {
    if (r == 0) continue;
    SetRecordValid(*vel::mem::at<STRequest>(r), 0);
    Call<uint32_t>(&xdk::SetEvent, ctx, base, uint32_t(vel::mem::at<STRequest>(r)->event));
  }
  if (result != vel::files::status::kQuietFailure) vel::guest::CallAt(vel::files::kReportReadError, ctx, base, served + 8);
  if (vel::mem::AtomicAdd32(base, j, -1) == 0) Call(&vel_STRequest_Destroy, ctx, base, j);
}

// (queue) -> 0: the worker's run function.
KILN_GUEST_FUNCTION(vel_STIOQueue_ThreadMain, 0) {
  uint32_t q = ctx.r3.u32;
  Call(&vel_STWorkerQueue_WaitForWork, ctx, base, q);
  while (!QueueStopped(q)) {
    Call(&vel_STIOQueue_ServeOne, ctx, base, q);
    Call(&vel_STWorkerQueue_WaitForWork, ctx, base, q);
  }
  ctx.r3.u64 = 0;
}

// (queue): finishes every listed job as cancelled, stops and joins the
// worker, closes the semaphore; the object is left as the thread base class.
KILN_GUEST_FUNCTION(vel_STWorkerQueue_Destruct, 0x821BC398) {
  uint32_t q = ctx.r3.u32;
  vel::base::Lock(ctx, base, IoQueueLock(q));
  uint32_t j = QueueRec(q)->first;
  vel::base::RelaxedStore(QueueRec(q)->first, 0);
  while (j != 0) {
    uint32_t next = QueueJobRec(j)->next;
    Call(&vel_STRequest_Cancel, ctx, base, j);
    j = next;
  }
  vel::base::Unlock(ctx, base, IoQueueLock(q));
  vel::base::AtomicStore8(&QueueRec(q)->thread.stop, 1);
  Call<uint32_t>(&xdk::ReleaseSemaphore, ctx, base, uint32_t(QueueRec(q)->semaphore), 1, 0u);
  vel::mem::AtomicAdd32(base, q + uint32_t(offsetof(STIOQueue, pending)), 1);
  // Joined before the object changes class: a worker that has not reached
  // its run function yet still finds the queue class's.
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, q);
  vel::base::DestroyThreadObject(ctx, base, q);
  if (uint32_t s = QueueRec(q)->semaphore) Call<uint32_t>(&xdk::CloseHandle, ctx, base, s);
  QueueRec(q)->semaphore = 0;
}

// (queue, flags): the destructor, then the object freed with bit 0 of flags
// (the file manager's queues are globals: it passes 0).
KILN_GUEST_FUNCTION(vel_STWorkerQueue_DeletingDestructor, 0x821BC338) {
  uint32_t q = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_STWorkerQueue_Destruct, ctx, base, q);
  if (flags & 1) vel::memory::FreeUser(ctx, base, q);
  ctx.r3.u64 = q;
}

// The queue class: slot 0 the deleting destructor, slot 1 the run function.
const kiln::ImageClassSlot kQueueSlots[] = {{&vel_STWorkerQueue_DeletingDestructor, 0}, {&vel_STIOQueue_ThreadMain, 0}};
KILN_IMAGE_CLASS_TABLE("STIOQueue", vel::files::kQueueClass, kQueueSlots);
