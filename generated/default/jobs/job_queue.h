// The engine main object and its job queue: three rings of job item pointers,
// worker threads that take items in batches, and the waits a producer uses
// before it reads the results of the items it posted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/thread.h"
#include "kiln/guest_function.h"
#include "memory/linear_alloc.h"
#include "vel/be.h"

// One ring's storage: the engine's growable array of 4-byte elements.
struct MTJobRing {
  vel::be<uint32_t> capacity;
  vel::be<uint32_t> size;  // the index wraps here; equal to the capacity
  vel::be<uint32_t> unused8;
  vel::be<uint32_t> requested;
  uint8_t unused16;
  uint8_t ownsStorage;
  uint8_t pad[2];
  vel::be<uint32_t> data;  // array of item pointers
};
static_assert(sizeof(MTJobRing) == 24);
static_assert(offsetof(MTJobRing, requested) == 12);
static_assert(offsetof(MTJobRing, unused16) == 16);
static_assert(offsetof(MTJobRing, ownsStorage) == 17);
static_assert(offsetof(MTJobRing, data) == 20);

// The per-thread linear sub-allocator handed to every execute: a cursor over
// the published render frame allocator.
using MTJobContext = MMLinearCursor;

// The header of every job item. Virtual table slot 0: execute(item, job
// context); slot 1: deleting destructor(item, flags).
struct MTJobItem {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> flags;  // bit 0 delete after run, bit 1 pending
};
static_assert(sizeof(MTJobItem) == 8);

// A job worker: an engine thread object of the worker class, plus the
// creating thread's per-thread word.
struct MTWorkerThread {
  BUThreadImp thread;  // user word: the worker index
  vel::be<uint32_t> creatorThreadWord;
};
static_assert(sizeof(MTWorkerThread) == 32);
static_assert(offsetof(MTWorkerThread, creatorThreadWord) == 28);

struct EngineMainObject {
  vel::be<uint32_t> workers;  // first of `workerCount` consecutive 32-byte records
  vel::be<uint32_t> workerCount;
  vel::be<uint32_t> unused8;
  MTJobRing rings[3];
  vel::be<uint32_t> writeCounters[3];  // generation << 16 | slot of the last item written
  vel::be<uint32_t> readCounters[3];   // generation << 16 | slot of the last item taken
  MTJobContext mainContext;            // used when items run on a producer thread
  vel::be<uint32_t> semaphore;         // worker wake semaphore; with the next word a counted semaphore
  vel::be<uint32_t> wakeCount;
  vel::be<uint32_t> completionEvent;  // manual reset
  vel::be<uint32_t> state;            // 0 idle, 1 open, 2 closing
  vel::be<uint32_t> activeWorkers;
  vel::be<uint32_t> generation;       // context generation, starts at -1
  vel::be<uint32_t> publishedSource;  // the render frame's linear allocator
  vel::be<uint32_t> mainThreadId;
  vel::be<uint32_t> batchSize;
};
static_assert(offsetof(EngineMainObject, rings) == 12);
static_assert(offsetof(EngineMainObject, writeCounters) == 84);
static_assert(offsetof(EngineMainObject, readCounters) == 96);
static_assert(offsetof(EngineMainObject, mainContext) == 108);
static_assert(offsetof(EngineMainObject, semaphore) == 124);
static_assert(offsetof(EngineMainObject, wakeCount) == 128);
static_assert(offsetof(EngineMainObject, completionEvent) == 132);
static_assert(offsetof(EngineMainObject, state) == 136);
static_assert(offsetof(EngineMainObject, activeWorkers) == 140);
static_assert(offsetof(EngineMainObject, generation) == 144);
static_assert(offsetof(EngineMainObject, publishedSource) == 148);
static_assert(offsetof(EngineMainObject, mainThreadId) == 152);
static_assert(offsetof(EngineMainObject, batchSize) == 156);
static_assert(sizeof(EngineMainObject) == 160);

namespace vel::jobs {
inline constexpr uint32_t kMainObject = 0x8249BC40u;
inline constexpr uint32_t kMainThreadIdWord = 0x824E66DCu;  // the engine manager's record of the main thread
inline constexpr uint32_t kWorkerClass = 0x82069894u;
inline constexpr uint32_t kCountedSemaphoreRelease = 0x8209C558u;  // (record, n) -> previous + n
inline constexpr uint32_t kCountedSemaphoreWait = 0x8209C4F8u;     // (record, timeout) -> 1 / 0

inline constexpr uint32_t kRingCapacity[3] = {4096, 1024, 512};
inline constexpr uint32_t kContextChunk = 0x8000;
inline constexpr uint32_t kBatchSize = 32;
inline constexpr uint32_t kWorkerScratch = 0x3C0000;

inline constexpr uint32_t kFlagDelete = 1;
inline constexpr uint32_t kFlagPending = 2;

enum QueueState : uint32_t { kIdle = 0, kOpen = 1, kClosing = 2 };

// Guest address of the main object's job context.
inline constexpr uint32_t kMainContext = kMainObject + offsetof(EngineMainObject, mainContext);
}  // namespace vel::jobs

KILN_GUEST_DECLARE(vel_Engine_CreateMainObject);  // (main object)
KILN_GUEST_DECLARE(vel_PtrArray_SetCapacity);     // (storage record, element count)
KILN_GUEST_DECLARE(vel_MTJobQueue_Post);          // (item, ring)
KILN_GUEST_DECLARE(vel_MTJobQueue_WaitAll);       // ()
KILN_GUEST_DECLARE(vel_MTJobQueue_WaitCounter);   // (signed counter)
KILN_GUEST_DECLARE(vel_MTJobQueue_TakeSome);      // (destination, maximum, wait flag) -> count
KILN_GUEST_DECLARE(vel_MTJobQueue_TakeFromRing);  // (destination, ring, maximum) -> count
KILN_GUEST_DECLARE(vel_MTJobQueue_RunItems);      // (items, count, job context)
KILN_GUEST_DECLARE(vel_MTJobQueue_RunOne);        // (item, job context)
KILN_GUEST_DECLARE(vel_MTJobQueue_WorkerEntry);   // (worker record) -> 0
KILN_GUEST_DECLARE(vel_MTJobQueue_WorkerLoop);    // (worker index)
KILN_GUEST_DECLARE(vel_MTJobQueue_Shutdown);      // ()
