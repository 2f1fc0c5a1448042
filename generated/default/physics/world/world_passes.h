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
inline constexpr uint32_t kSpringUpdateBounds = 0x8221BAE8u;  // (spring system; f1 h)
inline constexpr uint32_t kSpringRecords = 484;               // BUArray of 92-byte records
inline constexpr uint32_t kSetCapacity92 = 0x8221EE08u;       // (array, capacity)

// Compounds and the broad phase (physics queries).
inline constexpr uint32_t kCompoundCollideEnvironment = 0x821DE510u;  // (compound)
inline constexpr uint32_t kCompoundUpdateSubBodies = 0x821DE818u;     // (compound)
inline constexpr uint32_t kQuantizePoint = 0x821E2650u;  // (broad phase, out 3 x u32, point, corner byte)
inline constexpr uint32_t kUpdateProxy = 0x821E24F8u;    // (broad phase, proxy, min, max)

}  // namespace vel::physics::world

KILN_GUEST_DECLARE(vel_PhysicsWorld_IntegrateObjects);
KILN_GUEST_DECLARE(vel_PhysicsWorld_UpdateBounds);
