// The stopwatch over a controlled time source: restart and elapsed on a
// running and a stopped stopwatch.
#include <gtest/gtest.h>

#include "base/record.h"
#include "engine/engine.h"
#include "files/packages/packages.h"
#include "guest_fixture.h"
#include "kiln/system/clock.h"

namespace tavel::test {
namespace {

std::atomic<uint64_t> g_pkg_now_ns{0};
uint64_t PkgTestClock() { return g_pkg_now_ns.load(); }

class StopwatchTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    g_pkg_now_ns = 1'000'000'000;
    kiln::system::clock::SetSource(&PkgTestClock);
    Store<float>(vel::engine::kSecondsPerTick, 1.0f / 50'000'000.0f);
    watch_ = Alloc(sizeof(BUTimer));
  }
  void TearDown() override {
    kiln::system::clock::SetSource(nullptr);
    GuestTest::TearDown();
  }
  void Advance(uint64_t ms) { g_pkg_now_ns += ms * 1'000'000; }
  // Starts the stopwatch at the current counter with `accumulated` ticks.
  void Start(bool running, uint64_t accumulated) {
    auto* t = vel::base::Rec<BUTimer>(base(), watch_);
    t->flags = running ? 1u : 0u;
    t->accumulated = accumulated;
    t->lastLap = kiln::system::clock::PerformanceCounter();
  }
  float Lap() { return Call<float>(&vel_Stopwatch_Lap, watch_); }
  float Elapsed() { return Call<float>(&vel_Stopwatch_Update, watch_); }
  BUTimer* T() { return vel::base::Rec<BUTimer>(base(), watch_); }
  uint32_t watch_ = 0;
};

TEST_F(StopwatchTest, RunningStopwatch) {
  Start(true, 5'000'000);  // 0.1 s collected before this run
  Advance(200);
  EXPECT_FLOAT_EQ(Elapsed(), 0.3f);
  Advance(100);
  EXPECT_FLOAT_EQ(Elapsed(), 0.4f);  // non-decreasing, record unchanged
  EXPECT_EQ(T()->accumulated, 5'000'000u);
  EXPECT_FLOAT_EQ(Lap(), 0.4f);
  EXPECT_EQ(T()->accumulated, 0u);
  Advance(50);
  EXPECT_FLOAT_EQ(Lap(), 0.05f);  // only the time since the previous restart
  EXPECT_EQ(T()->flags, 1u);
}

TEST_F(StopwatchTest, StoppedStopwatch) {
  Start(false, 25'000'000);
  Advance(300);
  EXPECT_FLOAT_EQ(Elapsed(), 0.5f);
  EXPECT_FLOAT_EQ(Elapsed(), 0.5f);
  EXPECT_FLOAT_EQ(Lap(), 0.5f);
  EXPECT_EQ(T()->flags, 0u);
  EXPECT_EQ(T()->accumulated, 0u);
  EXPECT_FLOAT_EQ(Elapsed(), 0.0f);
}

TEST_F(StopwatchTest, TheOtherNamesReachTheSameRoutines) {
  for (const char* name : {"vel_BUTimer_Lap", "vel_Stopwatch_Restart"}) {
    EXPECT_EQ(kiln::runtime::GuestAddressOfName(name), 0x821AFCE8u) << name;
  }
  for (const char* name : {"vel_BUTimer_Peek", "vel_Stopwatch_Elapsed"}) {
    EXPECT_EQ(kiln::runtime::GuestAddressOfName(name), 0x821AFD70u) << name;
  }
  // The seconds reading of a running stopwatch is the voice manager's routine.
  for (const char* name : {"vel_Stopwatch_GetSeconds", "vel_BUStopwatch_GetSeconds"}) {
    EXPECT_EQ(kiln::runtime::GuestAddressOfName(name), 0x8209B7F0u) << name;
  }
}

}  // namespace
}  // namespace tavel::test
