// Host replacement of the console's Sleep: a thread sleep for all but the
// last 2.5 ms, then spinning on the steady clock, so a guest sleep never
// returns before its deadline and overshoots by as little as possible.
#include <sched.h>

#include <chrono>
#include <thread>

#include "kiln/guest_function.h"
#include "xdk/xdk.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEL_CPU_RELAX() _mm_pause()
#elif defined(__aarch64__)
#define VEL_CPU_RELAX() asm volatile("yield")
#else
#define VEL_CPU_RELAX() ((void)0)
#endif

namespace vel::hooks {

void Sleep(PPCContext& ctx, uint8_t* base) {
  const uint32_t ms = ctx.r3.u32;
  if (ms == 0) {
    sched_yield();
    ctx.r3.u64 = 0;
    return;
  }
  if (ms == 0xFFFFFFFFu) {
    // Endless: the console's own sleep.
    xdk::Sleep_body(ctx, base);
    ctx.r3.u64 = 0;
    return;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  if (ms < 4) {
    sched_yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t{ms} * 1000 - 2500));
  }
  while (Clock::now() < deadline) VEL_CPU_RELAX();
  ctx.r3.u64 = 0;
}

}  // namespace vel::hooks

namespace xdk {
KILN_GUEST_REPLACEMENT(Sleep, vel::hooks::Sleep);
}  // namespace xdk
