// The rigid body's own operations: parameters, mass and inertia, step forces
// and velocity integration, transform integration and the rest test, and
// impulses. Guest entry points, called by guest address or through the
// body's class tables.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/bodies/body.h"

KILN_GUEST_DECLARE(vel_PSBody_SetPhysicParams);
KILN_GUEST_DECLARE(vel_PSBody_SetMass);
KILN_GUEST_DECLARE(vel_PSBody_InitMassProperties);
KILN_GUEST_DECLARE(vel_PSBody_SetMassValue);
KILN_GUEST_DECLARE(vel_PSBody_ComputeInertia);
KILN_GUEST_DECLARE(vel_PSBody_SetCenterOfMass);
KILN_GUEST_DECLARE(vel_PSBody_UpdateWorldInertia);
KILN_GUEST_DECLARE(vel_PSBody_ApplyStepForces);
KILN_GUEST_DECLARE(vel_PSBody_IntegrateVelocities);
KILN_GUEST_DECLARE(vel_PSBody_ClearForceAccumulators);
KILN_GUEST_DECLARE(vel_PSBody_IntegrateStep);
KILN_GUEST_DECLARE(vel_PSBody_IntegrateTransform);
KILN_GUEST_DECLARE(vel_PSBody_QuaternionToMatrix);
KILN_GUEST_DECLARE(vel_PSBody_TestRest);
KILN_GUEST_DECLARE(vel_PSBody_ApplyImpulseAtPoint);

namespace vel::physics::body {

// Neighbours reached by guest address until their subsystems are built.
inline constexpr uint32_t kUpdateStaticFlag = 0x820D6A18u;  // vel_PSObject_UpdateStaticFlag (body)

// Body class-table slots the mass operations call.
inline constexpr uint32_t kSlotRebuildTransform = 9;
inline constexpr uint32_t kSlotGetCenterOfMass = 12;   // (body, world centre out, local centre out)
inline constexpr uint32_t kSlotComputeInertiaTensor = 13;

// True when the owner (a game object) drives the body: the owner is set and
// its word +228 is non-zero.
bool OwnerDrives(uint8_t* base, const PSBody* b);

// The 3x3 matrix m (nine floats, row-major) applied to the column vector v:
// component r is ((m[r][0] v0 + m[r][1] v1) + m[r][2] v2), each step rounded.
void MulColumn(const vel::be<float> (&m)[9], const float (&v)[3], float (&out)[3]);

}  // namespace vel::physics::body
