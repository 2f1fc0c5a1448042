// The engine lock (BURecursiveLock) and the word spin lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// 20 bytes, usually embedded in the object it protects. Set up by zeroing the
// five words and calling vel_LogicThread_QueueInit with the spin count.
struct BURecursiveLock {
  vel::be<uint32_t> owner;     // holder's thread id, 0 when free (compare-and-swap only)
  vel::be<uint32_t> spinCount; // attempts before a contended acquirer waits
  vel::be<uint32_t> semaphore; // console semaphore handle, made on first contention
  vel::be<int32_t> waiters;    // announced waiters (atomic read-modify-write only)
  vel::be<int32_t> recursion;  // entries by the holder (holder only)
};
static_assert(sizeof(BURecursiveLock) == 20);
static_assert(offsetof(BURecursiveLock, spinCount) == 4);
static_assert(offsetof(BURecursiveLock, semaphore) == 8);
static_assert(offsetof(BURecursiveLock, waiters) == 12);
static_assert(offsetof(BURecursiveLock, recursion) == 16);

namespace vel::base {
inline constexpr uint32_t kLockSpinCount = 4000;
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitTimedOut = 258;
// Fatal-assert message: the lock's semaphore could not be created.
inline constexpr uint32_t kMsgNoSemaphore = 0x8202C578u;
}  // namespace vel::base

KILN_GUEST_DECLARE(vel_LogicThread_QueueInit);            // (lock, spin count) -> lock
KILN_GUEST_DECLARE(vel_BURecursiveLock_CreateSemaphore);  // (lock)
KILN_GUEST_DECLARE(vel_BURecursiveLock_WaitAcquire);      // (lock, id, timeout) -> 1/0
KILN_GUEST_DECLARE(vel_WorkBuf_Unlock);                   // (lock)
KILN_GUEST_DECLARE(vel_BUEmptyRoutine);                   // ()
KILN_GUEST_DECLARE(vel_BURecursiveLock_SpinAcquire);      // (lock, id, timeout) -> 1/0
KILN_GUEST_DECLARE(vel_WorkBuf_Lock);                     // (lock, timeout) -> 1/0
KILN_GUEST_DECLARE(vel_SpinLock_Acquire);                 // (record holding the word at +16)

namespace vel::base {
// Host-side set-up of a lock embedded in a guest record: zero the five words
// and store the spin count, exactly as the engine's owners do.
void InitLock(PPCContext& ctx, uint8_t* base, uint32_t lock, uint32_t spin = kLockSpinCount);
// Enter with an unlimited wait / leave, for guest code of this layer: direct
// calls of the guest functions (a host replacement of either still applies),
// inline because every heap operation makes them.
inline void Lock(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  ctx.r3.u64 = lock;
  ctx.r4.u64 = kWaitForever;
  vel_WorkBuf_Lock(ctx, base);
}
inline void Unlock(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  ctx.r3.u64 = lock;
  vel_WorkBuf_Unlock(ctx, base);
}
// Closes the lock's semaphore when one was made (owners do this when the lock goes away).
void CloseLockSemaphore(PPCContext& ctx, uint8_t* base, uint32_t lock);
}  // namespace vel::base
