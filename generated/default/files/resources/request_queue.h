// The asynchronous resource request queue (RefResAsyncQueue at guest
// 0x824C2500), its 24-byte request records and their pool, the package-level
// node pools, the loading thread's growable work arrays and the memory
// stream's chunk release.
#pragma once

#include "base/thread.h"

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "memory/pool_row.h"
#include "vel/be.h"

// A queued request. Its first eight bytes are a copy of the caller's
// reference entry, so the record itself serves as the entry while it is
// processed.
struct RefResRequest {
  vel::be<uint16_t> kind;   // 0x0108 / 0x0080: reference array, else resource
  vel::be<uint16_t> flags;  // entry flags
  vel::be<uint32_t> target;
  vel::be<uint32_t> request;  // 0 load, 1 release, 2 refresh
  vel::be<uint32_t> priority;
  vel::be<uint32_t> next;
  vel::be<uint32_t> previous;
};
static_assert(sizeof(RefResRequest) == 24);
static_assert(offsetof(RefResRequest, request) == 8);
static_assert(offsetof(RefResRequest, next) == 16);

struct RefResAsyncQueue {
  BUThreadHead thread;  // the engine thread object's first 24 bytes
  BURecursiveLock lock;
  vel::be<uint32_t> head;
  vel::be<uint32_t> tail;
  vel::be<uint32_t> count;
  vel::be<uint32_t> semaphore;
  vel::be<uint32_t> signals;  // atomic: releases of the semaphore not yet consumed
  uint8_t consumerWaits;      // set: producers signal the semaphore
  uint8_t workPending;        // set by producers while no consumer waits
  uint8_t pad66[2];
};
static_assert(offsetof(RefResAsyncQueue, thread) + offsetof(BUThreadHead, stop) == 8);
static_assert(offsetof(RefResAsyncQueue, lock) == 24);
static_assert(offsetof(RefResAsyncQueue, head) == 44);
static_assert(offsetof(RefResAsyncQueue, count) == 52);
static_assert(offsetof(RefResAsyncQueue, semaphore) == 56);
static_assert(offsetof(RefResAsyncQueue, signals) == 60);
static_assert(offsetof(RefResAsyncQueue, consumerWaits) == 64);
static_assert(offsetof(RefResAsyncQueue, workPending) == 65);

// A growable array of 24-byte elements.
struct BUArray24 {
  vel::be<uint32_t> capacity;
  vel::be<uint32_t> size;
  vel::be<uint32_t> step;
  vel::be<uint32_t> minimum;
  uint8_t shrink;
  uint8_t owned;
  uint8_t pad[2];
  vel::be<uint32_t> data;
};
static_assert(sizeof(BUArray24) == 24);
static_assert(offsetof(BUArray24, shrink) == 16);
static_assert(offsetof(BUArray24, data) == 20);

// A work record of the loading thread.
struct RZDiscardableWorkRecord {
  vel::be<uint32_t> resource;
  vel::be<uint32_t> dataOffset;
  vel::be<uint16_t> package;
  uint8_t pad10[2];
  vel::be<uint32_t> kind;  // 0 load, 1 unload, 2 refresh
  vel::be<uint32_t> level;
  vel::be<uint32_t> zero;
};
static_assert(sizeof(RZDiscardableWorkRecord) == 24);

// The discardable-data loading thread object (resource manager + 0x4080).
struct RZDiscardableDataLoadingThread {
  BUThreadHead thread;  // the engine thread object's first 24 bytes
  uint8_t busy;
  uint8_t reloadStrings;
  uint8_t pad26[2];
  BUArray24 lists[4];  // by level, 3 most urgent
  BURecursiveLock listLock;
  vel::be<uint32_t> currentPackage;
  vel::be<uint32_t> owner;
  vel::be<uint32_t> semaphore;
  vel::be<uint32_t> wakeCount;
  vel::be<uint32_t> providers;
  BURecursiveLock providerLock;
};
static_assert(offsetof(RZDiscardableDataLoadingThread, busy) == 24);
static_assert(offsetof(RZDiscardableDataLoadingThread, lists) == 28);
static_assert(offsetof(RZDiscardableDataLoadingThread, listLock) == 124);
static_assert(offsetof(RZDiscardableDataLoadingThread, currentPackage) == 144);
static_assert(offsetof(RZDiscardableDataLoadingThread, semaphore) == 152);
static_assert(offsetof(RZDiscardableDataLoadingThread, wakeCount) == 156);
static_assert(offsetof(RZDiscardableDataLoadingThread, providerLock) == 164);
static_assert(sizeof(RZDiscardableDataLoadingThread) == 184);

