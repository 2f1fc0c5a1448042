// The update-frequency gate of logic instances, animated objects and
// particle emitters: two parameter records (one used while a view sees the
// owner, one while none does), the gate's flags, its maximum wait, the time
// accumulated since the last reset and the intervals of the last re-roll.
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

// A parameter record is a record header {tag 0x2D2D0000, byte size 36}
// followed by the set.
struct UpdateGate {
  vel::be<uint32_t> firstTag;
  vel::be<uint32_t> firstSize;
  UpdateGateSet first;  // used while a view sees the owner
  vel::be<uint32_t> secondTag;
  vel::be<uint32_t> secondSize;
  UpdateGateSet second;  // used while no view sees it
  vel::be<uint32_t> flags;  // kGateRan, kGateActive, kGateNoEarlyReroll
  vel::be<float> maxWait;
  vel::be<float> accumulated;  // since the last reset
  vel::be<float> firstInterval;
  vel::be<float> secondInterval;
  vel::be<float> distance;  // of the last re-roll
};
static_assert(sizeof(UpdateGate) == 96);
static_assert(offsetof(UpdateGate, first) == 8);
static_assert(offsetof(UpdateGate, secondTag) == 36);
static_assert(offsetof(UpdateGate, flags) == 72);
static_assert(offsetof(UpdateGate, maxWait) == 76);
static_assert(offsetof(UpdateGate, accumulated) == 80);
static_assert(offsetof(UpdateGate, second) == 44);
static_assert(offsetof(UpdateGate, second.rangeLimit) == 68);
static_assert(offsetof(UpdateGate, firstInterval) == 84);
static_assert(offsetof(UpdateGate, secondInterval) == 88);
static_assert(offsetof(UpdateGate, distance) == 92);

namespace vel::update_gate {
inline constexpr uint32_t kJitterStep = 0x82067AC4u;  // the factor's step per unit of the random draw
inline constexpr uint32_t kParamTag = 0x2D2D0000u;
inline constexpr uint32_t kParamSize = 36;
inline constexpr uint32_t kGateRan = 0x1, kGateActive = 0x2, kGateNoEarlyReroll = 0x4;
inline constexpr uint32_t kTickUpdate = 16, kTickSkip = 32, kTickOutOfRange = 64;
}  // namespace vel::update_gate

namespace vel::update_gate {
inline constexpr uint32_t kNearFactor = 0x82067B2Cu;  // an early re-roll below this share of the last distance
}  // namespace vel::update_gate

KILN_GUEST_DECLARE(vel_UpdateGate_Reroll);          // (gate, f1 distance)
KILN_GUEST_DECLARE(vel_UpdateGate_CopyParams);      // (gate, 72-byte block) -> gate
KILN_GUEST_DECLARE(vel_UpdateGate_ValidateParams);  // (gate)
KILN_GUEST_DECLARE(vel_UpdateGate_Reset);           // (gate, f1 distance, r5 recompute)
KILN_GUEST_DECLARE(vel_UpdateGate_Tick);            // (gate, f1 frame, f2 scale, f3 distance, r7 visible) -> 16/32/64
KILN_GUEST_DECLARE(vel_UpdateGate_GetViewParams);   // (type part, use, visible out, distance out, mask) -> 1/0
KILN_GUEST_DECLARE(vel_Emitter_SetUpdateGateParams);  // (emitter, 72-byte block)
