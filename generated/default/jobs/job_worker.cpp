// The job workers' run method: each worker gets its per-thread record and a
// scratch stack, then takes batches of items until its stop flag is set.
#include <algorithm>

#include "base/record.h"
#include "base/thread_data.h"
#include "jobs/job_queue.h"
#include "jobs/queue_words.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace words = vel::jobs::words;
using vel::base::Rec;
using vel::guest::Call;

KILN_GUEST_FUNCTION(vel_MTJobQueue_WorkerEntry, 0x821B5D30) {
  uint32_t worker = ctx.r3.u32;
  uint32_t record = Call<uint32_t>(&vel_MTThreadMgr_GetThreadData, ctx, base);
  auto* data = Rec<MTStaticThreadData>(base, record);
  uint32_t scratch = vel::memory::Alloc(ctx, base, vel::jobs::kWorkerScratch, 16);
  // Without its block the worker keeps an empty scratch stack, so a scratch
  // request stops the engine with its overflow message instead of writing
  // through a null base.
  if (scratch != 0) {
    data->scratchCapacity = vel::jobs::kWorkerScratch;
    data->scratchBase = scratch;
  }
  data->scratchUsed = 0;
  data->scratchNotOwned = 0;
  auto* w = Rec<MTWorkerThread>(base, worker);
  data->currentContext = static_cast<uint32_t>(w->creatorThreadWord);
  Call(&vel_MTJobQueue_WorkerLoop, ctx, base, static_cast<uint32_t>(w->thread.userWord));
  ctx.r3.u64 = 0;
}

KILN_GUEST_FUNCTION(vel_MTJobQueue_WorkerLoop, 0x821B5AD0) {
  uint32_t index = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(MTJobContext) + 4 * vel::jobs::kBatchSize);
  uint32_t context = frame.local(0);
  uint32_t items = frame.local(sizeof(MTJobContext));
  auto* jc = Rec<MTJobContext>(base, context);
  jc->chunkSize = vel::jobs::kContextChunk;
  jc->cursor = 0;
  jc->remaining = 0;
  jc->allocator = 0;
  uint32_t generation = 0xFFFFFFFFu;

  // The first wake after creation.
  vel::guest::CallAt(vel::jobs::kCountedSemaphoreWait, ctx, base, words::kSemaphoreRecord, 0xFFFFFFFFu);

  uint32_t worker = kiln::memory::Load<uint32_t>(base, words::kWorkers) + index * sizeof(MTWorkerThread);
  auto* w = Rec<MTWorkerThread>(base, worker);
  while (vel::base::AtomicLoad8(&w->thread.stop) == 0) {
    uint32_t batch = std::min(kiln::memory::Load<uint32_t>(base, words::kBatchSizeWord), vel::jobs::kBatchSize);
    uint32_t got = Call<uint32_t>(&vel_MTJobQueue_TakeSome, ctx, base, items, batch, index);
    // A new render frame: carve further scratch from the newly published allocator.
    uint32_t now = vel::mem::AtomicLoad32(base, words::kGeneration);
    if (now != generation) {
      jc->cursor = 0;
      jc->remaining = 0;
      jc->allocator = vel::mem::AtomicLoad32(base, words::kPublishedSource);
      generation = now;
    }
    if (got != 0) {
      Call(&vel_MTJobQueue_RunItems, ctx, base, items, got, context);
    } else {
      Call(&xdk::Sleep, ctx, base, 0u);
    }
  }
}
