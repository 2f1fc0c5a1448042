// I/O jobs: pooled, reference-counted records that a request worker runs to
// open a file, read or write one block, or inflate a block of a compressed
// package, and that deliver the data to up to five destinations.
#include <algorithm>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "stream/compressed_block.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallVirtual;
namespace job = vel::files::job;
namespace fslot = vel::files::slot;

STIOJob* JobRec(uint32_t j) { return vel::mem::at<STIOJob>(j); }
STRequest* JobRequestRec(uint32_t r) { return vel::mem::at<STRequest>(r); }
STFile* JobFileRec(uint32_t f) { return vel::mem::at<STFile>(f); }

uint32_t JobLock(uint32_t j) { return j + uint32_t(offsetof(STIOJob, lock)); }

void JobSignal(PPCContext& ctx, uint8_t* base, uint32_t request) {
  if (request != 0) Call<uint32_t>(&xdk::SetEvent, ctx, base, uint32_t(JobRequestRec(request)->event));
}

// Under the job's lock: true (and the lock released) when the job was
// cancelled; else the state becomes `state` when given.
bool JobCancelled(PPCContext& ctx, uint8_t* base, uint32_t j, int64_t state = -1) {
  vel::base::Lock(ctx, base, JobLock(j));
  bool cancelled = JobRec(j)->state == job::kCancelled;
  if (!cancelled && state >= 0) JobRec(j)->state = uint32_t(state);
  vel::base::Unlock(ctx, base, JobLock(j));
  return cancelled;
}

uint64_t JobBlockStart(PPCContext& ctx, uint8_t* base, uint32_t file, uint64_t offset) {
  return Call<uint64_t>(&vel_STFile_GetBlockStart, ctx, base, file, offset);
}
uint32_t JobBlockLength(PPCContext& ctx, uint8_t* base, uint32_t file, uint64_t offset) {
  return Call<uint32_t>(&vel_STFile_GetBlockLength, ctx, base, file, offset);
}

// Points the request at the block holding offset.
void JobAimRequest(PPCContext& ctx, uint8_t* base, uint32_t file, uint32_t request, uint64_t offset) {
  auto* r = JobRequestRec(request);
  uint64_t start = JobBlockStart(ctx, base, file, offset);
  SetRecordOffset(*r, start);
  SetRecordValid(*r, JobBlockLength(ctx, base, file, start));
}

// Drops one reference of a request record; the last one destroys it
// (buffers freed, event closed, record freed).
void JobDropRequest(PPCContext& ctx, uint8_t* base, uint32_t request) {
  if (request == 0) return;
  if (vel::mem::AtomicAdd32(base, request, -1) != 0) return;
  auto* r = JobRequestRec(request);
  vel::memory::FreeUser(ctx, base, r->buffer);
  vel::memory::FreeUser(ctx, base, r->secondBuffer);
  if (r->event != 0) Call<uint32_t>(&xdk::CloseHandle, ctx, base, uint32_t(r->event));
  vel::memory::FreeUser(ctx, base, request);
}

uint32_t JobReadFile(uint32_t j) {
  const auto* o = JobRec(j);
  return (o->flags & job::kFromCache) ? uint32_t(vel::mem::at<STCachedFile>(o->file)->cacheFile) : uint32_t(o->file);
}

uint32_t ProcessOpen(PPCContext& ctx, uint8_t* base, uint32_t j) {
  if (JobCancelled(ctx, base, j, job::kRunning)) return job::kStepCancelled;
  auto* o = JobRec(j);
  uint32_t file = o->file;
  uint32_t flags = static_cast<uint32_t>(uint64_t(o->argument));
  if (!JobFileRec(file)->open) {
    if (uint32_t r = CallVirtual<uint32_t>(ctx, base, file, fslot::kOpen, flags)) return r;
    if (JobCancelled(ctx, base, j)) return job::kStepCancelled;
    if ((flags & 0x20) == 0) {
      if (uint32_t r = CallVirtual<uint32_t>(ctx, base, file, fslot::kReadHeader)) return r;
      if (JobCancelled(ctx, base, j)) return job::kStepCancelled;
    }
    JobFileRec(file)->open = 1;
  }
  const STFile* f = JobFileRec(file);
  uint64_t size = f->compressed ? uint64_t(f->reader.header.totalSize) : uint64_t(f->size);
  if (o->outputs[0] != 0) Store<uint64_t>(base, o->outputs[0], size);
  vel::base::Lock(ctx, base, JobLock(j));
  if (o->state == job::kCancelled) {
    vel::base::Unlock(ctx, base, JobLock(j));
    return job::kStepCancelled;
  }
  o->state = job::kReady;
  JobSignal(ctx, base, o->request);
  o->state = job::kDone;
  vel::base::Unlock(ctx, base, JobLock(j));
  return 0;
}

