// The stopwatch (stopwatch.h).
#include "voices/stopwatch.h"

#include "base/record.h"
#include "base_routines/base_routines.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

namespace {

uint64_t TimeBase(PPCContext& ctx, uint8_t* base) {
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::guest::Call(&xdk::QueryPerformanceCounter, ctx, base, frame.local(0));
  return kiln::memory::Load<uint64_t>(base, frame.local(0));
}

constexpr uint32_t kRunning = 0x1, kPaused = 0x2;

}  // namespace

// (stopwatch): starts a run now.
KILN_GUEST_FUNCTION(vel_BUStopwatch_Start, 0) {
  const uint32_t stopwatch = ctx.r3.u32;
  const uint64_t now = TimeBase(ctx, base);
  BUStopwatch* s = vel::base::Rec<BUStopwatch>(base, stopwatch);
  s->start = now;
  s->lastStart = now;
  s->reserved = 0u;
  s->flags = s->flags | kRunning;
}

// (stopwatch) -> seconds: the accumulated ticks plus the running (or, when
// paused, the paused-at) part of the current run.
KILN_GUEST_FUNCTION(vel_BUStopwatch_GetSeconds, 0x8209B7F0) {
  const uint32_t stopwatch = ctx.r3.u32;
  const BUStopwatch* s = vel::base::Rec<BUStopwatch>(base, stopwatch);
  uint64_t ticks = s->accumulated;
  const uint32_t flags = s->flags;
  if (flags & kPaused) {
    ticks += s->pause - s->start;
  } else if (flags & kRunning) {
    const uint64_t start = s->start;
    ticks += TimeBase(ctx, base) - start;
  }
  const float seconds = static_cast<float>(static_cast<int64_t>(ticks)) *
                        kiln::memory::Load<float>(base, vel::base_routines::kSecondsPerTick);
  ctx.f1 = seconds;
}

// The package manager's side knows this routine by its other name.
KILN_GUEST_ALIAS(vel_Stopwatch_GetSeconds, vel_BUStopwatch_GetSeconds);
