// The collision shapes' records: the base every shape type starts with, the
// sphere, capsule and box records as far as the routines built here read
// them, and the primitive-pair record that Collide receives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct PSShape {
  vel::be<uint32_t> table;  // +0x00: the shape type's table of operations
  vel::be<uint32_t> type;   // +0x04: PSShapeType
  vel::be<float> world[16];  // +0x08: rows 0-2 the axes, row 3 (+0x38) the position
  vel::be<float> boundingRadius;  // +0x48
  vel::be<float> innerRadius;     // +0x4C
};
static_assert(sizeof(PSShape) == 0x50);
static_assert(offsetof(PSShape, world) == 0x08);
static_assert(offsetof(PSShape, boundingRadius) == 0x48);

struct PSSphereShape {
  PSShape base;
  vel::be<uint32_t> userWord;  // +0x50: 0 from the constructor on
};
static_assert(sizeof(PSSphereShape) == 84);

struct PSCapsuleShape {
  PSShape base;
  vel::be<float> radius;      // +0x50
  vel::be<float> halfLength;  // +0x54
  vel::be<float> halfAxis[3];  // +0x58: half the segment, world space
  vel::be<float> baseRadius;      // +0x64
  vel::be<float> baseHalfLength;  // +0x68
  uint8_t unknown6C[8];
};
static_assert(sizeof(PSCapsuleShape) == 116);
static_assert(offsetof(PSCapsuleShape, halfAxis) == 0x58);
static_assert(offsetof(PSCapsuleShape, baseHalfLength) == 0x68);

struct PSBoxShape {
  PSShape base;
  vel::be<uint32_t> word50;  // +0x50
  uint8_t unknown54[4];
  vel::be<float> inverse[16];       // +0x58: inverse of the world matrix
  vel::be<float> halfExtents[3];    // +0x98: current (scale folded in)
  vel::be<float> baseHalfExtents[3];  // +0xA4: from construction
};
static_assert(sizeof(PSBoxShape) == 176);
static_assert(offsetof(PSBoxShape, inverse) == 0x58);
static_assert(offsetof(PSBoxShape, halfExtents) == 0x98);

struct PSPlaneShape {
  PSShape base;
  vel::be<float> normal[3];  // +0x50: world row 1, normalised
  vel::be<float> distance;   // +0x5C: d of n . x + d = 0
  vel::be<uint32_t> spare;   // +0x60
};
static_assert(sizeof(PSPlaneShape) == 100);
static_assert(offsetof(PSPlaneShape, distance) == 0x5C);

// A convex hull's geometry inside its physics object's package data, shared
// by every copy of the shape.
struct PSConvexHullData {
  vel::be<uint16_t> pointCount;  // +0: V
  vel::be<uint16_t> faceCount;   // +2: records of the third array, the bound of face walks
  vel::be<uint16_t> edgeCount;   // +4: records of the fourth array
  vel::be<uint16_t> tripleCount;  // +6: T
  vel::be<uint16_t> startFaces[6];  // +8: entry 2a + 1 along +axis a, entry 2a along -axis a
  vel::be<float> boxCentre[3];       // +20: shape space
  vel::be<float> boxHalfExtents[3];  // +32
  vel::be<float> radius;             // +44
  uint8_t unknown48[4];
  vel::be<uint32_t> points;        // +52: V points of 12 bytes
  vel::be<uint32_t> supportPoints;  // +56: V points the support scans
  vel::be<uint32_t> faces;          // +60: 20-byte records
  vel::be<uint32_t> edges;          // +64: 20-byte records
  vel::be<uint32_t> triples;        // +68: u16 index triples
};
static_assert(sizeof(PSConvexHullData) == 72);
static_assert(offsetof(PSConvexHullData, boxCentre) == 20);
static_assert(offsetof(PSConvexHullData, startFaces) == 8);
static_assert(offsetof(PSConvexHullData, supportPoints) == 56);

// A face of a hull's polyhedron (20 bytes).
struct PSHullFace {
  vel::be<float> normal[3];  // unit, outward
  vel::be<float> offset;
  vel::be<int16_t> edgeCount;
  vel::be<int16_t> firstEdge;  // its edge records are consecutive
};
static_assert(offsetof(PSHullFace, edgeCount) == 16);
static_assert(offsetof(PSHullFace, firstEdge) == 18);
static_assert(sizeof(PSHullFace) == 20);

