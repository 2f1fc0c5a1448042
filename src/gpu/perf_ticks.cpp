// Milliseconds per CPU counter tick, measured once against the steady clock.
#include <chrono>

#include "gpu/perf_counters.h"

namespace vel::gpu {

std::atomic<double> g_perf_ms_per_tick{0};

namespace {
uint64_t HostCpuCounter() { return ReadCpuCounter(); }
int64_t HostSteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

double CalibrateMsPerTick(uint64_t (*counter)(), int64_t (*clock_ns)()) {
  const int64_t t0 = clock_ns();
  const uint64_t c0 = counter();
  int64_t t = t0;
  while (t - t0 < 2'000'000) t = clock_ns();
  const uint64_t c1 = counter();
  const double elapsed_ms = static_cast<double>(t - t0) / 1'000'000.0;
  const uint64_t ticks = c1 - c0;
  return elapsed_ms / static_cast<double>(ticks <= 1 ? 1 : ticks);
}

double PerfMsPerTickSlow() {
  static const double ms_per_tick = CalibrateMsPerTick(&HostCpuCounter, &HostSteadyNs);
  g_perf_ms_per_tick.store(ms_per_tick, std::memory_order_relaxed);
  return ms_per_tick;
}

}  // namespace vel::gpu
