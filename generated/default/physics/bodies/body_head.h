// Construction and destruction of the rigid body's layers, its
// construction, copy and destruction, and the class tables they store.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/bodies/body.h"

namespace vel::physics::body {

// Class tables of the three layers and of the body's PSObject sub-object.
inline constexpr uint32_t kBaseClass = 0x8206A4ACu;
inline constexpr uint32_t kHeadClass = 0x8206A4B8u;
inline constexpr uint32_t kBodyClass = 0x8206A4F4u;
inline constexpr uint32_t kBodyObjectClass = 0x8206A530u;

inline constexpr uint32_t kPhysicsWorld = 0x824A11B8u;
inline constexpr uint32_t kWorldConstraints = kPhysicsWorld + 232;  // BUArray of constraint pointers
// Constraint record words: the two bodies.
inline constexpr uint32_t kConstraintBodyA = 12, kConstraintBodyB = 16;
// vel_PhysicsWorld_RemoveConstraint (world, constraint), of the logic API's physics family.
inline constexpr uint32_t kRemoveConstraint = 0x820D6838u;
// vel_PSObjectDesc_CopyFrom (source set, destination set, source owner, destination owner).
inline constexpr uint32_t kCopyPrimitives = 0x821D2810u;

}  // namespace vel::physics::body

KILN_GUEST_DECLARE(vel_PSBodyBase_Construct);
KILN_GUEST_DECLARE(vel_PSBodyBase_Delete);
KILN_GUEST_DECLARE(vel_PSBodyBase_SetActivationState);
KILN_GUEST_DECLARE(vel_PSBody_ConstructHead);
KILN_GUEST_DECLARE(vel_PSBody_DestroyHead);
KILN_GUEST_DECLARE(vel_PSBody_DeleteHead);
KILN_GUEST_DECLARE(vel_PSBody_Construct);
KILN_GUEST_DECLARE(vel_PSBody_CopyTo);
KILN_GUEST_DECLARE(vel_PSBody_CopyToObject);
KILN_GUEST_DECLARE(vel_PSBody_Destroy);