uint32_t ProcessRead(PPCContext& ctx, uint8_t* base, uint32_t j) {
  if (JobCancelled(ctx, base, j, job::kRunning)) return job::kStepCancelled;
  auto* o = JobRec(j);
  uint32_t file = o->file, request = o->request;
  if (!JobFileRec(file)->open) {
    JobSignal(ctx, base, request);
    return job::kStepCancelled;
  }
  auto* r = JobRequestRec(request);
  if (r->buffer == 0) Call(&vel_STIOWindow_AllocBuffer, ctx, base, j, request);
  if (o->argument == ~0ull) {
    o->argument = RecordOffset(*r);
    JobAimRequest(ctx, base, file, request, o->argument);
  }
  uint32_t source = JobReadFile(j);
  const bool compressed = JobFileRec(file)->compressed != 0;
  bool direct = false;
  uint32_t result;
  if (compressed) {
    uint64_t page = Call<uint64_t>(&vel_STFile_MapPackagePos, ctx, base, file + uint32_t(offsetof(STFile, reader)),
                                   uint64_t(o->argument));
    result = CallVirtual<uint32_t>(ctx, base, source, fslot::kReadBlock, j + uint32_t(offsetof(STIOJob, rawRequest)), page);
  } else {
    uint64_t arg = o->argument;
    direct = o->outputCount == 1 && o->outputs[0] != 0 && (uint32_t(o->outputs[0]) & 0xFFF) == 0 &&
             JobBlockLength(ctx, base, file, arg) < o->outputSizes[0] && JobBlockStart(ctx, base, file, arg) == arg;
    uint32_t saved = r->buffer;
    if (direct) r->buffer = uint32_t(o->outputs[0]);
    result = CallVirtual<uint32_t>(ctx, base, source, fslot::kReadBlock, j + uint32_t(offsetof(STIOJob, request)), arg);
    if (direct) r->buffer = saved;
  }
  if (result != 0) return result;
  if (JobCancelled(ctx, base, j, job::kDataRead)) return job::kStepCancelled;
  if (compressed) {
    Call(&vel_STIOJob_SpawnDecompress, ctx, base, j);
    return 0;
  }
  Call(&vel_STIOJob_CopyToOutputs, ctx, base, j, direct ? 0u : 1u, RecordValid(*r));
  vel::base::Lock(ctx, base, JobLock(j));
  if (o->state == job::kCancelled) {
    vel::base::Unlock(ctx, base, JobLock(j));
    return job::kStepCancelled;
  }
  if (o->outputCount != 0) {
    o->state = job::kReady;
    uint64_t next = RecordOffset(*r) + RecordValid(*r);
    o->argument = next;
    SetRecordOffset(*r, next);
    SetRecordValid(*r, JobBlockLength(ctx, base, file, next));
  } else {
    o->state = job::kDone;
    JobSignal(ctx, base, request);
  }
  vel::base::Unlock(ctx, base, JobLock(j));
  return 0;
}

uint32_t ProcessWrite(PPCContext& ctx, uint8_t* base, uint32_t j) {
  if (JobCancelled(ctx, base, j, job::kRunning)) return job::kStepCancelled;
  auto* o = JobRec(j);
  if (uint32_t r = CallVirtual<uint32_t>(ctx, base, o->file, fslot::kWriteRequest, uint32_t(o->request))) return r;
  JobSignal(ctx, base, o->request);
  JobCancelled(ctx, base, j, job::kDone);
  return 0;
}

