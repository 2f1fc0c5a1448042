// The contact records of the engine's physics: contact points (pooled,
// 116 bytes), contact manifolds (pooled, 44 bytes, at most four points) and
// the contact manager that lists every manifold of the world.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

struct PSContactPoint {
  vel::be<float> localA[3];   // +0: the point on body A, in A's frame
  vel::be<float> localB[3];   // +12: the point on body B, in B's frame
  vel::be<float> worldA[3];   // +24
  vel::be<float> worldB[3];   // +36
  vel::be<float> normal[3];   // +48: unit, from B's surface towards A
  vel::be<float> separation;  // +60: negative while the bodies overlap
  vel::be<float> friction;    // +64
  vel::be<float> restitution;  // +68
  // +72: carried from step to step (0 for a new point, kept when a new
  // contact matches): the solver's normal impulse of the previous step.
  vel::be<float> normalImpulse;
  vel::be<uint32_t> age;  // +76: 0 for a new point, +1 at every refresh
  // +80..+103: the environment words (environment contacts); the solver's
  // two tangents for body pairs.
  vel::be<float> tangent1[3];
  vel::be<float> tangent2[3];
  vel::be<uint16_t> primitiveA;  // +104: 0xFFFF when none
  vel::be<uint16_t> primitiveB;  // +106
  vel::be<uint32_t> envInstance;  // +108: the environment value (0 for body pairs)
  vel::be<uint32_t> envPrimitive;  // +112: the environment primitive record hit, or 0
};
static_assert(sizeof(PSContactPoint) == 116);
static_assert(offsetof(PSContactPoint, separation) == 60);
static_assert(offsetof(PSContactPoint, normalImpulse) == 72);
static_assert(offsetof(PSContactPoint, age) == 76);
static_assert(offsetof(PSContactPoint, tangent1) == 80);
static_assert(offsetof(PSContactPoint, primitiveA) == 104);
static_assert(offsetof(PSContactPoint, envInstance) == 108);
static_assert(offsetof(PSContactPoint, envPrimitive) == 112);

struct PSContactManifold {
  vel::be<uint32_t> table;  // +0: slot 0 is the deleting destructor (flags; bit 0 frees)
  vel::be<uint32_t> bodyA;  // +4
  vel::be<uint32_t> bodyB;  // +8
  vel::be<uint32_t> next;   // +12: the next manifold of the manager's list
  vel::be<uint32_t> count;  // +16: points in use, 0 to 4
  // +20: the pair's distance scale: largest kept separation, matching radius
  // of insertion and drift limit of refresh (the contact margin).
  vel::be<float> threshold;
  vel::be<float> pairParameter;  // +24: the smaller pair parameter (the contact distance)
  vel::be<uint32_t> points[4];   // +28
};
static_assert(sizeof(PSContactManifold) == 44);
static_assert(offsetof(PSContactManifold, threshold) == 20);
static_assert(offsetof(PSContactManifold, points) == 28);

// The contact manager (the world's contact lock object).
struct PSContactMgr {
  BURecursiveLock lock;  // spin count 4000
  vel::be<uint32_t> first;  // +20: head of the list of all manifolds
  vel::be<int32_t> count;   // +24
};
static_assert(sizeof(PSContactMgr) == 28);
static_assert(offsetof(PSContactMgr, first) == 20);

namespace vel::physics {
inline constexpr uint32_t kMaxContactPoints = 4;
inline constexpr uint32_t kManifoldClass = 0x82069E9Cu;
// The manifold's deleting destructor (the physics objects' code).
inline constexpr uint32_t kManifoldDestroy = 0x821D4798u;
// The world's contact manager pointer (the world record's +344).
inline constexpr uint32_t kWorldContactMgr = 0x824A1310u;
// Fields of records of other subsystems that the contact code reads.
inline constexpr uint32_t kBodyPrimitives = 168;      // PSBody: the PSColPrim array (236 bytes each)
inline constexpr uint32_t kBodyPrimitiveCount = 180;  // PSBody: its count
inline constexpr uint32_t kPrimitiveStride = 236;
inline constexpr uint32_t kPrimitiveFlags = 4;        // PSColPrim: flags word
inline constexpr uint32_t kPrimitiveReportOwn = 0x10;
inline constexpr uint32_t kPrimitiveReportOther = 0x20;
inline constexpr uint32_t kObjectLogicInstance = 20;  // GOGameObj
inline constexpr uint32_t kObjectHandle = 28;
inline constexpr uint32_t kObjectParent = 228;
inline constexpr uint32_t kObjectFlags = 12;          // GOGameObj: flags word
inline constexpr uint32_t kObjectPhysics = 24;        // GOGameObj: its main physics body
inline constexpr uint32_t kBodyPartIndex = 812;       // bone body: u16 part index in its compound
inline constexpr uint32_t kBodyBoneFlags = 814;       // bone body: u16 second flags word
inline constexpr uint32_t kBodyModeCompoundPart = 1;  // PSBody bodyMode of a compound's bone body
inline constexpr uint32_t kMaterialFriction = 12;     // PSColMaterial
inline constexpr uint32_t kMaterialRestitutionWeight = 16;
inline constexpr uint32_t kMaterialRestitution = 20;
inline constexpr uint32_t kCollisionEvent = 7;

// The flags word of a body's primitive by its index in a contact point; 0
// (no flags) when the index is not below the body's primitive count (0xFFFF
// marks a side without primitive).
inline uint32_t PrimitiveFlagsOf(uint8_t* base, uint32_t body, uint16_t index) {
  if (index >= vel::base::Load32(base, body + kBodyPrimitiveCount)) return 0;
  uint32_t primitives = vel::base::Load32(base, body + kBodyPrimitives);
  return vel::base::Load32(base, primitives + kPrimitiveStride * index + kPrimitiveFlags);
}
}  // namespace vel::physics

