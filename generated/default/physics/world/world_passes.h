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

inline constexpr uint32_t kSpringRate = 408;     // bit 0x1: simulated once per frame
// The global spring-system handle list (a BUArray) and the handle table.
inline constexpr uint32_t kSpringHandleList = 0x8249C978u;
inline constexpr uint32_t kSpringHandleTable = 0x825512ACu;

// Game-object words the preparation reads.
inline constexpr uint32_t kOwnerBody = 24;              // its rigid body
inline constexpr uint32_t kOwnerPhysicsObject = 236;    // its physics object
inline constexpr uint32_t kOwnerType = 280;             // 258 = 3D object
inline constexpr uint32_t kType3dObject = 258;
inline constexpr uint32_t kOwnerIdleThresholds = 296;   // record with two f32 at +12, +16, or 0
inline constexpr uint32_t kOwnerChain = 340;            // record -> +72 record -> count +92

// Game-object and world services reached by guest address.
inline constexpr uint32_t kCurrentLogicInstance = 0x820DDBB0u;  // () -> instance (its +4: game object) or 0
inline constexpr uint32_t kHandleResolve = 0x820F3130u;  // (handle, 0, 0, type) -> object or 0
inline constexpr uint32_t kAnyType = 264;
inline constexpr uint32_t kRemoveObject = 0x821D9C98u;   // vel_PhysicsWorld_RemoveObject (world, object)
inline constexpr uint32_t kClearDependencies = 0x821DD538u;  // vel_PSObject_ClearDependencies (object)

// Compounds and the broad phase (physics queries).
inline constexpr uint32_t kCompoundCollideEnvironment = 0x821DE510u;  // (compound)
inline constexpr uint32_t kCompoundUpdateSubBodies = 0x821DE818u;     // (compound)
inline constexpr uint32_t kQuantizePoint = 0x821E2650u;  // (broad phase, out 3 x u32, point, corner byte)
inline constexpr uint32_t kUpdateProxy = 0x821E24F8u;    // (broad phase, proxy, min, max)

// Empties a spring system's 92-byte record array by the trim-and-empty rule
// of the list clears (resizing through kSetCapacity92).
void EmptySpringRecords(PPCContext& ctx, uint8_t* base, uint32_t springSystem);

}  // namespace vel::physics::world

KILN_GUEST_DECLARE(vel_PhysicsWorld_IntegrateObjects);
KILN_GUEST_DECLARE(vel_PhysicsWorld_UpdateBounds);
KILN_GUEST_DECLARE(vel_PhysicsWorld_PrepareStep);
KILN_GUEST_DECLARE(vel_PhysicsWorld_PrepareObjectStep);
KILN_GUEST_DECLARE(vel_PhysicsWorld_ReleaseStepScratch);
