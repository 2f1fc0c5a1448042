// The host Sleep replacement never returns before its deadline; its steps are
// checked on a simulated clock, and the deadline once more on the real one.
#include <algorithm>
#include <chrono>
#include <vector>

#include "core/sleep_hook.h"
#include "guest_fixture.h"
#include "xdk/xdk.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A simulated clock: thread sleeps end `oversleep` after their target, each
// spin step takes `step`. Records every call.
struct Simulated {
  static inline Clock::time_point now{};
  static inline microseconds oversleep{30};
  static inline microseconds step{7};
  static inline bool fine = true;
  static inline int yields = 0, relaxes = 0, clock_reads = 0;
  static inline std::vector<Clock::time_point> sleeps;

  static const vel::sleep::Waits& Waits() {
    static const vel::sleep::Waits waits{
        [] { return ++clock_reads, now; },
        [] { ++yields; },
        [](Clock::time_point until) {
          sleeps.push_back(until);
          now = std::max(now, until + oversleep);
        },
        [] { ++relaxes, now += step; },
        [] { return fine; },
    };
    return waits;
  }
};

class SleepHook : public tavel::test::GuestTest {
 protected:
  void TearDown() override {
    vel::sleep::SetWaits(nullptr);
    GuestTest::TearDown();
  }
  // Runs Sleep(ms) on the simulated clock (starting at 1 s) and answers the
  // deadline; r3 must come back 0.
  Clock::time_point Simulate(uint32_t ms, bool fine, microseconds oversleep = microseconds{30}) {
    Simulated::now = Clock::time_point{} + std::chrono::seconds(1);
    Simulated::oversleep = oversleep;
    Simulated::fine = fine;
    Simulated::yields = Simulated::relaxes = Simulated::clock_reads = 0;
    Simulated::sleeps.clear();
    vel::sleep::SetWaits(&Simulated::Waits());
    ctx().r3.u64 = 0x1234;
    Call(&xdk::Sleep, ms);
    EXPECT_EQ(ctx().r3.u64, 0u) << ms;
    return Clock::time_point{} + std::chrono::seconds(1) + milliseconds(ms);
  }
};

TEST_F(SleepHook, GuestSleepReachesTheReplacement) {
  // The guest entry is the replacement: it returns 0 in r3.
  ctx().r3.u64 = 0x1234;
  Call(&xdk::Sleep, 1u);
  EXPECT_EQ(ctx().r3.u64, 0u);
}

TEST_F(SleepHook, ZeroYieldsAndReturnsAtOnce) {
  Simulate(0, true);
  EXPECT_EQ(Simulated::yields, 1);
  EXPECT_TRUE(Simulated::sleeps.empty());
  EXPECT_EQ(Simulated::relaxes, 0);
  EXPECT_EQ(Simulated::clock_reads, 0);  // no deadline, no spin
}

TEST_F(SleepHook, FineTimerSleepsUntilTheLastHundredMicrosecondsThenSpins) {
  for (uint32_t ms : {1u, 3u, 4u, 16u}) {
    Clock::time_point deadline = Simulate(ms, true);
    ASSERT_EQ(Simulated::sleeps.size(), 1u) << ms;
    EXPECT_EQ(Simulated::sleeps[0], deadline - microseconds(100)) << ms;
    EXPECT_EQ(Simulated::yields, 0) << ms;
    // 30 us of oversleep leave 70 us: ten 7-us steps reach the deadline, not nine.
    EXPECT_EQ(Simulated::relaxes, 10) << ms;
    EXPECT_GE(Simulated::now, deadline) << ms;
  }
}

TEST_F(SleepHook, WithoutAFineTimerTheLastTwoAndAHalfMillisecondsAreSpun) {
  // Below 4 ms: one yield and a spin of the whole time; from 4 ms on: a
  // sleep of ms - 2.5 ms.
  struct Case {
    uint32_t ms;
    bool sleeps;
  };
  for (Case c : {Case{1, false}, Case{3, false}, Case{4, true}, Case{16, true}}) {
    Clock::time_point deadline = Simulate(c.ms, false, microseconds{0});
    EXPECT_GE(Simulated::now, deadline) << c.ms;
    if (c.sleeps) {
      ASSERT_EQ(Simulated::sleeps.size(), 1u) << c.ms;
      EXPECT_EQ(Simulated::sleeps[0], deadline - microseconds(2500)) << c.ms;
      EXPECT_EQ(Simulated::yields, 0) << c.ms;
    } else {
      EXPECT_TRUE(Simulated::sleeps.empty()) << c.ms;
      EXPECT_EQ(Simulated::yields, 1) << c.ms;
      EXPECT_EQ(Simulated::relaxes, int(c.ms * 1000 + 6) / 7) << c.ms;
    }
  }
}

TEST_F(SleepHook, ASleepThatEndsLateIsNotSpun) {
  Clock::time_point deadline = Simulate(4, true, microseconds{250});
  EXPECT_EQ(Simulated::relaxes, 0);
  EXPECT_EQ(Simulated::now, deadline + microseconds(150));
}

TEST_F(SleepHook, NeverReturnsBeforeTheDeadline) {
  // On the real clock: never early, on every run; the overshoot is judged on
  // the best of the runs, since a loaded machine can delay any single wake-up.
  for (uint32_t ms : {1u, 2u, 3u, 4u, 16u}) {
    auto best = Clock::duration::max();
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      Call(&xdk::Sleep, ms);
      const auto elapsed = Clock::now() - start;
      EXPECT_GE(elapsed, milliseconds(ms)) << ms;
      best = std::min(best, elapsed);
    }
    EXPECT_LT(best, milliseconds(ms + 50)) << ms;
  }
}

TEST_F(SleepHook, TheProgramsThreadsGetTheFineTimer) {
  // This machine's kernel lets a thread set its timer slack.
#if defined(__linux__)
  EXPECT_TRUE(vel::sleep::RealWaits().fine_timer());
#else
  GTEST_SKIP() << "timer slack is a Linux setting";
#endif
}

}  // namespace
