// The collision subsystem's typed object pools: contact points, manifolds and
// the records of the five shape types, each a pool row over the engine's
// shared page mechanism. The grow operations have no known address.
#pragma once

#include "memory/pool_row.h"

namespace vel::physics::pools {
using vel::memory::PoolRow;
// {descriptor, element size (back pointer), stride, alloc, free, grow}
inline constexpr PoolRow kContactPoint{0x82551224u, 116, 128, 0x8220DF70u, 0x8220DE58u, 0};
inline constexpr PoolRow kManifold{0x8255125Cu, 44, 48, 0x8220E188u, 0x8220E070u, 0};
inline constexpr PoolRow kSphere{0x825423D0u, 84, 96, 0x821F1580u, 0, 0};
inline constexpr PoolRow kCapsule{0x82542408u, 116, 128, 0x821F3D08u, 0x821F3BF0u, 0};
inline constexpr PoolRow kBox{0x82542328u, 176, 192, 0x821E8530u, 0x821E8418u, 0};
inline constexpr PoolRow kHull{0x82542360u, 168, 176, 0x821E99E0u, 0x821E98C8u, 0};
inline constexpr PoolRow kPlane{0x82542398u, 100, 112, 0x821EE2A0u, 0x821EE188u, 0};

// First block and growth step of each pool.
inline constexpr uint32_t kContactPointFirst = 256, kContactPointGrowth = 64;
inline constexpr uint32_t kManifoldFirst = 256, kManifoldGrowth = 128;
inline constexpr uint32_t kSphereFirst = 96, kSphereGrowth = 32;
inline constexpr uint32_t kCapsuleFirst = 24, kCapsuleGrowth = 8;
inline constexpr uint32_t kBoxFirst = 64, kBoxGrowth = 16;
inline constexpr uint32_t kHullFirst = 24, kHullGrowth = 8;
inline constexpr uint32_t kPlaneFirst = 8, kPlaneGrowth = 4;

// A pool's initialisation at world creation: with heap tag 0 pushed, the
// counts, the first block through `grow`, the owned-first-block flag and a
// used count of 0 (the capacity is not reset).
void StartUp(PPCContext& ctx, uint8_t* base, uint32_t descriptor, PPCFunc* grow, uint32_t first, uint32_t growth);
// One slot of a pool with heap tag 0 pushed around the allocation, or 0.
uint32_t Create(PPCContext& ctx, uint8_t* base, PPCFunc* alloc);
}  // namespace vel::physics::pools

KILN_GUEST_DECLARE(vel_PSContactPoint_PoolAlloc);
KILN_GUEST_DECLARE(vel_PSContactPoint_Free);
KILN_GUEST_DECLARE(vel_PSContactPoint_PoolGrow);
KILN_GUEST_DECLARE(vel_PSContactManifold_PoolTake);
KILN_GUEST_DECLARE(vel_PSContactManifold_PoolReturn);
KILN_GUEST_DECLARE(vel_PSContactManifold_PoolGrow);
KILN_GUEST_DECLARE(vel_PSSphereShape_PoolAlloc);
KILN_GUEST_DECLARE(vel_PSSphereShape_PoolFree);
KILN_GUEST_DECLARE(vel_PSSphereShape_PoolGrow);
KILN_GUEST_DECLARE(vel_PSCapsuleShape_PoolAlloc);
KILN_GUEST_DECLARE(vel_PSCapsuleShape_PoolFree);
KILN_GUEST_DECLARE(vel_PSCapsuleShape_PoolGrow);
KILN_GUEST_DECLARE(vel_PSBoxShape_PoolAlloc);
KILN_GUEST_DECLARE(vel_PSBoxShape_PoolFree);
KILN_GUEST_DECLARE(vel_PSBoxShape_PoolGrow);
KILN_GUEST_DECLARE(vel_PSConvexHullShape_PoolAlloc);
KILN_GUEST_DECLARE(vel_PSConvexHullShape_PoolFree);
KILN_GUEST_DECLARE(vel_PSConvexHullShape_PoolGrow);
KILN_GUEST_DECLARE(vel_PSPlaneShape_PoolAlloc);
KILN_GUEST_DECLARE(vel_PSPlaneShape_PoolFree);
KILN_GUEST_DECLARE(vel_PSPlaneShape_PoolGrow);

// World creation's initialisation of the shape pools.
KILN_GUEST_DECLARE(vel_PSSphereShape_PoolInit);
KILN_GUEST_DECLARE(vel_PSCapsuleShape_PoolInit);
KILN_GUEST_DECLARE(vel_PSBoxShape_PoolInit);
KILN_GUEST_DECLARE(vel_PSConvexHullShape_PoolInit);
KILN_GUEST_DECLARE(vel_PSPlaneShape_PoolInit);
// The shape types' create operations: () -> slot or 0.
KILN_GUEST_DECLARE(vel_PSSphereShape_Create);
KILN_GUEST_DECLARE(vel_PSCapsuleShape_Create);
KILN_GUEST_DECLARE(vel_PSBoxShape_Create);
KILN_GUEST_DECLARE(vel_PSConvexHullShape_Create);
KILN_GUEST_DECLARE(vel_PSPlaneShape_Create);
