// The centre of mass and inertia tensor of a body (its slots 12 and 13) and
// of a ragdoll bone body.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::physics::body {

// The shape inertia routines by shape type 0..3 (collision shapes):
// (shape, out 3x3, f1 mass, offset of the centre of mass from the shape).
inline constexpr uint32_t kShapeInertia[4] = {0x821F0E90u, 0x821F2880u, 0x821E79F8u, 0x821E90D0u};

}  // namespace vel::physics::body

KILN_GUEST_DECLARE(vel_PSBody_ComputeCenterOfMass);
KILN_GUEST_DECLARE(vel_PSBody_GetCenterOfMass);
KILN_GUEST_DECLARE(vel_PSBody_ComputeInertiaTensor);
KILN_GUEST_DECLARE(vel_PSRagdollBody_GetCenterOfMass);
KILN_GUEST_DECLARE(vel_PSRagdollBody_ComputeInertiaTensor);
