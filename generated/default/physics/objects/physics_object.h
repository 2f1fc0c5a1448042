// The physics-object base (PSObject, declared with the rigid body in
// physics/bodies/body.h): construction, destruction, settings copy, the flag
// and island-index setters that keep the containing object's copies, and the
// in-world setter.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/bodies/body.h"

namespace vel::physics::object {

inline constexpr uint32_t kBaseClass = 0x82069E08u;  // the base class table
inline constexpr uint32_t kPhysicsWorld = 0x824A11B8u;
inline constexpr uint32_t kWorldObjects = kPhysicsWorld + 108;  // the world's `objects` list
// The environment cache's initial-centre constant (pool +932).
inline constexpr uint32_t kCacheInitialCentre = 0x82067E34u;

// Object kinds.
inline constexpr uint32_t kKindBody = 0, kKindSpringSystem = 1, kKindCompound = 2;
// A compound's sub-body pointer array and its count.
inline constexpr uint32_t kCompoundSubBodies = 180, kCompoundSubBodyCount = 184;

// flags bits.
inline constexpr uint32_t kFlagInWorld = 0x80000000u;

}  // namespace vel::physics::object

KILN_GUEST_DECLARE(vel_PSObject_Construct);
KILN_GUEST_DECLARE(vel_PSObject_Destruct);
KILN_GUEST_DECLARE(vel_PSObject_DeletingDestruct);
KILN_GUEST_DECLARE(vel_PSObject_CopySettings);
KILN_GUEST_DECLARE(vel_PSObject_SetIslandIndex);
KILN_GUEST_DECLARE(vel_PSObject_AddFlags);
KILN_GUEST_DECLARE(vel_PSObject_RemoveFlags);
KILN_GUEST_DECLARE(vel_PSObject_SetInWorld);
KILN_GUEST_DECLARE(vel_PSEnvPrimitiveCache_Update);
