// Release and wait of the counted semaphore (see counted_semaphore.h).
#include "voices/counted_semaphore.h"

#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

// Releases the semaphore n times in one platform call, then raises the count
// by 1 n times, each an atomic add. Returns the platform's previous count + n.
KILN_GUEST_FUNCTION(vel_CountedSemaphore_Release, 0x8209C558) {
  const uint32_t record = ctx.r3.u32;
  const uint32_t n = ctx.r4.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t previous = frame.local(0);
  kiln::memory::Store<uint32_t>(base, previous, 0);
  vel::guest::Call(&xdk::ReleaseSemaphore, ctx, base, kiln::memory::Load<uint32_t>(base, record), n, previous);
  for (uint32_t i = 0; i < n; ++i) vel::mem::AtomicAdd32(base, record + offsetof(CountedSemaphore, count), 1);
  ctx.r3.u64 = kiln::memory::Load<uint32_t>(base, previous) + n;
}

// Waits on the handle; when signalled (wait result 0) lowers the count by 1
// atomically and answers 1, else (timed out, bad handle) answers 0.
KILN_GUEST_FUNCTION(vel_CountedSemaphore_Wait, 0x8209C4F8) {
  const uint32_t record = ctx.r3.u32;
  const uint32_t timeout = ctx.r4.u32;
  const uint32_t result = vel::guest::Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base,
                                                     kiln::memory::Load<uint32_t>(base, record), timeout);
  if (result == 0) vel::mem::AtomicAdd32(base, record + offsetof(CountedSemaphore, count), -1);
  ctx.r3.u64 = result == 0 ? 1 : 0;
}

KILN_GUEST_ALIAS(vel_BUCountedSemaphore_Release, vel_CountedSemaphore_Release);
