// The engine lock (BURecursiveLock) and the word spin lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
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

// The thread id a lock records for the caller: the one GetCurrentThreadId
// answers, which the runtime stamps on every guest thread's context. 0 for a
// context without one (a host caller's scratch context), which then takes the
// guest function's own path.
inline uint32_t ContextThreadId(const PPCContext& ctx) { return ctx.thread_id; }

// The acquire's uncontended path (steps 2 and 3 of vel_WorkBuf_Lock): enters
// the lock `l` when thread `id` already holds it or it is free, and then
// counts the entry. Only the owner ever stores its own id, so a relaxed read
// that sees it means the caller holds the lock; taking a free lock only needs
// acquire order (the holder's accesses stay after it). False when another
// thread holds it or took it first.
inline bool TryEnter(BURecursiveLock* l, uint32_t id) {
  auto* owner = reinterpret_cast<uint32_t*>(&l->owner);
  const uint32_t mine = __builtin_bswap32(id);
  uint32_t seen = __atomic_load_n(owner, __ATOMIC_RELAXED);
  if (seen != mine) {
    if (seen != 0) return false;
    if (!__atomic_compare_exchange_n(owner, &seen, mine, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return false;
  }
  l->recursion = l->recursion + 1;
  return true;
}

// Enter with an unlimited wait / leave, for guest code of this layer. Every
// heap operation makes them, so the uncontended entry runs inline and only a
// held lock (or a context without a thread id) calls vel_WorkBuf_Lock. The
// release always calls the guest function, so its host replacement applies.
// `host` is the lock's host address, for callers that have translated it.
inline void Lock(PPCContext& ctx, uint8_t* base, uint32_t lock, BURecursiveLock* host) {
  const uint32_t id = ContextThreadId(ctx);
  if (id != 0 && TryEnter(host, id)) return;
  ctx.r3.u64 = lock;
  ctx.r4.u64 = kWaitForever;
  vel_WorkBuf_Lock(ctx, base);
}
inline void Lock(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  Lock(ctx, base, lock, reinterpret_cast<BURecursiveLock*>(kiln::memory::Translate(base, lock)));
}
inline void Unlock(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  ctx.r3.u64 = lock;
  vel_WorkBuf_Unlock(ctx, base);
}
// Closes the lock's semaphore when one was made (owners do this when the lock goes away).
void CloseLockSemaphore(PPCContext& ctx, uint8_t* base, uint32_t lock);
}  // namespace vel::base
