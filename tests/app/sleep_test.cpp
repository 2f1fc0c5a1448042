// The host Sleep replacement never returns before its deadline.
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
  for (uint32_t ms : {1u, 2u, 3u, 4u, 16u}) {
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      Call(&xdk::Sleep, ms);
      const auto elapsed = Clock::now() - start;
      EXPECT_GE(elapsed, std::chrono::milliseconds(ms)) << ms;
      EXPECT_LT(elapsed, std::chrono::milliseconds(ms + 50)) << ms;
    }
  }
}

TEST_F(SleepHook, ZeroYieldsAndReturnsAtOnce) {
  const auto start = Clock::now();
  ctx().r3.u64 = 7;
  Call(&xdk::Sleep, 0u);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5));
  EXPECT_EQ(ctx().r3.u64, 0u);
}

}  // namespace
