// Fixed-size block pools for job items (32-byte blocks) and logic update
// batches (288-byte blocks), so that posting costs no heap allocation, and
// the logic update job items taken from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "jobs/job_queue.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

struct MTJobPool {
  vel::be<uint32_t> freshCount;  // never-used blocks left in the newest chunk
  vel::be<uint32_t> growCount;   // blocks per additional chunk
  vel::be<uint32_t> freshCursor;
  vel::be<uint32_t> firstChunk;
  vel::be<uint32_t> lastChunk;
  vel::be<uint32_t> currentChunk;  // where the search for a free block starts
  BURecursiveLock lock;
  vel::be<uint32_t> unused44;
  vel::be<uint32_t> live;      // handed out and not returned
  vel::be<uint32_t> capacity;  // blocks in all chunks
};
static_assert(offsetof(MTJobPool, lock) == 24);
static_assert(offsetof(MTJobPool, live) == 48);
static_assert(sizeof(MTJobPool) == 56);

// A chunk: this header, then its blocks. Every block holds the chunk's
// address at a fixed place; a free block's first word links the chunk's free list.
struct MTJobPoolChunk {
  vel::be<uint32_t> next;
  vel::be<uint32_t> freeHead;
  vel::be<uint32_t> inUse;
  vel::be<uint32_t> blockCount;
  uint8_t pad[16];
};
static_assert(sizeof(MTJobPoolChunk) == 32);

struct GLLogicUpdateJob {
  MTJobItem header;
  vel::be<uint32_t> instance;
  vel::be<float> timeStep;
};
static_assert(offsetof(GLLogicUpdateJob, timeStep) == 12);

struct GLLogicUpdateBatchJob {
  MTJobItem header;
  vel::be<uint32_t> instances[64];
  vel::be<uint32_t> count;
  vel::be<float> timeStep;
};
static_assert(offsetof(GLLogicUpdateBatchJob, count) == 264);
static_assert(offsetof(GLLogicUpdateBatchJob, timeStep) == 268);

namespace vel::jobs {
inline constexpr uint32_t kItemPool = 0x82542210u;
inline constexpr uint32_t kBatchPool = 0x82542248u;
inline constexpr uint32_t kItemBlock = 32;
inline constexpr uint32_t kBatchBlock = 288;
inline constexpr uint32_t kItemChunkOwner = 16;    // where a 32-byte block keeps its chunk
inline constexpr uint32_t kBatchChunkOwner = 272;  // where a 288-byte block keeps its chunk
inline constexpr uint32_t kBatchCapacity = 64;

inline constexpr uint32_t kJobItemClass = 0x82068558u;
inline constexpr uint32_t kLogicUpdateJobClass = 0x82068560u;
inline constexpr uint32_t kLogicUpdateBatchJobClass = 0x82068568u;

// Logic-manager routines the logic jobs call.
inline constexpr uint32_t kLogicInstanceUpdate = 0x820DA988u;      // (instance, f1 step)
inline constexpr uint32_t kLogicInstanceTickGate = 0x820DA600u;    // (instance, f1 step, f2 time, f3 scale, r7 float*) -> bool
inline constexpr uint32_t kPackageTable = 0x824C8DF0u;             // package records by index
inline constexpr uint32_t kPackageCount = 4096;
inline constexpr uint32_t kEngineGlobalTime = 0x824E56D0u;
}  // namespace vel::jobs

KILN_GUEST_DECLARE(vel_MTJobPool_AllocItem);    // () -> 32-byte block or 0
KILN_GUEST_DECLARE(vel_MTJobPool_FreeItem);     // (block)
KILN_GUEST_DECLARE(vel_MTJobPool_GrowItems);    // (block count)
KILN_GUEST_DECLARE(vel_MTJobPool_AllocBatch);   // () -> 288-byte block or 0
KILN_GUEST_DECLARE(vel_MTJobPool_FreeBatch);    // (block)
KILN_GUEST_DECLARE(vel_MTJobPool_GrowBatches);  // (block count)

KILN_GUEST_DECLARE(vel_GLLogicUpdateJob_Execute);                  // (item, job context)
KILN_GUEST_DECLARE(vel_GLLogicUpdateBatchJob_Execute);             // (item, job context)
KILN_GUEST_DECLARE(vel_GLLogicUpdateJob_DeletingDestructor);       // (item, flags) -> item
KILN_GUEST_DECLARE(vel_GLLogicUpdateBatchJob_DeletingDestructor);  // (item, flags) -> item
