#include "kiln/system/clock.h"

#include <atomic>
#include <chrono>

namespace kiln::system::clock {

namespace {

uint64_t SteadyNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::atomic<Source> g_source{nullptr};
std::atomic<uint32_t> g_tick_bias{0};
// The steady clock's reading when the process started using it, so counts
// begin near 0 like the console's uptime.
const uint64_t g_steady_origin = SteadyNanoseconds();

uint64_t Now() {
  Source source = g_source.load(std::memory_order_acquire);
  return source ? source() : SteadyNanoseconds() - g_steady_origin;
}

}  // namespace

void SetSource(Source source) { g_source.store(source, std::memory_order_release); }

void SetTickBias(uint32_t milliseconds) { g_tick_bias.store(milliseconds, std::memory_order_release); }

uint32_t TickCount() {
  return static_cast<uint32_t>(Now() / 1'000'000) + g_tick_bias.load(std::memory_order_acquire);
}

uint64_t PerformanceCounter() { return Now() / (1'000'000'000 / kPerformanceFrequency); }

}  // namespace kiln::system::clock