// Engine event 7's record, read by the game-logic module.
struct PSCollisionEvent {
  vel::be<float> normal[3];     // from the other body towards the receiver
  vel::be<uint32_t> otherHandle;  // the other owner's engine handle (-1 when it has no owner)
  vel::be<uint32_t> ownPart;
  vel::be<uint32_t> otherPart;
  uint8_t own;  // 1: the receiver's primitive asked for it (0x10), 0: the other's (0x20)
  uint8_t unset19[3];
  vel::be<float> point[3];  // on the other body's surface, world space
};
static_assert(sizeof(PSCollisionEvent) == 40);
static_assert(offsetof(PSCollisionEvent, own) == 0x18);
static_assert(offsetof(PSCollisionEvent, point) == 0x1C);

KILN_GUEST_DECLARE(vel_PSContactMgr_Init);                       // (manager) -> manager
KILN_GUEST_DECLARE(vel_PSContactMgr_DestroyManifold);            // (manager, manifold)
KILN_GUEST_DECLARE(vel_PSContactMgr_DestroyManifoldUnlocked);    // (manager, manifold)
KILN_GUEST_DECLARE(vel_PSContactManifold_Release);               // (manifold)
KILN_GUEST_DECLARE(vel_PSContactManifold_Create);                // (manager, body A, body B) -> manifold
KILN_GUEST_DECLARE(vel_PSContactManifold_Destruct);              // (manifold)
KILN_GUEST_DECLARE(vel_PSContactManifold_RemovePoint);           // (manifold, index)
KILN_GUEST_DECLARE(vel_PSContactManifold_RemovePointsOfPrimitive);  // (manifold, primitive)
KILN_GUEST_DECLARE(vel_PSContactPoint_Create);                   // () -> point
KILN_GUEST_DECLARE(vel_PSContactManifold_TrackMinSeparation);    // (manifold)
KILN_GUEST_DECLARE(vel_PSContactManifold_ShareMinSeparation);    // (manifold)
KILN_GUEST_DECLARE(vel_PSContactManifold_FindMostOpposedPoint);  // (manifold, direction) -> slot, f1 dot
KILN_GUEST_DECLARE(vel_PSContactManifold_AddPoint);        // (manifold, normal, point, f1 sep, swapped, A, B) -> 0/1
KILN_GUEST_DECLARE(vel_PSContactManifold_ReportContact);   // (manifold, normal, point, f1 sep, swapped, A, B)
KILN_GUEST_DECLARE(vel_PSContactManifold_Refresh);         // (manifold)
KILN_GUEST_DECLARE(vel_PSContactManifold_FindPoint);       // (manifold, image) -> slot or -1
KILN_GUEST_DECLARE(vel_PSContactManifold_ChooseReplacedPoint);  // (manifold, image) -> slot or -1
KILN_GUEST_DECLARE(vel_PSContactManifold_CombineFriction);     // (manifold, material or 0) -> f1
KILN_GUEST_DECLARE(vel_PSContactManifold_CombineRestitution);  // (manifold, material or 0) -> f1
KILN_GUEST_DECLARE(vel_PSContactManifold_PostEvents);  // (manifold, point image)
KILN_GUEST_DECLARE(vel_PSContactManifold_PostEvent);   // (manifold, point image, side, own)
KILN_GUEST_DECLARE(vel_PSContactManifold_AcquirePoint);  // (manifold, local point, normal, f1 separation) -> point or 0
