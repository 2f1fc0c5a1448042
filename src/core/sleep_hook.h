// Host replacement of the console's Sleep (vel::hooks::Sleep replaces
// xdk::Sleep), and the waits it is made of, which tests replace to watch each
// step without depending on the machine's load.
#pragma once

#include <chrono>
#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::hooks {
void Sleep(PPCContext& ctx, uint8_t* base);
}  // namespace vel::hooks

namespace vel::sleep {

using Clock = std::chrono::steady_clock;

struct Waits {
  Clock::time_point (*now)();
  void (*yield)();                         // give up the rest of the time slice
  void (*sleep_until)(Clock::time_point);  // thread sleep, may end late
  void (*relax)();                         // processor hint inside the final spin
  // Asks for the finest timer wake-ups for the calling thread; true when the
  // thread has them (Linux: timer slack at its minimum).
  bool (*fine_timer)();
};

// The machine's waits.
const Waits& RealWaits();
// Replaces the waits the replacement uses (nullptr restores the real ones).
void SetWaits(const Waits* waits);

// With fine timer wake-ups the thread sleeps until this long before the
// deadline and spins only the rest.
inline constexpr std::chrono::microseconds kFineSpin{100};
// Without them: sleeps of kCoarseSleepFrom ms or more sleep all but the last
// kCoarseSpin; shorter ones yield once and spin.
inline constexpr uint32_t kCoarseSleepFrom = 4;
inline constexpr std::chrono::microseconds kCoarseSpin{2500};

}  // namespace vel::sleep
