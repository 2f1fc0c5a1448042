// Host replacement of the console's Sleep: a thread sleep for most of the
// time, then a spin on the steady clock up to the deadline, so a guest sleep
// never returns before its deadline and overshoots it by as little as
// possible. With the thread's timer slack at its minimum a wake-up comes
// within tens of microseconds, so only the last 100 us are spun; where the
// slack cannot be set, the last 2.5 ms are (and the whole of a sleep below
// 4 ms).
#include "core/sleep_hook.h"

#include <sched.h>

#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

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

namespace vel::sleep {
namespace {

bool FineTimer() {
#if defined(__linux__) && defined(PR_SET_TIMERSLACK)
  // Once per thread: 1 ns is the smallest slack (0 would restore the default).
  thread_local const bool fine = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  return fine;
#else
  return false;
#endif
}

const Waits kReal{
    [] { return Clock::now(); },
    [] { sched_yield(); },
    [](Clock::time_point until) { std::this_thread::sleep_until(until); },
    [] { VEL_CPU_RELAX(); },
    FineTimer,
};

std::atomic<const Waits*> g_waits{&kReal};

}  // namespace

const Waits& RealWaits() { return kReal; }

void SetWaits(const Waits* waits) { g_waits.store(waits ? waits : &kReal, std::memory_order_relaxed); }

}  // namespace vel::sleep

namespace vel::hooks {

void Sleep(PPCContext& ctx, uint8_t* base) {
  using namespace vel::sleep;
  const Waits& w = *g_waits.load(std::memory_order_relaxed);
  const uint32_t ms = ctx.r3.u32;
  if (ms == 0) {
    w.yield();
    ctx.r3.u64 = 0;
    return;
  }
  if (ms == 0xFFFFFFFFu) {
    // Endless: the console's own sleep.
    xdk::Sleep_body(ctx, base);
    ctx.r3.u64 = 0;
    return;
  }
  const Clock::time_point start = w.now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(ms);
  if (w.fine_timer()) {
    w.sleep_until(deadline - kFineSpin);
  } else if (ms < kCoarseSleepFrom) {
    w.yield();
  } else {
    w.sleep_until(deadline - kCoarseSpin);
  }
  while (w.now() < deadline) w.relax();
  ctx.r3.u64 = 0;
}

}  // namespace vel::hooks

namespace xdk {
KILN_GUEST_REPLACEMENT(Sleep, vel::hooks::Sleep);
}  // namespace xdk
