// Sampled timing of body calls: one call in sixteen reads the timer and
// counts sixteen times its time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gpu/hooks/fast_guest/perf_scope_sampled.h"

namespace {

using namespace vel::gpu;

TEST(PerfScopeSampledTiming, OneCallInSixteenCountsSixteenTimes) {
  double ms = 0;
  uint32_t calls = 0;
  for (int i = 0; i < 15; ++i) {
    PerfScopeSampled scope(&ms, &calls);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(calls, 15u);
  EXPECT_EQ(ms, 0.0);  // no call sampled yet
  {
    PerfScopeSampled scope(&ms, &calls);  // the 16th
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(calls, 16u);
  // At least the 2 ms slept, counted 16 times (a little slack for the tick calibration).
  EXPECT_GE(ms, 16 * 2.0 * 0.9);
  const double after16 = ms;
  for (int i = 0; i < 15; ++i) PerfScopeSampled scope(&ms, &calls);
  EXPECT_EQ(ms, after16);
}

}  // namespace