// An edge record of a face (20 bytes): the side plane through the edge,
// pointing out of the face; record k runs from its start vertex to the start
// vertex of record k + 1 (the last back to the first).
struct PSHullEdge {
  vel::be<float> normal[3];
  vel::be<float> offset;
  vel::be<int16_t> startVertex;
  vel::be<int16_t> neighbourFace;
};
static_assert(offsetof(PSHullEdge, startVertex) == 16);
static_assert(offsetof(PSHullEdge, neighbourFace) == 18);
static_assert(sizeof(PSHullEdge) == 20);

struct PSConvexHullShape {
  PSShape base;
  vel::be<uint32_t> data;  // +0x50: the shared PSConvexHullData
  uint8_t unknown54[12];
  vel::be<float> inverse[16];  // +0x60
  vel::be<float> spare;        // +0xA0
  vel::be<uint32_t> arrayBytes;  // +0xA4
};
static_assert(sizeof(PSConvexHullShape) == 168);
static_assert(offsetof(PSConvexHullShape, inverse) == 0x60);
static_assert(offsetof(PSConvexHullShape, arrayBytes) == 0xA4);

// Built per primitive pair by the caller of Collide (alias PSContactOutput).
struct PSShapePairRecord {
  uint8_t swapped;  // +0: set by a dispatcher that passes the shapes in the other order
  uint8_t pad1[3];
  vel::be<uint32_t> manifold;  // +4
  vel::be<uint32_t> indexA;    // +8: primitive of the shape whose Collide was called
  vel::be<uint32_t> indexB;    // +12
  uint8_t respond;             // +16: 1 adds the contacts, 0 only reports them
  uint8_t pad17[3];
};
static_assert(sizeof(PSShapePairRecord) == 20);
static_assert(offsetof(PSShapePairRecord, respond) == 16);

namespace vel::physics {
// Shape type numbers.
inline constexpr uint32_t kShapeSphere = 0, kShapeCapsule = 1, kShapeBox = 2, kShapeHull = 3, kShapePlane = 5;
// Class tables of the shape types.
inline constexpr uint32_t kSphereClass = 0x820681A4u;
inline constexpr uint32_t kCapsuleClass = 0x82069F04u;
inline constexpr uint32_t kShapeBaseClass = 0x8206A290u;
inline constexpr uint32_t kBoxClass = 0x82069ED0u;
inline constexpr uint32_t kPlaneClass = 0x82069EA0u;
inline constexpr uint32_t kHullClass = 0x82069F38u;
// The hull's constructor and deleting destructor (the physics objects' code).
inline constexpr uint32_t kHullConstruct = 0x821D4A88u;
inline constexpr uint32_t kHullDestroy = 0x821D4A40u;
// The plane's constructor and deleting destructor (the physics objects' code).
inline constexpr uint32_t kPlaneConstruct = 0x821D4980u;
inline constexpr uint32_t kPlaneDestroy = 0x821D4938u;
// The plane's table ends before the Support place (the box's table follows).
inline constexpr uint32_t kPlaneSlots = 12;
// The box's extents constructor and deleting destructor (the physics objects' code).
inline constexpr uint32_t kBoxConstruct = 0x821D4B08u;
inline constexpr uint32_t kBoxDestroy = 0x821D4BD8u;
// Band of the nearest-point query (PSEnvNearestQuery): faces whose normal's
// y lies strictly inside it are skipped.
inline constexpr uint32_t kNearestBandLow = 132, kNearestBandHigh = 136;
// The capsule's constructor and deleting destructor (the physics objects' code).
inline constexpr uint32_t kCapsuleConstruct = 0x821D4C68u;
inline constexpr uint32_t kCapsuleDestroy = 0x821D4C20u;
// Places of the shape table (slot numbers, 4 bytes each).
inline constexpr uint32_t kSlotDestroy = 0, kSlotWorldBounds = 1, kSlotLocalBounds = 2, kSlotSetTransform = 3,
                          kSlotTranslate = 4, kSlotCollide = 5, kSlotCollideTriangle = 6, kSlotSweepSphere = 7,
                          kSlotCollideSphere = 8, kSlotNearestPoint = 9, kSlotClone = 10, kSlotMargin = 11,
                          kSlotSupport = 12, kSlotConvexMatrix = 13, kShapeSlots = 14;
// Only the sphere's table reaches GetConvexMatrix: the other types' tables
// end before it (the capsule's table directly follows the box's).
inline constexpr uint32_t kSolidShapeSlots = 13;
}  // namespace vel::physics

