// The ADPCM decode worker: construction, start, the thread loop, taking one
// job off the queue and shutdown.
#include "audio_decode/decode_worker.h"

#include "audio_decode/ima_adpcm.h"
#include "base/record.h"
#include "base/thread.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::audio_decode;

namespace {

constexpr uint32_t kThreadOffset = offsetof(AudioDecodeWorker, thread);
constexpr uint32_t kLockOffset = offsetof(AudioDecodeWorker, lock);
constexpr uint32_t kPendingOffset = offsetof(AudioDecodeWorker, pending);

}  // namespace

KILN_IMAGE_STRING("audio decode worker name", kWorkerName, "ADPCM");
namespace {
const kiln::ImageClassSlot kWorkerSlots[] = {{&AudioDecodeWorker_ThreadDeletingDtor, 0},
                                             {&AudioDecodeWorker_Proc, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("AudioDecodeWorker thread", kWorkerClass, kWorkerSlots);

KILN_GUEST_FUNCTION(AudioDecodeWorker_Create, 0x8230A9E0) {
  uint32_t worker = ctx.r3.u32;
  uint32_t semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0u, 0x7FFFFFFFu, 0u);
  auto* w = Rec<AudioDecodeWorker>(base, worker);
  w->semaphore = semaphore;
  w->pending = 0;
  vel::base::InitLock(ctx, base, worker + kLockOffset);
  w->lastJob = 0;
  w->firstJob = 0;
  vel::base::InitThreadObject(w->thread, kWorkerClass);
  ctx.r3.u64 = worker;
}

KILN_GUEST_FUNCTION(AudioDecodeWorker_Start, 0x8230A730) {
  uint32_t worker = ctx.r3.u32;
  vel::base::AtomicStore8(&Rec<AudioDecodeWorker>(base, worker)->thread.stop, 0);
  Call(&vel_Thread_Create, ctx, base, worker + kThreadOffset, 0u, 0u, kWorkerName);
}

KILN_GUEST_FUNCTION(AudioDecodeWorker_GetThreadHandle, 0x8230A838) {
  ctx.r3.u64 = uint32_t(Rec<AudioDecodeWorker>(base, ctx.r3.u32)->thread.handle);
}

KILN_GUEST_FUNCTION(AudioDecodeWorker_Proc, 0x8230A840) {
  uint32_t worker = vel::base::Load32(base, kWorkerWord);
  auto* w = Rec<AudioDecodeWorker>(base, worker);
  while (vel::base::AtomicLoad8(&w->thread.stop) == 0) {
    if (Call<uint32_t>(&AudioDecodeWorker_DecodeNext, ctx, base, worker) == 1) continue;
    uint32_t result = Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(w->semaphore), 0xFFFFFFFFu);
    if (result == 0) vel::mem::AtomicAdd32(base, worker + kPendingOffset, -1);
  }
  ctx.r3.u64 = 0;
}

namespace {

// Whether the queue holds jobs. Posters change the queue words under the
// queue lock, so they are read under it too.
bool QueueHoldsJobs(PPCContext& ctx, uint8_t* base, uint32_t worker) {
  vel::base::Lock(ctx, base, worker + kLockOffset);
  bool holds = Rec<AudioDecodeWorker>(base, worker)->lastJob != 0;
  vel::base::Unlock(ctx, base, worker + kLockOffset);
  return holds;
}

}  // namespace

KILN_GUEST_FUNCTION(AudioDecodeWorker_DecodeNext, 0x8230A758) {
  uint32_t worker = ctx.r3.u32;
  auto* w = Rec<AudioDecodeWorker>(base, worker);
  // The first job leaves the queue under the queue lock; an empty queue
  // (last-job word 0) gives 0.
  vel::base::Lock(ctx, base, worker + kLockOffset);
  uint32_t job = w->lastJob != 0 ? uint32_t(w->firstJob) : 0;
  if (job == 0) {
    vel::base::Unlock(ctx, base, worker + kLockOffset);
    ctx.r3.u64 = 0;
    return;
  }
  auto* j = Rec<AudioDecodeJob>(base, job);
  uint32_t next = j->next;
  w->firstJob = next;
  if (w->lastJob == job) {
    w->lastJob = 0;
  } else if (next != 0) {
    Rec<AudioDecodeJob>(base, next)->previous = 0;
  }
  j->next = 0;
  j->previous = 0;
  vel::base::Unlock(ctx, base, worker + kLockOffset);

  // The decoder state lives on the stack for the job: predictors from the
  // job, both step indexes 0.
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t predictors = frame.local(0), indexes = frame.local(8);
  vel::base::Store32(base, predictors, uint32_t(int32_t(j->predictor[0])));
  vel::base::Store32(base, predictors + 4, uint32_t(int32_t(j->predictor[1])));
  vel::base::Store32(base, indexes, 0);
  vel::base::Store32(base, indexes + 4, 0);
  auto* decode = j->channels == 1 ? &ImaAdpcm_DecodeBlockA : &ImaAdpcm_DecodeBlockB;
  Call(decode, ctx, base, uint32_t(j->output), uint32_t(j->input), uint32_t(j->count), predictors, indexes);
  // The done bit publishes the samples: a poster that reads it with acquire
  // ordering (vel::base::AcquireLoad16) sees the whole output.
  vel::base::ReleaseStore16(j->flags, uint16_t(j->flags | kJobDone));
  ctx.r3.u64 = QueueHoldsJobs(ctx, base, worker) ? 1 : 0;
}

KILN_GUEST_FUNCTION(AudioDecodeWorker_Shutdown, 0x8230A938) {
  uint32_t worker = ctx.r3.u32;
  auto* w = Rec<AudioDecodeWorker>(base, worker);
  uint32_t thread = worker + kThreadOffset;
  vel::base::AtomicStore8(&w->thread.stop, 1);
  Call(&xdk::ReleaseSemaphore, ctx, base, uint32_t(w->semaphore), 1u, 0u);
  vel::mem::AtomicAdd32(base, worker + kPendingOffset, 1);
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, thread);
  vel::base::DestroyThreadObject(ctx, base, thread);
  if (uint32_t handle = w->thread.handle) Call(&xdk::CloseHandle, ctx, base, handle);
  if (uint32_t semaphore = w->semaphore) Call(&xdk::CloseHandle, ctx, base, semaphore);
}

KILN_GUEST_FUNCTION(AudioDecodeWorker_ThreadDeletingDtor, 0x8230A8C8) {
  uint32_t thread = ctx.r3.u32, flags = ctx.r4.u32;
  vel::base::DestroyThreadObject(ctx, base, thread);
  if (flags & 1) Call(&vel_MMMemoryMgr_FreeArray, ctx, base, thread);
  ctx.r3.u64 = thread;
}