uint32_t ProcessDecompress(PPCContext& ctx, uint8_t* base, uint32_t j) {
  if (JobCancelled(ctx, base, j, job::kDataRead)) return job::kStepCancelled;
  auto* o = JobRec(j);
  uint32_t file = o->file, request = o->request, raw = o->rawRequest;
  auto* r = JobRequestRec(request);
  // A page inflates to its whole share: the record must hold the largest.
  uint32_t largest = JobFileRec(file)->reader.header.largestShare;
  if (r->buffer == 0 || uint32_t(r->capacity) < largest) {
    vel::memory::FreeUser(ctx, base, r->buffer);
    r->buffer = 0;
    r->capacity = largest;
    Call(&vel_STIOWindow_AllocBuffer, ctx, base, j, request);
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t length = frame.local(0);
  Store<uint32_t>(base, length, r->capacity);
  if (uint32_t e = Call<uint32_t>(&vel_STFile_DeliverWindow, ctx, base, file, raw, uint32_t(r->buffer), length)) return e;
  SetRecordOffset(*r, JobBlockStart(ctx, base, file, o->argument));
  SetRecordValid(*r, Load<uint32_t>(base, length));
  Call(&vel_STIOJob_CopyToOutputs, ctx, base, j, 1u, RecordValid(*r));
  vel::base::Lock(ctx, base, JobLock(j));
  if (o->state == job::kCancelled) {
    vel::base::Unlock(ctx, base, JobLock(j));
    return job::kStepCancelled;
  }
  o->state = job::kDone;
  JobSignal(ctx, base, raw);
  if (o->outputCount == 0) JobSignal(ctx, base, request);
  vel::base::Unlock(ctx, base, JobLock(j));
  return 0;
}

}  // namespace

// () -> a job from the pool (heap tag 0 while it may grow), or 0.
KILN_GUEST_FUNCTION(vel_STRequest_Alloc, 0x821B9748) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t j = vel::guest::CallAt<uint32_t>(vel::files::kJobPool.alloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = j;
}

// (job, file, priority, kind, request, argument u64): a ready job holding a
// reference on the file and the request. A read on a file whose header is
// known aims the request at the argument's block; before that the request
// holds the argument as its offset (valid length 1) and the argument is -1.
KILN_GUEST_FUNCTION(vel_STRequest_Init, 0x821B97B8) {
  uint32_t j = ctx.r3.u32, file = ctx.r4.u32, kind = ctx.r6.u32, request = ctx.r7.u32;
  int32_t priority = static_cast<int32_t>(ctx.r5.u32);
  uint64_t argument = ctx.r8.u64;
  auto* o = JobRec(j);
  o->refs = 1;
  vel::base::InitLock(ctx, base, JobLock(j));
  o->file = file;
  o->priority = priority;
  for (uint32_t i = 0; i < job::kMaxOutputs; ++i) o->outputs[i] = 0, o->outputSizes[i] = 0;
  o->outputCount = 0;
  o->request = request;
  o->rawRequest = 0;
  o->kind = kind;
  o->state = job::kReady;
  o->flags = 0;
  o->argument = argument;
  o->next = 0;
  if (file != 0) vel::mem::AtomicAdd32(base, file + uint32_t(offsetof(STFile, refs)), 1);
  if (request != 0) {
    vel::mem::AtomicAdd32(base, request, 1);
    if (kind == job::kRead) {
      auto* r = JobRequestRec(request);
      if (JobFileRec(file)->headerSpan != 0) {
        if (r->buffer == 0) Call(&vel_STIOWindow_AllocBuffer, ctx, base, j, request);
        JobAimRequest(ctx, base, file, request, argument);
      } else {
        SetRecordValid(*r, 1);
        SetRecordOffset(*r, argument);
        o->argument = ~0ull;
      }
    }
  }
  ctx.r3.u64 = j;
}

