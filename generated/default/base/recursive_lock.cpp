// The engine's recursive lock: one compare-and-swap when free, a bounded spin
// when held, then a wait on a console semaphore created on first contention.
#include "base/recursive_lock.h"

#include <cstring>

#include "base/record.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::guest::Call;
using vel::mem::AtomicAdd32;
using vel::mem::AtomicLoad32;
using vel::mem::CompareExchange32;

KILN_IMAGE_STRING("assert: lock semaphore", vel::base::kMsgNoSemaphore, "BURecursiveLock: no semaphore");

namespace {
constexpr uint32_t kOwner = 0, kSemaphore = 8, kWaiters = 12;

// GetCurrentThreadId's answer: the id stamped on the context, asked of the
// console function only for a context that carries none.
uint32_t CurrentThreadId(PPCContext& ctx, uint8_t* base) {
  uint32_t id = vel::base::ContextThreadId(ctx);
  return id != 0 ? id : Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base);
}

// Step 4 of the release, apart from the uncontended path: one announced
// waiter is consumed and the semaphore released once.
[[gnu::noinline]] void WakeOneWaiter(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  AtomicAdd32(base, lock + kWaiters, -1);
  Call(&xdk::ReleaseSemaphore, ctx, base, AtomicLoad32(base, lock + kSemaphore), 1u, 0u);
}

// Steps 1-4 of vel_WorkBuf_Unlock.
[[gnu::always_inline]] inline void Release(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  auto* l = vel::base::Rec<BURecursiveLock>(base, lock);
  int32_t count = l->recursion - 1;
  l->recursion = count;
  if (count != 0) return;
  // One sequentially consistent exchange frees the lock: it releases the
  // holder's accesses and orders the store before the waiter count is read,
  // so a contender that announced itself after finding the lock held is
  // always seen and woken (it adds to the count before it reads the owner).
  // (The word is 4-aligned in guest memory; the record's fields are declared
  // without alignment, so the compiler is told, or clang calls libatomic.)
  __atomic_exchange_n(static_cast<uint32_t*>(__builtin_assume_aligned(static_cast<void*>(&l->owner), 4)), 0u,
                      __ATOMIC_SEQ_CST);
  auto* waiters = static_cast<uint32_t*>(__builtin_assume_aligned(static_cast<void*>(&l->waiters), 4));
  if (static_cast<int32_t>(__builtin_bswap32(__atomic_load_n(waiters, __ATOMIC_SEQ_CST))) < 1) return;
  WakeOneWaiter(ctx, base, lock);
}

[[gnu::noinline]] void ReleaseOutOfLine(PPCContext& ctx, uint8_t* base, uint32_t lock) { Release(ctx, base, lock); }

}  // namespace

KILN_GUEST_FUNCTION(vel_LogicThread_QueueInit, 0x82305168) {
  vel::base::Rec<BURecursiveLock>(base, ctx.r3.u32)->spinCount = ctx.r4.u32;
}

KILN_GUEST_FUNCTION(vel_BURecursiveLock_CreateSemaphore, 0x82305170) {
  uint32_t lock = ctx.r3.u32;
  if (AtomicLoad32(base, lock + kSemaphore) != 0) return;
  uint32_t handle = Call<uint32_t>(&xdk::CreateSemaphoreA, ctx, base, 0u, 0u, 0x7FFFFFFFu, 0u);
  if (handle == 0) vel::guest::FatalAssert(base, vel::base::kMsgNoSemaphore);
  uint32_t seen = 0;
  if (!CompareExchange32(base, lock + kSemaphore, seen, handle)) {
    // Another contender installed its semaphore first: keep that one.
    Call(&xdk::CloseHandle, ctx, base, handle);
  }
}