KILN_GUEST_DECLARE(vel_PSTransform_Construct);          // (sphere memory)
KILN_GUEST_DECLARE(vel_PSShapeSphere_Translate);        // (sphere, vector)
KILN_GUEST_DECLARE(vel_PSShapeSphere_Destroy);          // (sphere, flags)
KILN_GUEST_DECLARE(vel_PSSphereShape_Clone);            // (shape, ignored, memory or 0) -> copy or 0
KILN_GUEST_DECLARE(vel_PSSphereShape_SetTransform);     // (shape, bone, owner or 0, local, fold)
KILN_GUEST_DECLARE(vel_PSSphereShape_GetWorldBounds);   // (shape, matrix, out min, out max)
KILN_GUEST_DECLARE(vel_PSSphereShape_GetLocalBounds);   // (shape, out six f32)
KILN_GUEST_DECLARE(vel_PSSphereShape_GetMargin);        // (shape) -> f1
KILN_GUEST_DECLARE(vel_PSSphereShape_Support);          // (out point, shape, direction)
KILN_GUEST_DECLARE(vel_PSSphereShape_GetConvexMatrix);  // (shape) -> matrix
KILN_GUEST_DECLARE(vel_PSSphereShape_CollideTriangle);  // (shape, entry, ignored, output, f1 margin) -> u32
KILN_GUEST_DECLARE(vel_PSSphereShape_CollideSphere);    // (shape, query sphere, contact or 0) -> u32
KILN_GUEST_DECLARE(vel_PSSphereShape_SweepSphere);      // (shape, sweep, hit, fraction) -> u32
KILN_GUEST_DECLARE(vel_PSSphereShape_QueryNormal);      // (A, B, fallback, out)
KILN_GUEST_DECLARE(vel_PSSphereShape_SectorDistance);   // (shape, sector, best, out point) -> u32
KILN_GUEST_DECLARE(vel_PSSphereShape_ComputeInertia);   // (shape, out 3x3, ignored, offset, f1 mass)
KILN_GUEST_DECLARE(vel_PSSphereShape_Collide);          // (sphere, other, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSSphereShape_CollideSphereShape);  // (sphere A, sphere B, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSSphereShape_CollideCapsule);   // (sphere, capsule, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSSphereShape_CollideBox);       // (sphere, box, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSBoxShape_ClosestPoint);        // (point, box, out point)
KILN_GUEST_DECLARE(vel_PSCapsuleShape_Clone);            // (shape, ignored, memory or 0) -> copy or 0
KILN_GUEST_DECLARE(vel_PSCapsuleShape_SetTransform);     // (shape, bone, owner or 0, local, fold)
KILN_GUEST_DECLARE(vel_PSCapsuleShape_GetWorldBounds);   // (shape, matrix, out min, out max)
KILN_GUEST_DECLARE(vel_PSCapsuleShape_GetLocalBounds);   // (shape, out six f32)
KILN_GUEST_DECLARE(vel_PSCapsuleShape_GetMargin);        // (shape) -> f1
KILN_GUEST_DECLARE(vel_PSCapsuleShape_Translate);        // (shape, vector)
KILN_GUEST_DECLARE(vel_PSCapsuleShape_NearestPoint);     // (shape, query, best, out) -> 0
KILN_GUEST_DECLARE(vel_PSCapsuleShape_Support);          // (out point, shape, direction)
KILN_GUEST_DECLARE(vel_PSCapsuleShape_CollideSphere);   // (shape, query sphere, contact or 0) -> u32
KILN_GUEST_DECLARE(vel_PSCapsuleShape_SweepSphere);     // (shape, sweep, hit, fraction) -> u32
KILN_GUEST_DECLARE(vel_PSCapsuleShape_CollideTriangle);  // (shape, entry, ignored, output, f1 margin) -> u32
KILN_GUEST_DECLARE(vel_PSCapsuleShape_ComputeInertia);   // (shape, out 3x3, ignored, offset, f1 mass)
KILN_GUEST_DECLARE(vel_PSCapsuleShape_Collide);          // (capsule, other, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSCapsuleShape_CollideCapsule);   // (capsule A, capsule B, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSBoxShape_Clone);            // (shape, ignored, memory or 0) -> copy or 0
KILN_GUEST_DECLARE(vel_PSBoxShape_Translate);        // (shape, vector)
KILN_GUEST_DECLARE(vel_PSBoxShape_SetTransform);     // (shape, bone, owner or 0, local, fold)
KILN_GUEST_DECLARE(vel_PSBoxShape_GetWorldBounds);   // (shape, matrix, out min, out max)
KILN_GUEST_DECLARE(vel_PSBoxShape_GetLocalBounds);   // (shape, out six f32)
KILN_GUEST_DECLARE(vel_PSBoxShape_GetMargin);        // (shape) -> f1
KILN_GUEST_DECLARE(vel_PSBoxShape_Support);          // (out point, shape, direction)
KILN_GUEST_DECLARE(vel_PSBoxShape_ComputeInertia);   // (shape, out 3x3, ignored, offset, f1 mass)
KILN_GUEST_DECLARE(vel_PSBoxShape_QueryFaces);       // (shape, query, best, out point) -> u8
KILN_GUEST_DECLARE(vel_PSPlaneShape_SetTransform);     // (shape, bone, owner or 0, local, fold)
KILN_GUEST_DECLARE(vel_PSPlaneShape_GetWorldBounds);   // (shape, matrix, out min, out max)
KILN_GUEST_DECLARE(vel_PSPlaneShape_GetLocalBounds);   // (shape, out six f32)
KILN_GUEST_DECLARE(vel_PSPlaneShape_Clone);            // (shape, ignored, memory or 0) -> copy or 0
KILN_GUEST_DECLARE(vel_PSPlaneShape_GetConvexMatrix);  // (shape) -> matrix
KILN_GUEST_DECLARE(vel_PSPlaneShape_Translate);        // (shape, vector): nothing
KILN_GUEST_DECLARE(vel_PSPlaneShape_AnswerZero);       // (shape, ...) -> 0 and f1 0
KILN_GUEST_DECLARE(vel_PSObject_UpdateStaticFlag);      // (rigid body)
KILN_GUEST_DECLARE(vel_PhysicsWorld_AddConstraint);     // (world, constraint, connect)
KILN_GUEST_DECLARE(vel_PhysicsWorld_RemoveConstraint);  // (world, constraint)
KILN_GUEST_DECLARE(vel_PSWind_SetParams);               // (wind, nine floats by value in r4..r8)
KILN_GUEST_DECLARE(vel_PSPointBoxDist_Compute);  // (point, box, out kx, out ky, out kz) -> f1 squared distance
KILN_GUEST_DECLARE(vel_PSLineBoxDist_Compute);  // (P0, P1, box, out t, out kx, out ky, out kz) -> f1 squared distance
KILN_GUEST_DECLARE(vel_PSCapsuleShape_CollideBox);  // (capsule, box, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSBoxShape_Collide);  // (box, other, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSBoxShape_CollideBox);  // (box A, box B, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSBoxShape_ClipIncidentFace);  // (half sizes, 4 points, out 8 points) -> count
KILN_GUEST_DECLARE(vel_PSBoxShape_SelectContacts);  // (n, points, m, first index, out m indices)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_Clone);           // (shape, ignored, memory or 0) -> copy or 0
KILN_GUEST_DECLARE(vel_PSConvexHullShape_Translate);       // (shape, vector)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_SetTransform);    // (shape, bone, owner or 0, local, orthonormalise)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_GetWorldBounds);  // (shape, matrix, out min, out max)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_GetLocalBounds);  // (shape, out six f32)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_GetMargin);       // (shape) -> f1
KILN_GUEST_DECLARE(vel_PSConvexHullShape_Support);         // (out point, shape, direction)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_SupportWithMargin);  // (out point, shape, direction, f1 radius)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_NearestPoint);    // (shape, query, best, out) -> 0
KILN_GUEST_DECLARE(vel_PSConvexHullShape_ComputeInertia);  // (shape, out 3x3, ignored, offset, f1 mass)
KILN_GUEST_DECLARE(vel_PSConvexHullShape_Collide);         // (hull, other, pair record) -> u32
KILN_GUEST_DECLARE(vel_PSConvexHullShape_CollideConvex);  // (hull, shape B, matrix of B, pair record) -> u32