// (job, request): the record's buffer, 4 KiB aligned from heap 0: the file's
// header span, or more when the record asks for more (in whole blocks).
KILN_GUEST_FUNCTION(vel_STIOWindow_AllocBuffer, 0x821BA188) {
  uint32_t j = ctx.r3.u32, request = ctx.r4.u32;
  auto* r = JobRequestRec(request);
  uint32_t span = JobFileRec(JobRec(j)->file)->headerSpan;
  uint32_t wanted = (uint32_t(r->capacity) + vel::files::kBlockBytes - 1) & ~(vel::files::kBlockBytes - 1);
  uint32_t capacity = std::max({span, wanted, vel::files::kBlockBytes});
  r->capacity = capacity;
  r->buffer = vel::memory::Alloc(ctx, base, capacity, 4096, 0);
}

// (job): marks the job submitted and routes it to its queue. A read of a
// block the cache copy holds goes to the copy's queue.
KILN_GUEST_FUNCTION(vel_STRequest_Submit, 0x821BAD58) {
  uint32_t j = ctx.r3.u32;
  auto* o = JobRec(j);
  uint32_t queue = 2;
  if (o->kind != job::kDecompress) {
    uint32_t file = o->file;
    bool cached = (CallVirtual<uint32_t>(ctx, base, file, fslot::kIsCached) & 0xFF) != 0 &&
                  (Call<uint32_t>(&vel_STFile_IsBlockCached, ctx, base, file, uint64_t(o->argument)) & 0xFF) != 0;
    uint32_t flags = vel::base::RelaxedLoad(o->flags);
    vel::base::RelaxedStore(o->flags, cached ? (flags | job::kFromCache) : (flags & ~job::kFromCache));
    uint32_t served = cached ? uint32_t(vel::mem::at<STCachedFile>(file)->cacheFile) : file;
    queue = vel::mem::at<STDiskFile>(served)->queueIndex;
    if (queue > 1) queue = 0;
  }
  // Marked before it is listed: from then on the worker owns the record.
  vel::base::RelaxedStore(o->flags, vel::base::RelaxedLoad(o->flags) | job::kSubmitted);
  Call(&vel_STIOQueue_Enqueue, ctx, base, vel::files::kQueues + 72u * queue, j);
}

// (job): drops the job's references on its request and raw request.
KILN_GUEST_FUNCTION(vel_STRequest_Detach, 0x821B9910) {
  auto* o = JobRec(ctx.r3.u32);
  uint32_t request = o->request, raw = o->rawRequest;
  o->request = 0;
  o->rawRequest = 0;
  JobDropRequest(ctx, base, request);
  JobDropRequest(ctx, base, raw);
}

// (job): releases the records and the file, closes the lock's semaphore
// when one was made, and returns the job to its pool.
KILN_GUEST_FUNCTION(vel_STRequest_Destroy, 0x821B83F8) {
  uint32_t j = ctx.r3.u32;
  Call(&vel_STRequest_Detach, ctx, base, j);
  if (uint32_t file = JobRec(j)->file) Call(&vel_STFile_Release, ctx, base, file);
  JobRec(j)->file = 0;
  vel::base::CloseLockSemaphore(ctx, base, JobLock(j));
  vel::guest::CallAt(vel::files::kJobPool.free, ctx, base, j);
}

// (job): a cancelled or dropped job: both records get valid length 0 and
// their events set; the queue's reference is dropped.
KILN_GUEST_FUNCTION(vel_STRequest_Cancel, 0x821BB070) {
  uint32_t j = ctx.r3.u32;
  for (uint32_t r : {uint32_t(JobRec(j)->rawRequest), uint32_t(JobRec(j)->request)}) {
    if (r == 0) continue;
    SetRecordValid(*JobRequestRec(r), 0);
    JobSignal(ctx, base, r);
  }
  if (vel::mem::AtomicAdd32(base, j, -1) == 0) Call(&vel_STRequest_Destroy, ctx, base, j);
}