KILN_GUEST_FUNCTION(vel_BURecursiveLock_WaitAcquire, 0x82305218) {
  uint32_t lock = ctx.r3.u32, id = ctx.r4.u32, timeout = ctx.r5.u32;
  uint32_t start = Call<uint32_t>(&xdk::GetTickCount, ctx, base);
  bool skip_announce = false;
  for (;;) {
    if (!skip_announce) AtomicAdd32(base, lock + kWaiters, 1);
    while (AtomicLoad32(base, lock + kOwner) == 0) {
      uint32_t seen = 0;
      if (CompareExchange32(base, lock + kOwner, seen, id)) {
        ctx.r3.u64 = 1;
        return;
      }
    }
    uint32_t semaphore = AtomicLoad32(base, lock + kSemaphore);
    uint32_t result;
    if (timeout != vel::base::kWaitForever) {
      uint32_t elapsed = Call<uint32_t>(&xdk::GetTickCount, ctx, base) - start;  // wraps safely
      if (elapsed >= timeout) {
        ctx.r3.u64 = 0;
        return;
      }
      result = Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, semaphore, timeout - elapsed);
    } else {
      result = Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, semaphore, vel::base::kWaitForever);
    }
    if (result == 0) {
      skip_announce = false;  // the releaser consumed our announcement
    } else if (result == vel::base::kWaitTimedOut) {
      skip_announce = true;  // our announcement is still counted
    }
  }
}

KILN_GUEST_FUNCTION(vel_WorkBuf_Unlock, 0x82305310) {
  uint32_t lock = ctx.r3.u32;
  // Locks in the physical-heap view take the general translation out of line,
  // so the usual release keeps no registers across a call.
  if (lock >= kiln::memory::kPhysicalViewStart) [[unlikely]] {
    ReleaseOutOfLine(ctx, base, lock);
    return;
  }
  Release(ctx, base, lock);
}

KILN_GUEST_FUNCTION(vel_BUEmptyRoutine, 0x82305374) {}

KILN_GUEST_FUNCTION(vel_BURecursiveLock_SpinAcquire, 0x82305378) {
  uint32_t lock = ctx.r3.u32, id = ctx.r4.u32, timeout = ctx.r5.u32;
  uint32_t spin = vel::base::Rec<BURecursiveLock>(base, lock)->spinCount;
  for (uint32_t n = 0; spin != 0;) {
    if (AtomicLoad32(base, lock + kOwner) == 0) {
      uint32_t seen = 0;
      if (CompareExchange32(base, lock + kOwner, seen, id)) {
        ctx.r3.u64 = 1;
        return;
      }
    }
    if (++n >= spin) break;
  }
  Call(&vel_BURecursiveLock_CreateSemaphore, ctx, base, lock);
  uint32_t r = Call<uint32_t>(&vel_BURecursiveLock_WaitAcquire, ctx, base, lock, id, timeout);
  AtomicAdd32(base, lock + kWaiters, -1);  // balances the last announcement
  ctx.r3.u64 = r;
}

KILN_GUEST_FUNCTION(vel_WorkBuf_Lock, 0x82305440) {
  uint32_t lock = ctx.r3.u32, timeout = ctx.r4.u32;
  uint32_t id = CurrentThreadId(ctx, base);
  auto* l = vel::base::Rec<BURecursiveLock>(base, lock);
  if (vel::base::TryEnter(l, id)) {
    ctx.r3.u64 = 1;
    return;
  }
  if (timeout == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t r = Call<uint32_t>(&vel_BURecursiveLock_SpinAcquire, ctx, base, lock, id, timeout);
  if (r == 1) l->recursion = l->recursion + 1;
  ctx.r3.u64 = r;
}

KILN_GUEST_FUNCTION(vel_SpinLock_Acquire, 0x82115930) {
  uint32_t word = ctx.r3.u32 + 16;
  for (;;) {
    while (AtomicLoad32(base, word) == 0) {
      uint32_t seen = 0;
      if (CompareExchange32(base, word, seen, 1)) return;
    }
    if (AtomicLoad32(base, word) == 1) Call(&xdk::Sleep, ctx, base, 1u);
  }
}

namespace vel::base {

void InitLock(PPCContext& ctx, uint8_t* base, uint32_t lock, uint32_t spin) {
  std::memset(Rec<BURecursiveLock>(base, lock), 0, sizeof(BURecursiveLock));
  Call(&vel_LogicThread_QueueInit, ctx, base, lock, spin);
}

void CloseLockSemaphore(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  uint32_t handle = Rec<BURecursiveLock>(base, lock)->semaphore;
  if (handle != 0) Call(&xdk::CloseHandle, ctx, base, handle);
}

}  // namespace vel::base
