// The common head of the three constraint kinds (hinge, point, cone) and the
// argument block through which a constraint writes its solver rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct PSConstraint {
  vel::be<uint32_t> vtable;     // +0: slot 0 Delete, 1 GetRowCount, 2 FillRows
  vel::be<uint32_t> type;       // +4: 0 hinge, 1 point, 2 cone
  vel::be<uint16_t> solvable;   // +8: rewritten every step by the island build
  vel::be<uint16_t> active;     // +10: 1 at creation; 0 leaves it out of the islands
  vel::be<uint32_t> bodyA;      // +12
  vel::be<uint32_t> bodyB;      // +16: or the world's static body
  vel::be<float> reserved20;    // +20
  uint8_t drawEnabled;          // +24
  uint8_t pad25[3];
  vel::be<float> drawSize;      // +28
};
static_assert(offsetof(PSConstraint, solvable) == 8);
static_assert(offsetof(PSConstraint, active) == 10);
static_assert(offsetof(PSConstraint, bodyA) == 12);
static_assert(offsetof(PSConstraint, bodyB) == 16);
static_assert(offsetof(PSConstraint, drawEnabled) == 24);
static_assert(offsetof(PSConstraint, drawSize) == 28);
static_assert(sizeof(PSConstraint) == 32);

// Built by the solver on its stack for one FillRows call. Component k of row
// i of a field lies at the field's pointer plus 4 * (i * rowStride + k).
struct PSRowFillBlock {
  vel::be<float> stepRate;           // +0: turns a position error into a velocity
  vel::be<float> errorReduction;     // +4
  vel::be<uint32_t> linear;          // +8: -> first row's linear
  vel::be<uint32_t> angularA;        // +12
  vel::be<uint32_t> linearB;         // +16: always 0
  vel::be<uint32_t> angularB;        // +20
  vel::be<uint32_t> rowStride;       // +24: 29 words
  vel::be<uint32_t> target;          // +28
  vel::be<uint32_t> softness;        // +32
  vel::be<uint32_t> lowerBound;      // +36
  vel::be<uint32_t> upperBound;      // +40
};
static_assert(offsetof(PSRowFillBlock, linear) == 8);
static_assert(offsetof(PSRowFillBlock, linearB) == 16);
static_assert(offsetof(PSRowFillBlock, rowStride) == 24);
static_assert(offsetof(PSRowFillBlock, upperBound) == 40);
static_assert(sizeof(PSRowFillBlock) == 44);

namespace vel::physics::constraint {
// Virtual slots of every constraint class.
inline constexpr uint32_t kSlotDelete = 0;
inline constexpr uint32_t kSlotGetRowCount = 1;
inline constexpr uint32_t kSlotFillRows = 2;
}  // namespace vel::physics::constraint
