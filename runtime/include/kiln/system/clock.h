// The console's time base: the millisecond tick count (GetTickCount, wraps at
// 2^32) and the performance counter at the console's fixed 50 MHz.
//
// Both read one host time source, the steady clock unless another is set, so
// tests can drive time themselves and start the tick count anywhere (close to
// its wrap, for instance).
#pragma once

#include <cstdint>

namespace kiln::system::clock {

inline constexpr uint64_t kPerformanceFrequency = 50'000'000;

// Nanoseconds of a monotonic host clock.
using Source = uint64_t (*)();

// Replaces the time source; null restores the steady clock.
void SetSource(Source source);
// Milliseconds added to the tick count (modulo 2^32).
void SetTickBias(uint32_t milliseconds);

// Milliseconds since the clock started, plus the bias, modulo 2^32.
uint32_t TickCount();
// Ticks of the 50 MHz performance counter since the clock started.
uint64_t PerformanceCounter();

}  // namespace kiln::system::clock