namespace vel::resources {

inline constexpr uint32_t kRequestQueue = 0x824C2500u;   // resource manager + 16696
inline constexpr uint32_t kLoadingThread = 0x824C2448u;  // resource manager + 16512
inline constexpr uint32_t kLoadingThreadClass = 0x82069164u;
inline constexpr uint32_t kLoadingThreadRoutine = 0x82305518u;
inline constexpr uint32_t kLoadingThreadAddResToProcess = 0x8216A1E0u;  // (thread, 16-byte request, level)

// Request kinds.
inline constexpr uint32_t kRequestLoad = 0, kRequestRelease = 1, kRequestRefresh = 2;

// The loading thread's arrays: growth step 64, minimum 256.
inline constexpr uint32_t kWorkListStep = 64, kWorkListMinimum = 256;

namespace pools {
using vel::memory::PoolRow;
// 24-byte request records in 32-byte slots.
inline constexpr PoolRow kRefResRequestPool{0x825018E0u, 24, 32, 0x8216B4F8u, 0x8216B3E0u, 0x8216B6A0u};
// The entity-name map's 16-byte nodes in 20-byte slots.
inline constexpr PoolRow kPKPackagePool{0x82552A88u, 16, 20, 0x821AFDF0u, 0x821B1900u, 0x821AFEF0u};
// The string-identifier map's nodes: a pool of its own; its grow and free
// have no guest address (synthetic addresses from their names).
inline constexpr PoolRow kStringIdPool{0x82552A50u, 16, 20, 0x821B0078u, 0, 0};
}  // namespace pools

}  // namespace vel::resources

KILN_GUEST_DECLARE(vel_RefResRequestPool_Alloc);  // () -> slot or 0
KILN_GUEST_DECLARE(vel_RefResRequestPool_Free);   // (slot); also vel_RefResRequest_Free
KILN_GUEST_DECLARE(vel_RefResRequestPool_Grow);   // (n)
KILN_GUEST_DECLARE(vel_PKPackagePool_Alloc);      // () -> node or 0
KILN_GUEST_DECLARE(vel_PKPackagePool_Free);       // (node)
KILN_GUEST_DECLARE(vel_PKPackagePool_Grow);       // (n)
KILN_GUEST_DECLARE(vel_StringIdPool_Alloc);       // () -> node or 0
KILN_GUEST_DECLARE(vel_StringIdPool_Free);        // (node)
KILN_GUEST_DECLARE(vel_StringIdPool_Grow);        // (n)
KILN_GUEST_DECLARE(vel_RefResRequest_Alloc);      // () -> request record (heap tag 0), or 0
KILN_GUEST_DECLARE(vel_BUArray24_Resize);         // (array, n)
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_Construct);  // (thread object)
KILN_GUEST_DECLARE(vel_BUMemStream_FreeChunks);   // (memory stream)

KILN_GUEST_DECLARE(vel_RefResAsyncQueue_EnqueueLoadRequest);     // (queue, entry, priority)
KILN_GUEST_DECLARE(vel_RefResAsyncQueue_EnqueueRequest);         // (queue, entry): a release
KILN_GUEST_DECLARE(vel_RefResAsyncQueue_EnqueueRefreshRequest);  // (queue, entry)
KILN_GUEST_DECLARE(vel_RefResAsyncQueue_ProcessOne);             // (queue) -> 1 processed / 0 empty
KILN_GUEST_DECLARE(vel_RefResAsyncQueue_ThreadMain);             // (queue) -> 0
KILN_GUEST_DECLARE(vel_RefResAsyncQueue_Destruct);               // (queue)
KILN_GUEST_DECLARE(vel_RefResAsyncQueue_DeletingDestructor);     // (queue, flags) -> queue
KILN_GUEST_DECLARE(vel_RefResAsyncQueue_HoldWakeups);            // (queue, hold)
