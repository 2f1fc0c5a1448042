// The collision environment a package carries for its level: the environment
// record, its octree nodes, triangles, collision materials, placed shapes and
// boxes, and the query records of the environment gathers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "physics/pair_collision/collision_triangle.h"
#include "vel/be.h"

struct PSCollisionEnv {
  vel::be<uint32_t> next;                // +0: link of the world's environment list
  vel::be<uint32_t> triangleBlocks;      // +4: table of pointers to blocks of 1024 triangles
  vel::be<uint32_t> triangleBlockCount;  // +8
  vel::be<uint32_t> triangleCount;       // +12
  vel::be<uint32_t> materials;           // +16: PSColMaterial table
  vel::be<uint32_t> materialCount;       // +20
  // The material name map (BUCrcMap): sorted {crc, index} pairs.
  vel::be<uint32_t> nameMapEntries;  // +24
  vel::be<uint16_t> nameMapCount;    // +28
  vel::be<uint16_t> nameMapCount2;   // +30
  vel::be<uint32_t> nameMapFlags;    // +32: bit 0 = the map owns its entries
  vel::be<uint32_t> octree;          // +36: the tree block; the root lies at its start
  vel::be<uint32_t> shapeBlock;      // +40
  vel::be<uint32_t> shapeInstances;  // +44: first PSEnvShapeInstance
  vel::be<uint32_t> shapeInstanceCount;  // +48
  vel::be<uint32_t> headerCount;     // +52: header word +0x24, as stored
  vel::be<uint32_t> boxes;           // +56: first PSEnvBox
  vel::be<uint32_t> clearedWord;     // +60
  vel::be<uint32_t> environmentId;   // +64: (package slot << 16) | index in the package
  BURecursiveLock lock;              // +68: guards the query stamp and the triangles' stamps
  vel::be<uint32_t> queryStamp;      // +88
  vel::be<uint32_t> worldLeaf;       // +92
};
static_assert(offsetof(PSCollisionEnv, materials) == 0x10);
static_assert(offsetof(PSCollisionEnv, materialCount) == 20);
static_assert(offsetof(PSCollisionEnv, nameMapEntries) == 24);
static_assert(offsetof(PSCollisionEnv, nameMapFlags) == 32);
static_assert(offsetof(PSCollisionEnv, octree) == 36);
static_assert(offsetof(PSCollisionEnv, boxes) == 56);
static_assert(offsetof(PSCollisionEnv, environmentId) == 0x40);
static_assert(offsetof(PSCollisionEnv, lock) == 0x44);
static_assert(offsetof(PSCollisionEnv, queryStamp) == 88);
static_assert(offsetof(PSCollisionEnv, worldLeaf) == 92);
static_assert(sizeof(PSCollisionEnv) == 96);

// Every node begins with this header.
struct PSEnvOctreeNode {
  vel::be<uint32_t> flags;  // bit 8 = leaf; inner: bit i = child i present
  vel::be<float> centre[3];
  vel::be<float> half[3];
};
static_assert(sizeof(PSEnvOctreeNode) == 28);

struct PSEnvOctreeInner {
  PSEnvOctreeNode node;
  vel::be<uint32_t> child[8];  // +0x1C: address (stored: offset from the tree section's start)
};
static_assert(offsetof(PSEnvOctreeInner, child) == 0x1C);
static_assert(sizeof(PSEnvOctreeInner) == 60);

struct PSEnvOctreeLeaf {
  PSEnvOctreeNode node;
  vel::be<uint32_t> triangleCount;       // +0x1C
  vel::be<uint32_t> boxCount;            // +0x20
  vel::be<uint32_t> shapeInstanceCount;  // +0x24
  vel::be<uint32_t> triangleList;        // +0x28: triangle addresses
  vel::be<uint32_t> boxList;             // +0x2C: box addresses
  vel::be<uint32_t> shapeInstanceList;   // +0x30: shape instance addresses
};
static_assert(offsetof(PSEnvOctreeLeaf, triangleCount) == 0x1C);
static_assert(offsetof(PSEnvOctreeLeaf, shapeInstanceList) == 0x30);
static_assert(sizeof(PSEnvOctreeLeaf) == 52);

// The old stored leaf: header, count, then the references inline (32 + 4n).
struct PSEnvOldLeaf {
  PSEnvOctreeNode node;
  vel::be<uint32_t> triangleCount;  // +0x1C
};
static_assert(sizeof(PSEnvOldLeaf) == 32);

