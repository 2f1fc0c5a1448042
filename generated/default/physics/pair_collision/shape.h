// PSShape: the base of every collision shape, and the slots of the shape
// classes' tables that the narrow phase calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"

namespace vel::physics {

struct PSShape {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> type;
  vel::be<float> world[4][4];  // rows 0-2 the axes, row 3 the position
  vel::be<float> boundingRadius;
  vel::be<float> innerRadius;
};
static_assert(offsetof(PSShape, type) == 0x04);
static_assert(offsetof(PSShape, world) == 0x08);
static_assert(offsetof(PSShape, boundingRadius) == 0x48);
static_assert(offsetof(PSShape, innerRadius) == 0x4C);

// Slots (word index) of a shape class table.
inline constexpr uint32_t kShapeSlotDestroy = 0x00 / 4;    // (shape, flags: bit 0 frees)
inline constexpr uint32_t kShapeSlotBounds = 0x04 / 4;     // (shape, world matrix, min out, max out)
inline constexpr uint32_t kShapeSlotTransform = 0x0C / 4;  // (shape, owner, owner matrix, local matrix, flag)
inline constexpr uint32_t kShapeSlotCopy = 0x28 / 4;       // (shape, destination or 0, memory or 0) -> shape
inline constexpr uint32_t kShapeSlotMargin = 0x2C / 4;     // (shape) -> f1
inline constexpr uint32_t kShapeSlotSupport = 0x30 / 4;    // (out, shape, direction) -> out

// The shape base class table.
inline constexpr uint32_t kShapeBaseClass = 0x8206A290;

}  // namespace vel::physics
