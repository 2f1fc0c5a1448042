// Construction and shutdown of the engine main object: the three rings'
// storage, the worker wake semaphore and the completion event.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "jobs/job_queue.h"
#include "jobs/queue_words.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;

KILN_IMAGE_ZERO("engine main object", vel::jobs::kMainObject, sizeof(EngineMainObject));

namespace {
// Slot 0 is the worker class's destructor (engine start-up's), slot 1 its run method.
const kiln::ImageClassSlot kWorkerSlots[] = {{nullptr, 0}, {&vel_MTJobQueue_WorkerEntry, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("MTWorkerThread", vel::jobs::kWorkerClass, kWorkerSlots);

// Reserves `count` elements: a new block from the calling thread's heap, the
// old elements copied over, the old block freed when the record owned it.
// When the block cannot be had the record keeps its old storage (a ring that
// has none runs every post inline).
KILN_GUEST_FUNCTION(vel_PtrArray_SetCapacity, 0x821B60B8) {
  uint32_t record = ctx.r3.u32, count = ctx.r4.u32;
  auto* ring = Rec<MTJobRing>(base, record);
  ring->requested = count;
  uint32_t bytes = count >= (1u << 30) ? 0xFFFFFFFFu : count * 4;
  uint32_t block = vel::memory::Alloc(ctx, base, bytes, 16);
  if (block == 0) return;
  uint32_t old = ring->data;
  if (old != 0) {
    uint32_t keep = std::min<uint32_t>(ring->capacity, count);
    std::memmove(kiln::memory::Translate(base, block), kiln::memory::Translate(base, old), size_t(keep) * 4);
    if (ring->ownsStorage) vel::memory::FreeUser(ctx, base, old);
  }
  ring->capacity = count;
  ring->data = block;
  ring->size = count;
  ring->ownsStorage = 1;
}

KILN_GUEST_FUNCTION(vel_Engine_CreateMainObject, 0x821B56A0) {
  uint32_t object = ctx.r3.u32;
  auto* m = Rec<EngineMainObject>(base, object);
  m->workers = 0;
  m->workerCount = 0;
  for (auto& ring : m->rings) {
    ring.capacity = 0;
    ring.size = 0;
    ring.unused8 = 0;
    ring.requested = 0;
    ring.unused16 = 0;
    ring.data = 0;
  }
  m->mainContext.chunkSize = vel::jobs::kContextChunk;
  m->mainContext.cursor = 0;
  m->mainContext.remaining = 0;
  m->mainContext.allocator = 0;
  m->wakeCount = 0;
  m->semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0u, 0x7FFFFFFFu, 0u);
  m->completionEvent = Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 0u, 0u);
  m->state = vel::jobs::kIdle;
  m->activeWorkers = 0;
  m->generation = 0xFFFFFFFFu;
  m->batchSize = vel::jobs::kBatchSize;
  for (uint32_t r = 0; r < 3; ++r) {
    Call(&vel_PtrArray_SetCapacity, ctx, base, object + uint32_t(offsetof(EngineMainObject, rings)) + 24 * r,
         vel::jobs::kRingCapacity[r]);
  }
  for (uint32_t r = 0; r < 3; ++r) {
    m->writeCounters[r] = 0;
    m->readCounters[r] = 0;
  }
  m->mainThreadId = kiln::memory::Load<uint32_t>(base, vel::jobs::kMainThreadIdWord);
  Call(&xdk::ResetEvent, ctx, base, static_cast<uint32_t>(m->completionEvent));
  ctx.r3.u64 = object;
}

// Closes the queue's kernel objects and drops the rings' storage. The workers
// are neither stopped nor joined.
KILN_GUEST_FUNCTION(vel_MTJobQueue_Shutdown, 0x821B57D0) {
  auto* m = Rec<EngineMainObject>(base, vel::jobs::kMainObject);
  Call(&xdk::CloseHandle, ctx, base, static_cast<uint32_t>(m->completionEvent));
  if (m->semaphore != 0) Call(&xdk::CloseHandle, ctx, base, static_cast<uint32_t>(m->semaphore));
  for (int r = 2; r >= 0; --r) {
    MTJobRing& ring = m->rings[r];
    if (ring.ownsStorage) {
      vel::memory::FreeUser(ctx, base, ring.data);
      ring.data = 0;
    }
    ring.capacity = 0;
    ring.size = 0;
  }
}