struct PSColMaterial {
  vel::be<uint16_t> word0;           // +0: not read
  vel::be<uint16_t> identifier;      // +2: the script API's material parameter
  vel::be<uint32_t> flags;           // +4: bit 16 disabled, bit 28 changed since the last step
  vel::be<uint32_t> collisionFlags;  // +8: collision category bits
  vel::be<float> friction;           // +12
  vel::be<float> restitutionWeight;  // +16
  vel::be<float> restitution;        // +20
  vel::be<uint32_t> owner;           // +24: the environment
};
static_assert(offsetof(PSColMaterial, identifier) == 2);
static_assert(offsetof(PSColMaterial, collisionFlags) == 8);
static_assert(offsetof(PSColMaterial, friction) == 12);
static_assert(offsetof(PSColMaterial, restitution) == 20);
static_assert(offsetof(PSColMaterial, owner) == 24);
static_assert(sizeof(PSColMaterial) == 28);

struct PSEnvTriangle {
  vel::be<uint32_t> material;  // +0: PSColMaterial address (stored: index)
  vel::physics::PSCollisionTriangle tri;  // +4: plane, vertices, edge planes, flags word
};
static_assert(offsetof(PSEnvTriangle, tri) == 4);
static_assert(offsetof(PSEnvTriangle, tri.vertex) == 0x14);
static_assert(offsetof(PSEnvTriangle, tri.edgePlane) == 0x38);
static_assert(offsetof(PSEnvTriangle, tri.flags) == 0x68);
static_assert(sizeof(PSEnvTriangle) == 108);

struct PSEnvShapeInstance {
  vel::be<uint32_t> classWord;  // +0
  vel::be<uint32_t> shape;      // +4: object in the shape block (stored: shape index)
  vel::be<uint32_t> material;   // +8: PSColMaterial address (stored: index)
};
static_assert(sizeof(PSEnvShapeInstance) == 12);

struct PSEnvBox {
  vel::be<uint32_t> classWord;   // +0
  vel::be<float> boxMin[3];      // +4: world-aligned box
  vel::be<float> boxMax[3];      // +0x10
  vel::be<float> world[16];      // +0x1C: world matrix of the placed shape
  vel::be<uint32_t> shapeInstance;  // +0x5C: address (stored: shape instance index)
};
static_assert(offsetof(PSEnvBox, world) == 0x1C);
static_assert(offsetof(PSEnvBox, shapeInstance) == 0x5C);
static_assert(sizeof(PSEnvBox) == 96);

// The caller's query of the sphere gather.
struct PSEnvSphereQuery {
  vel::be<float> centre[3];
  vel::be<float> radius;
  vel::be<uint32_t> categoryMask;  // +16
  vel::be<uint32_t> triangles;     // +20
  vel::be<uint32_t> triangleCapacity;
  vel::be<uint32_t> boxes;         // +28
  vel::be<uint32_t> boxCapacity;
  vel::be<uint32_t> shapeInstances;  // +36
  vel::be<uint32_t> shapeInstanceCapacity;
};
static_assert(offsetof(PSEnvSphereQuery, categoryMask) == 16);
static_assert(offsetof(PSEnvSphereQuery, shapeInstanceCapacity) == 40);
static_assert(sizeof(PSEnvSphereQuery) == 44);

// The caller's query of the box gather: the sphere replaced by a centre and
// half extents.
struct PSEnvBoxQuery {
  vel::be<float> centre[3];
  vel::be<float> half[3];
  vel::be<uint32_t> categoryMask;  // +24
  vel::be<uint32_t> triangles;     // +28
  vel::be<uint32_t> triangleCapacity;
  vel::be<uint32_t> boxes;         // +36
  vel::be<uint32_t> boxCapacity;
  vel::be<uint32_t> shapeInstances;  // +44
  vel::be<uint32_t> shapeInstanceCapacity;
};
static_assert(offsetof(PSEnvBoxQuery, categoryMask) == 24);
static_assert(sizeof(PSEnvBoxQuery) == 52);

namespace vel::physics::env {
inline constexpr uint32_t kLeafFlag = 0x100;
inline constexpr uint32_t kTrianglesPerBlock = 1024;
inline constexpr uint32_t kTriangleBlockBytes = 1024 * sizeof(PSEnvTriangle);  // 0x1B000
inline constexpr uint32_t kStartStamp = 2000;
inline constexpr uint32_t kOldVersion = 0x0300;
inline constexpr uint32_t kShapeStaging = 32768;
inline constexpr uint32_t kGatherCandidates = 4096;
// Deepest octree the loader accepts (levels, the root being the first).
inline constexpr uint32_t kMaxTreeDepth = 64;
// Material flags: the material takes part in no collision; changed since the
// last world step.
inline constexpr uint32_t kMaterialDisabled = 0x10000;
inline constexpr uint32_t kMaterialChanged = 0x10000000;
// Bits of the world's material change word: a material switched on again or
// lost categories; switched off or gained categories (the mask holds them);
// a material without categories received some.
inline constexpr uint32_t kChangeRestored = 0x4, kChangeRemoved = 0x8, kChangeFirstCategories = 0x10;
// Class tables of the two small classes of the environment.
inline constexpr uint32_t kShapeInstanceClass = 0x82069F6Cu;
inline constexpr uint32_t kEnvBoxClass = 0x82069F74u;
// The fixed bone matrix every placed shape's transform is taken against.
inline constexpr uint32_t kIdentityBone = 0x824A1770u;
// Side masks of the octree walks (child k lies on the positive side of axis
// a when bit a of k is set): positive then negative side, per axis.
inline constexpr uint32_t kPositiveSide[3] = {0xAA, 0xCC, 0xF0};
inline constexpr uint32_t kNegativeSide[3] = {0x55, 0x33, 0x0F};

// The flag byte of a stored triangle flags word.
constexpr uint32_t TriangleFlagByte(uint32_t f) {
  return (f & 1u) | ((f >> 15) & 2u) | ((f >> 6) & 0x1Cu) | ((f & 7u) << 5);
}
}  // namespace vel::physics::env

