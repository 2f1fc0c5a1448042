// Times a console library body one call in sixteen and counts the sample
// sixteen times, so the timer is read on a sixteenth of the calls only. The
// count and the milliseconds are added with relaxed atomics: the performance
// report reads and zeroes them on another thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "gpu/perf_counters.h"

namespace vel::gpu {

class PerfScopeSampled {
 public:
  PerfScopeSampled(double* accumulator, uint32_t* calls) : accumulator_(accumulator) {
    const uint32_t n = std::atomic_ref<uint32_t>(*calls).fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % 16 == 0) start_ = ReadCpuCounter();
  }
  ~PerfScopeSampled() {
    if (start_ == 0) return;
    double msPerTick = g_perf_ms_per_tick.load(std::memory_order_relaxed);
    if (!(msPerTick > 0)) msPerTick = PerfMsPerTickSlow();
    const double ms = static_cast<double>(ReadCpuCounter() - start_) * 16.0 * msPerTick;
    std::atomic_ref<double>(*accumulator_).fetch_add(ms, std::memory_order_relaxed);
  }
  PerfScopeSampled(const PerfScopeSampled&) = delete;
  PerfScopeSampled& operator=(const PerfScopeSampled&) = delete;

 private:
  double* accumulator_;
  uint64_t start_ = 0;  // 0: this call is not sampled
};

}  // namespace vel::gpu
