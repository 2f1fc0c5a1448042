// The diagnostic limiter, the tick calibration, the real-time class and the
// core count.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "gpu/diag.h"
#include "gpu/perf_counters.h"
#include "kiln/cvar.h"
#include "log_capture.h"

namespace {

int64_t g_fake_now_ns = 0;
int64_t FakeClock() { return g_fake_now_ns; }

class GpuDiagLimiter : public ::testing::Test {
 protected:
  void SetUp() override { vel::gpu::SetDiagClockForTesting(&FakeClock); }
  void TearDown() override { vel::gpu::SetDiagClockForTesting(nullptr); }
};

TEST_F(GpuDiagLimiter, FirstThenOncePerSecondWithTheCountOfEarlierCalls) {
  struct Step {
    int64_t at_ns;
    bool allowed;
    uint32_t count;
  } steps[] = {{0, true, 0},
               {500'000'000, false, 1},
               {999'999'999, false, 2},
               {1'200'000'000, true, 3},
               {2'199'999'999, false, 4},
               {2'200'000'000, true, 5}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ns);
    g_fake_now_ns = s.at_ns;
    uint32_t count = 99;
    EXPECT_EQ(vel::gpu::DiagShouldLog(0x1234, &count), s.allowed);
    EXPECT_EQ(count, s.count);
  }
}

TEST_F(GpuDiagLimiter, KeysAreIndependentAndCollidingKeysTakeTheSlotOver) {
  g_fake_now_ns = 5;
  uint32_t count = 0;
  EXPECT_TRUE(vel::gpu::DiagShouldLog(1, &count));
  EXPECT_TRUE(vel::gpu::DiagShouldLog(2, &count));
  EXPECT_FALSE(vel::gpu::DiagShouldLog(1, &count));
  EXPECT_EQ(count, 1u);
  // Find a key that lands in key 1's slot: it takes the slot over, and key 1 starts again.
  auto slot_of = [](uint64_t key) {
    const uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return (static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 29)) & 0xFFF;
  };
  uint64_t other = 3;
  while (slot_of(other) != slot_of(1)) ++other;
  EXPECT_TRUE(vel::gpu::DiagShouldLog(other, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(vel::gpu::DiagShouldLog(1, &count));
  EXPECT_EQ(count, 0u);
}

TEST_F(GpuDiagLimiter, SilentWhileDiagIsZero) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag", "0"));
  uint32_t count = 7;
  EXPECT_FALSE(vel::gpu::DiagShouldLog(42, &count));
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(kiln::cvar::SetFlagByName("vel_diag", "1"));
  EXPECT_TRUE(vel::gpu::DiagShouldLog(42, &count));
  EXPECT_EQ(count, 0u);  // the silent call was not counted
}

// A time-stamp counter running at 3.2 GHz against a clock that advances
// 0.3 ms per read.
int64_t g_cal_clock_ns = 0;
uint64_t g_cal_counter_start = 1'000'000;
int64_t CalibrationClock() {
  g_cal_clock_ns += 300'000;
  return g_cal_clock_ns;
}
uint64_t CalibrationCounter() {
  return g_cal_counter_start + static_cast<uint64_t>(g_cal_clock_ns) * 32 / 10;  // 3.2 ticks per ns
}

TEST(GpuPerfTicks, CalibrationMatchesTheCounterRate) {
  const double ms_per_tick = vel::gpu::CalibrateMsPerTick(&CalibrationCounter, &CalibrationClock);
  const double expected = 1.0 / 3'200'000.0;  // 3.2e6 ticks per ms
  EXPECT_NEAR(ms_per_tick, expected, expected * 0.01);
}

uint64_t StuckCounter() { return 77; }
TEST(GpuPerfTicks, AStuckCounterDividesByOne) {
  g_cal_clock_ns = 0;
  const double ms = vel::gpu::CalibrateMsPerTick(&StuckCounter, &CalibrationClock);
  EXPECT_GE(ms, 2.0);  // the whole elapsed time over one tick
}

TEST(GpuPerfTicks, ScopeAddsElapsedTicksTimesTheFactor) {
  vel::gpu::g_perf_ms_per_tick.store(1e-6);
  double field = 5.0;
  { vel::gpu::PerfScope scope(&field); }
  EXPECT_GE(field, 5.0);
  EXPECT_LT(field, 5.0 + 1.0);  // far below a million ticks
  vel::gpu::PerfScope inactive(nullptr);
}

int g_realtime_answer = 0;
vel::gpu::RealtimeRequest g_seen_request{};
int FakeRealtimeCall(const vel::gpu::RealtimeRequest& r) {
  g_seen_request = r;
  return g_realtime_answer;
}

TEST(GpuThreadClass, GrantedAndRefused) {
  vel::gpu::SetRealtimeCallForTesting(&FakeRealtimeCall);
  tavel::test::LogCapture logs;
  g_realtime_answer = 1;  // EPERM
  EXPECT_FALSE(vel::gpu::PinThreadToPhysicalCore(2, "the render thread"));
  EXPECT_FALSE(vel::gpu::ThreadSleepsPrecisely());
  EXPECT_TRUE(logs.Contains(
      "[gpu] the render thread: the realtime scheduling class was refused (1); its sleeps will run late"));
  EXPECT_EQ(g_seen_request.period_ns, 16'666'666u);
  EXPECT_EQ(g_seen_request.computation_ns, 5'000'000u);
  EXPECT_EQ(g_seen_request.constraint_ns, 12'000'000u);

  g_realtime_answer = 0;
  EXPECT_TRUE(vel::gpu::PinThreadToPhysicalCore(1, "the guest's rendering thread"));
  EXPECT_TRUE(vel::gpu::ThreadSleepsPrecisely());
  EXPECT_TRUE(logs.Contains(
      "[gpu] the guest's rendering thread takes the realtime scheduling class (5 ms of every 16.7, pre-emptible)"));
  // The flag is per thread.
  bool other_thread = true;
  std::thread([&] { other_thread = vel::gpu::ThreadSleepsPrecisely(); }).join();
  EXPECT_FALSE(other_thread);
  // A second call applies and logs again.
  EXPECT_TRUE(vel::gpu::PinThreadToPhysicalCore(1, "the guest's rendering thread"));
  EXPECT_EQ(logs.Count("takes the realtime scheduling class"), 2u);
  vel::gpu::SetRealtimeCallForTesting(nullptr);
}

TEST(GpuThreadClass, CoreCountFallbackHalvesTheLogicalCount) {
  struct Case {
    uint32_t topology, logical, cores;
  } cases[] = {{0, 8, 4}, {0, 1, 1}, {0, 3, 2}, {0, 0, 1}, {6, 12, 6}};
  for (const Case& c : cases) EXPECT_EQ(vel::gpu::PhysicalCoresFrom(c.topology, c.logical), c.cores) << c.logical;
  EXPECT_GE(vel::gpu::PhysicalCoreCount(), 1u);
  EXPECT_LE(vel::gpu::PhysicalCoreCount(), std::thread::hardware_concurrency());
}

}  // namespace
