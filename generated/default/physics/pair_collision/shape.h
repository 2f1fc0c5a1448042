// PSShape: the base of every collision shape, and the slots of the shape
// classes' tables that the narrow phase calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "physics/collision/shape_records.h"
#include "vel/be.h"

namespace vel::physics {

// The shape base record is the collision shapes' PSShape.
using ::PSShape;

// Slots (word index) of a shape class table.
inline constexpr uint32_t kShapeSlotDestroy = 0x00 / 4;    // (shape, flags: bit 0 frees)
inline constexpr uint32_t kShapeSlotBounds = 0x04 / 4;     // (shape, world matrix, min out, max out)
inline constexpr uint32_t kShapeSlotTransform = 0x0C / 4;  // (shape, owner, owner matrix, local matrix, flag)
inline constexpr uint32_t kShapeSlotCopy = 0x28 / 4;       // (shape, destination or 0, memory or 0) -> shape
inline constexpr uint32_t kShapeSlotMargin = 0x2C / 4;     // (shape) -> f1
inline constexpr uint32_t kShapeSlotSupport = 0x30 / 4;    // (out, shape, direction) -> out

}  // namespace vel::physics
