// The step passes of the world built here: the integration pass (and, when
// built, the preparation and bounds passes), with the soft-body words they read.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::physics::world {

// Spring-system words (soft bodies).
inline constexpr uint32_t kSpringObject = 156;    // its PSObject part
inline constexpr uint32_t kSpringOwner = 160;     // its game object
inline constexpr uint32_t kSpringMeshMode = 412;  // 3: drives a dynamic mesh
inline constexpr uint32_t kSpringDrivesMesh = 3;
inline constexpr uint32_t kDynamicMeshUpdate = 0x82210498u;  // (spring system, 1)
inline constexpr uint32_t kSpringStepUpdate = 0x8221D180u;   // (spring system)

}  // namespace vel::physics::world

KILN_GUEST_DECLARE(vel_PhysicsWorld_IntegrateObjects);
