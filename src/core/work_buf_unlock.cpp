// Host replacement of the engine lock's release. Unlike the image's body it
// lowers the waiter count only while it is 1 or more (inside the
// compare-exchange), so the count never goes below 0 and the semaphore is
// released at most once per counted waiter; and the semaphore call runs on a
// copy of the caller's registers, which therefore stay as they were.
#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace vel::hooks {

void WorkBuf_Unlock(PPCContext& ctx, uint8_t* base) {
  uint32_t lock = ctx.r3.u32;
  if (lock < vel::mem::kNullPageEnd || base == nullptr || kiln::memory::VirtualMembase() == nullptr) {
    vel_WorkBuf_Unlock_body(ctx, base);
    return;
  }
  auto* recursion = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, lock + 16));
  uint32_t count = __builtin_bswap32(*recursion) - 1;
  *recursion = __builtin_bswap32(count);
  if (count != 0) return;

  auto* owner = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, lock));
  __atomic_exchange_n(owner, 0u, __ATOMIC_SEQ_CST);

  auto* waiters = reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, lock + 12));
  uint32_t seen = __atomic_load_n(waiters, __ATOMIC_ACQUIRE);
  while (static_cast<int32_t>(__builtin_bswap32(seen)) >= 1) {
    uint32_t next = __builtin_bswap32(__builtin_bswap32(seen) - 1);
    if (__atomic_compare_exchange_n(waiters, &seen, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      // The copy lives on the host stack: a release that wakes a waiter
      // allocates nothing.
      PPCContext copy = ctx;
      uint32_t semaphore = vel::mem::AtomicLoad32(base, lock + 8);
      vel::guest::Call(&xdk::ReleaseSemaphore_body, copy, base, semaphore, 1u, 0u);
      return;
    }
  }
}

}  // namespace vel::hooks

KILN_GUEST_REPLACEMENT(vel_WorkBuf_Unlock, vel::hooks::WorkBuf_Unlock);
