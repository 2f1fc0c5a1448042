// The host Sleep replacement never returns before its deadline.
#include <algorithm>
#include <chrono>

#include "guest_fixture.h"
#include "xdk/xdk.h"

namespace vel::hooks {
void Sleep(PPCContext& ctx, uint8_t* base);
}

namespace {

using Clock = std::chrono::steady_clock;

class SleepHook : public tavel::test::GuestTest {};

TEST_F(SleepHook, GuestSleepReachesTheReplacement) {
  // The guest entry is the replacement: it returns 0 in r3.
  ctx().r3.u64 = 0x1234;
  Call(&xdk::Sleep, 1u);
  EXPECT_EQ(ctx().r3.u64, 0u);
}

TEST_F(SleepHook, NeverReturnsBeforeTheDeadline) {
  // Never early, on every run; the overshoot is judged on the best of the
  // runs, since a loaded machine can delay any single wake-up.
  for (uint32_t ms : {1u, 2u, 3u, 4u, 16u}) {
    auto best = Clock::duration::max();
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      Call(&xdk::Sleep, ms);
      const auto elapsed = Clock::now() - start;
      EXPECT_GE(elapsed, std::chrono::milliseconds(ms)) << ms;
      best = std::min(best, elapsed);
    }
    EXPECT_LT(best, std::chrono::milliseconds(ms + 50)) << ms;
  }
}

TEST_F(SleepHook, ZeroYieldsAndReturnsAtOnce) {
  auto best = Clock::duration::max();
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    ctx().r3.u64 = 7;
    Call(&xdk::Sleep, 0u);
    best = std::min(best, Clock::now() - start);
    EXPECT_EQ(ctx().r3.u64, 0u);
  }
  // A yield, not a sleep: the best of ten runs stays well under a millisecond.
  EXPECT_LT(best, std::chrono::milliseconds(1));
}

}  // namespace
