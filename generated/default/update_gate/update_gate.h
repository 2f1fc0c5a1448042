// The update-frequency gate of animated objects and particle emitters: the
// fields its re-roll reads and writes (the rest of the record belongs to the
// logic manager).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// Three (distance, value) points in increasing distance, then the range
// limit the gate's tick reads.
struct UpdateGateSet {
  struct Point {
    vel::be<float> distance;
    vel::be<float> value;
  };
  Point points[3];
  vel::be<float> rangeLimit;
};
static_assert(sizeof(UpdateGateSet) == 28);

struct UpdateGate {
  uint8_t unknown0[8];
  UpdateGateSet first;  // used by the tick when its mode argument is non-zero
  uint8_t unknown36[8];
  UpdateGateSet second;
  uint8_t unknown72[12];
  vel::be<float> firstInterval;
  vel::be<float> secondInterval;
  vel::be<float> distance;  // of the last re-roll
};
static_assert(offsetof(UpdateGate, first) == 8);
static_assert(offsetof(UpdateGate, second) == 44);
static_assert(offsetof(UpdateGate, second.rangeLimit) == 68);
static_assert(offsetof(UpdateGate, firstInterval) == 84);
static_assert(offsetof(UpdateGate, secondInterval) == 88);
static_assert(offsetof(UpdateGate, distance) == 92);

namespace vel::update_gate {
inline constexpr uint32_t kJitterStep = 0x82067AC4u;  // the factor's step per unit of the random draw
}  // namespace vel::update_gate

KILN_GUEST_DECLARE(vel_UpdateGate_Reroll);  // (gate, f1 distance)
