// The voice manager's stopwatch (a record owned by its user): ticks of the
// console time base, converted with the engine's seconds-per-tick factor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct BUStopwatch {
  vel::be<uint64_t> accumulated;
  vel::be<uint64_t> start;
  vel::be<uint32_t> flags;  // bit 0 running, bit 1 paused
  uint8_t pad14[4];
  vel::be<uint64_t> reserved;
  vel::be<uint64_t> lastStart;
  vel::be<uint64_t> pause;
};
static_assert(offsetof(BUStopwatch, flags) == 16);
static_assert(offsetof(BUStopwatch, reserved) == 24);
static_assert(offsetof(BUStopwatch, pause) == 40);
static_assert(sizeof(BUStopwatch) == 48);

KILN_GUEST_DECLARE(vel_BUStopwatch_Start);       // (stopwatch)
KILN_GUEST_DECLARE(vel_BUStopwatch_GetSeconds);  // (stopwatch) -> f32 seconds
