// Shape construction for instancing: the type 1, 2, 3 and 5 constructors
// (the box's with its half extents) and their deleting destructors.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::physics::shapes {
// The smallest half extent and the mesh margin (pool +88).
inline constexpr uint32_t kMinExtent = 0x82067AE8u;
// Record sizes by shape type 0..5 (0: no shape record).
inline constexpr uint32_t kShapeRecordSize[6] = {84, 116, 176, 168, 0, 100};
}  // namespace vel::physics::shapes

KILN_GUEST_DECLARE(vel_PSShapeType1_Construct);
KILN_GUEST_DECLARE(vel_PSShapeBox_SetExtents);
KILN_GUEST_DECLARE(vel_PSShapeMesh_Construct);
KILN_GUEST_DECLARE(vel_PSShapeType5_Construct);
KILN_GUEST_DECLARE(vel_PSShapeType1_DeletingDestruct);
KILN_GUEST_DECLARE(vel_PSShapeBox_DeletingDestruct);
KILN_GUEST_DECLARE(vel_PSShapeMesh_DeletingDestruct);
KILN_GUEST_DECLARE(vel_PSShapeType5_DeletingDestruct);