KILN_GUEST_DECLARE(vel_PSCollisionEnv_Load);                 // (env, chunk, stream) -> 1 / 0
KILN_GUEST_DECLARE(vel_PSCollisionEnv_Free);                 // (env)
KILN_GUEST_DECLARE(vel_PSCollisionEnv_LoadTriangles);        // (env, stream, M) -> 1 / 0
KILN_GUEST_DECLARE(vel_PSCollisionEnv_LoadShapes);           // (env, stream, count, size, offsets) -> 1 / 0
KILN_GUEST_DECLARE(vel_PSCollisionEnv_LoadShapeInstances);   // (env, stream, count, offsets) -> 1 / 0
KILN_GUEST_DECLARE(vel_PSCollisionEnv_LoadBoxes);            // (env, stream, count) -> 1 / 0
KILN_GUEST_DECLARE(vel_PSCollisionEnv_RelocateOldTree);      // (env, node, counter, block)
KILN_GUEST_DECLARE(vel_PSCollisionEnv_ConvertOldTree);       // (env, old, new, cursor, old block, new block)
KILN_GUEST_DECLARE(vel_PSCollisionEnv_ResolveLeaves);        // (env, node)
KILN_GUEST_DECLARE(vel_PSCollisionEnv_ResolveTree);          // (env, node)
KILN_GUEST_DECLARE(vel_PSEnvShapeInstance_Destroy);          // (object, flags)
KILN_GUEST_DECLARE(vel_PSEnvBox_Destroy);                    // (object, flags)
KILN_GUEST_DECLARE(vel_PSCollisionEnv_GatherSphere);  // (env, query, tri pos, si pos, box pos, &tris, &sis, &boxes)
KILN_GUEST_DECLARE(vel_PSCollisionEnv_GatherBox);     // the same with a PSEnvBoxQuery

// The sweep's list of leaves to test, front to back: a growable array of
// {node, key} entries.
struct PSEnvLeafList {
  vel::be<uint32_t> capacity;  // entries
  vel::be<uint32_t> count;
  vel::be<uint32_t> growth;    // entries added when full
  vel::be<uint32_t> reserve;   // the first capacity
  uint8_t spare;
  uint8_t ownsStorage;         // 1: the storage is a heap block of the list
  uint8_t pad[2];
  vel::be<uint32_t> storage;   // 8-byte entries {node, f32 key}
};
static_assert(offsetof(PSEnvLeafList, ownsStorage) == 17);
static_assert(offsetof(PSEnvLeafList, storage) == 20);
static_assert(sizeof(PSEnvLeafList) == 24);

// The record of engine event 0x84: one environment triangle a sweep passed.
struct PSEnvHitEvent {
  vel::be<uint32_t> tag;    // 0x4E3F0004
  vel::be<uint32_t> size;   // 72
  vel::be<float> point[3];  // +0x08
  vel::be<float> normal[3];  // +0x14
  vel::be<uint32_t> word20;  // 0xFFFFFFFF
  vel::be<uint32_t> triangleWord;  // +0x24
  vel::be<uint32_t> fractionWord;  // +0x28: the hit record's H1
  vel::be<uint32_t> materialFlags;  // +0x2C
  vel::be<uint32_t> word30;  // 2
  vel::be<uint32_t> word34;  // 0xFFFFFFFF
  vel::be<uint32_t> word38;  // 0xFFFFFFFF
  vel::be<uint32_t> eventWordA;  // +0x3C
  vel::be<uint32_t> triangle;    // +0x40: the PSEnvTriangle hit
  vel::be<uint32_t> eventWordB;  // +0x44
};
static_assert(offsetof(PSEnvHitEvent, triangleWord) == 0x24);
static_assert(offsetof(PSEnvHitEvent, eventWordA) == 0x3C);
static_assert(offsetof(PSEnvHitEvent, eventWordB) == 0x44);
static_assert(sizeof(PSEnvHitEvent) == 72);

