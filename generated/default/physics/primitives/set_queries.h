// The primitive set's placement at a world matrix and its queries: boxes,
// ray and overlap tests, the primitive-by-primitive pair collision, and the
// contact manifold's deleting destructor.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::physics::primitives {

// Shape table slots (the collision shapes fill them).
inline constexpr uint32_t kShapeSlotBox = 1, kShapeSlotPlace = 3, kShapeSlotCollide = 5, kShapeSlotRay = 7,
                          kShapeSlotOverlap = 8;
// The low corner initialiser of the boxes (pool +408).
inline constexpr uint32_t kLowCorner = 0x82067C28u;
inline constexpr uint32_t kNoResponseQuery = 0x20000000u;

}  // namespace vel::physics::primitives

KILN_GUEST_DECLARE(vel_PSObjectDesc_Transform);
KILN_GUEST_DECLARE(vel_PSObjectDesc_WorldBounds);
KILN_GUEST_DECLARE(vel_PSObjectDesc_BoundsInFrame);
KILN_GUEST_DECLARE(vel_PSObjectDesc_RayTestPrimitives);
KILN_GUEST_DECLARE(vel_PSObjectDesc_OverlapPrimitives);
KILN_GUEST_DECLARE(vel_PSBody_CollidePrimitivePairs);
KILN_GUEST_DECLARE(vel_PSContactManifold_DeletingDestruct);