// (job) -> 0 step done, 1 cancelled, a file error state, or 6 for a kind no
// worker handles.
KILN_GUEST_FUNCTION(vel_STIOJob_Process, 0) {
  uint32_t j = ctx.r3.u32;
  uint32_t result;
  switch (uint32_t(JobRec(j)->kind)) {
    case job::kOpen: result = ProcessOpen(ctx, base, j); break;
    case job::kRead: result = ProcessRead(ctx, base, j); break;
    case job::kWrite: result = ProcessWrite(ctx, base, j); break;
    case job::kDecompress: result = ProcessDecompress(ctx, base, j); break;
    default: result = job::kUnknownKind; break;
  }
  ctx.r3.u64 = result;
}

// (job, copy, length): serves the outputs in order from the argument's place
// in the request's block, length bytes of data being there; with copy off
// the outputs only advance. A filled output leaves the list.
KILN_GUEST_FUNCTION(vel_STIOJob_CopyToOutputs, 0) {
  uint32_t j = ctx.r3.u32, length = ctx.r5.u32;
  bool copy = (ctx.r4.u32 & 0xFF) != 0;
  auto* o = JobRec(j);
  auto* r = JobRequestRec(o->request);
  uint64_t arg = o->argument, start = RecordOffset(*r);
  uint32_t at = arg > start ? uint32_t(std::min<uint64_t>(arg - start, length)) : 0;
  uint32_t left = length - at;
  while (left != 0 && o->outputCount != 0) {
    uint32_t n = std::min<uint32_t>(o->outputSizes[0], left);
    if (copy && n != 0) xdk::CopyGuest(base, o->outputs[0], uint32_t(r->buffer) + at, n);
    o->outputs[0] = uint32_t(o->outputs[0]) + n;
    o->outputSizes[0] = uint32_t(o->outputSizes[0]) - n;
    at += n;
    left -= n;
    if (o->outputSizes[0] != 0) continue;
    uint32_t count = o->outputCount;
    for (uint32_t i = 1; i < count; ++i) {
      o->outputs[i - 1] = uint32_t(o->outputs[i]);
      o->outputSizes[i - 1] = uint32_t(o->outputSizes[i]);
    }
    o->outputs[count - 1] = 0;
    o->outputSizes[count - 1] = 0;
    o->outputCount = count - 1;
  }
}

// (job): hands the raw block of a compressed package to a new decompress job
// on queue 2 (with the read job's outputs); the read job's outputs move past
// the block and it continues with the next block, or is done.
KILN_GUEST_FUNCTION(vel_STIOJob_SpawnDecompress, 0) {
  uint32_t j = ctx.r3.u32;
  auto* o = JobRec(j);
  uint32_t file = o->file;
  uint32_t d = Call<uint32_t>(&vel_STRequest_Alloc, ctx, base);
  if (d != 0) {
    Call(&vel_STRequest_Init, ctx, base, d, file, int32_t(o->priority), job::kDecompress, uint32_t(o->request),
         uint64_t(o->argument));
    auto* n = JobRec(d);
    for (uint32_t i = 0; i < job::kMaxOutputs; ++i) n->outputs[i] = uint32_t(o->outputs[i]), n->outputSizes[i] = uint32_t(o->outputSizes[i]);
    n->outputCount = uint32_t(o->outputCount);
    n->rawRequest = uint32_t(o->rawRequest);
    o->rawRequest = 0;
    Call(&vel_STRequest_Submit, ctx, base, d);
  }
  uint64_t arg = o->argument;
  uint64_t start = JobBlockStart(ctx, base, file, arg);
  uint32_t length = JobBlockLength(ctx, base, file, arg);
  if (o->outputCount != 0) {
    // The outputs advance past this block as though it had been copied.
    auto* r = JobRequestRec(o->request);
    uint64_t saved = RecordOffset(*r);
    SetRecordOffset(*r, start);
    Call(&vel_STIOJob_CopyToOutputs, ctx, base, j, 0u, length);
    SetRecordOffset(*r, saved);
  }
  vel::base::Lock(ctx, base, JobLock(j));
  if (o->state != job::kCancelled) {
    if (o->outputCount != 0) {
      o->state = job::kReady;
      o->argument = start + length;
    } else {
      o->state = job::kDone;
    }
  }
  vel::base::Unlock(ctx, base, JobLock(j));
}