namespace vel::physics::env {
inline constexpr uint32_t kHitEventTag = 0x4E3F0004u;
inline constexpr uint32_t kHitEventCode = 0x84;
inline constexpr uint32_t kSweepLeafEntries = 3072, kSweepLeafGrowth = 512;
// The physics queries' tests this walk hands its primitives to.
inline constexpr uint32_t kSweepTriangle = 0x821E0B28u;  // (triangle, sweep, hit, fraction, &material, out) -> u8
inline constexpr uint32_t kRayTriangle = 0x821E08B0u;    // the same with the ray test
inline constexpr uint32_t kLeafObjects = 0x821E0538u;    // (sweep, hit, instances, n, boxes, n, fraction, &material, out)
inline constexpr uint32_t kDispatchEvent = 0x820DAE70u;  // (logic instance, event, record)
// Target handles of the sweep record.
inline constexpr uint32_t kTargetSelf = 0x80000001u, kTargetNone = 0x80000006u;
}  // namespace vel::physics::env

KILN_GUEST_DECLARE(vel_PSCollisionEnv_SweepSphere);         // (env, root, sweep, hit, fraction) -> u8
KILN_GUEST_DECLARE(vel_PSCollisionEnv_RayWalk);             // (env, node, sweep, hit, fraction) -> u8
KILN_GUEST_DECLARE(vel_PSCollisionEnv_SweepLeaf);           // (env, leaf, sweep, hit, fraction) -> u8
KILN_GUEST_DECLARE(vel_PSCollisionEnv_RayLeaf);             // (env, leaf, sweep, hit, fraction) -> u8
KILN_GUEST_DECLARE(vel_PSCollisionEnv_CollectSweepLeaves);  // (env, node, list, sweep)
KILN_GUEST_DECLARE(vel_PSEnvOctreeNode_SegmentOverlap);     // (node, sweep, f1 scale) -> u8
KILN_GUEST_DECLARE(vel_PSEnvLeafList_Push);                 // (list, entry) -> 1, 0 without memory
KILN_GUEST_DECLARE(vel_PSEnvLeafList_Sort);                 // (list, comparator, first, last)

namespace vel::physics::env {
inline constexpr uint32_t kNearestTriangles = 8192, kNearestLeaves = 256;
// The physics queries' region test of one triangle: (query, v0, v1, v2,
// best distance, out point) -> u8.
inline constexpr uint32_t kNearestTestTriangle = 0x821E1068u;
}  // namespace vel::physics::env

KILN_GUEST_DECLARE(vel_PSCollisionEnv_NearestPoint);           // (env, query, best, out) -> u8
KILN_GUEST_DECLARE(vel_PSCollisionEnv_CollectRegionLeaves);    // (env, node, query, out, capacity) -> count
KILN_GUEST_DECLARE(vel_PSColMaterial_SetFlags);           // (env, index, new flags)
KILN_GUEST_DECLARE(vel_PSColMaterial_SetCollisionFlags);  // (env, index, new collision flags)

namespace vel::physics::env {
// Triangles one view gather yields at most (the callers' arrays hold them).
inline constexpr uint32_t kViewCandidates = 16384;
}  // namespace vel::physics::env

KILN_GUEST_DECLARE(vel_PSCollisionEnv_GatherInView);  // (env, planes, eye, count, triangles, flags, mask)
KILN_GUEST_DECLARE(vel_PSCollisionEnv_FrustumWalk);   // (env, node, planes, n, count, capacity, list, states, mask)

// The sphere-against-triangle sweep's parameters and result.
struct PSEnvTriangleSweep {
  vel::be<float> fractionLimit;    // F
  vel::be<float> displacement[3];  // +4
  vel::be<float> startOffset[3];   // +16: added to the sphere's centre
  uint8_t wantPoint;               // +28
  uint8_t pad29[3];
};
static_assert(offsetof(PSEnvTriangleSweep, startOffset) == 16);
static_assert(offsetof(PSEnvTriangleSweep, wantPoint) == 28);
static_assert(sizeof(PSEnvTriangleSweep) == 32);

struct PSEnvTriangleHit {
  vel::be<float> fraction;
  vel::be<float> normal[3];     // +4: from the triangle towards the sphere
  vel::be<float> depth;         // +16: contacts at the start
  vel::be<uint32_t> pointValid;  // +20
  vel::be<float> point[3];      // +24
};
static_assert(offsetof(PSEnvTriangleHit, depth) == 16);
static_assert(offsetof(PSEnvTriangleHit, point) == 24);
static_assert(sizeof(PSEnvTriangleHit) == 36);

KILN_GUEST_DECLARE(vel_PSSphereShape_SweepTriangle);  // (sphere, triangle data, sweep, hit) -> 0, 1 or 2
