// The stopwatch over the 48-byte timer record (BUTimer): flags bit 0 running,
// the accumulated performance-counter ticks and the start of the current run.
// Seconds are ticks times the image's seconds-per-tick value.
#include "base/record.h"
#include "engine/engine.h"
#include "files/packages/packages.h"
#include "kiln/system/clock.h"

namespace {

uint64_t PkgStopwatchTicks(BUTimer* t, uint64_t now) {
  uint64_t ticks = t->accumulated;
  if (t->flags & 1u) ticks += now - static_cast<uint64_t>(t->lastLap);
  return ticks;
}

float PkgTicksToSeconds(uint8_t* base, uint64_t ticks) {
  return static_cast<float>(ticks) * vel::engine::ImageFloat(base, vel::engine::kSecondsPerTick);
}

}  // namespace

// (stopwatch) -> f32: the elapsed time; the accumulated count becomes 0 and a
// running stopwatch starts a new run now.
KILN_GUEST_FUNCTION(vel_Stopwatch_Lap, 0x821AFCE8) {
  auto* t = vel::base::Rec<BUTimer>(base, ctx.r3.u32);
  uint64_t now = kiln::system::clock::PerformanceCounter();
  uint64_t ticks = PkgStopwatchTicks(t, now);
  if (t->flags & 1u) t->lastLap = now;
  t->accumulated = 0;
  ctx.f1 = static_cast<double>(PkgTicksToSeconds(base, ticks));
}

// (stopwatch) -> f32: the elapsed time; the record is not changed.
KILN_GUEST_FUNCTION(vel_Stopwatch_Update, 0x821AFD70) {
  auto* t = vel::base::Rec<BUTimer>(base, ctx.r3.u32);
  ctx.f1 = static_cast<double>(PkgTicksToSeconds(base, PkgStopwatchTicks(t, kiln::system::clock::PerformanceCounter())));
}

KILN_GUEST_ALIAS(vel_BUTimer_Lap, vel_Stopwatch_Lap);
KILN_GUEST_ALIAS(vel_Stopwatch_Restart, vel_Stopwatch_Lap);
KILN_GUEST_ALIAS(vel_BUTimer_Peek, vel_Stopwatch_Update);
KILN_GUEST_ALIAS(vel_Stopwatch_Elapsed, vel_Stopwatch_Update);
