#include "engine/timer.h"

#include "base/record.h"
#include "engine/engine.h"
#include "kiln/system/clock.h"

namespace vel::engine {

void StartTimer(uint8_t* base, uint32_t timer) {
  auto* t = vel::base::Rec<BUTimer>(base, timer);
  uint64_t now = kiln::system::clock::PerformanceCounter();
  t->start = now;
  t->lastLap = now;
  t->flags = t->flags | 1u;
  t->accumulated = 0;
}

float TimerSeconds(uint8_t* base, uint32_t timer) {
  auto* t = vel::base::Rec<BUTimer>(base, timer);
  uint64_t ticks = t->accumulated;
  if (t->flags & 1u) ticks += kiln::system::clock::PerformanceCounter() - t->lastLap;
  return static_cast<float>(ticks) * ImageFloat(base, kSecondsPerTick);
}

}  // namespace vel::engine
