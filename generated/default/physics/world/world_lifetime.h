// The physics world's initialisation, solver records, solver claim and
// shutdown, and the soft-body pool and handle list of its lifetime.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/world/physics_world.h"

namespace vel::physics::world {

// Neighbours reached by guest address until their subsystems are built.
inline constexpr uint32_t kSolverConstruct = 0x821D4CF8u;       // (record) PSSolver
inline constexpr uint32_t kBoneInit = 0x820E6698u;              // vel_3dObjBone_Init (bone)
inline constexpr uint32_t kWindConstruct = 0x821DBE50u;         // vel_PSWindSystem_Construct (wind)
inline constexpr uint32_t kWindFreeLocals = 0x821DBDE0u;        // (local-wind array)
inline constexpr uint32_t kBroadphaseConstruct = 0x821E1F28u;   // (72-byte block)
inline constexpr uint32_t kBroadphaseFreeContents = 0x821E4490u;
inline constexpr uint32_t kContactLockConstruct = 0x8220B868u;  // (28-byte block) -> block
inline constexpr uint32_t kRequestBucketsClear = 0x822027E8u;   // (requestBuckets)
inline constexpr uint32_t kCollisionEnvFree = 0x821E9B90u;      // (environment)
inline constexpr uint32_t kTreeFreeNodes = 0x82105FC0u;         // (holder, root)

// Constants of the world's defaults.
inline constexpr uint32_t kDefaultLowestLimit = 0x82067B10u;
inline constexpr uint32_t kDefaultFixedStep = 0x82067DB0u;  // declared with the engine's frame limits

// The soft-body element pool and the handle list outside the record.
inline constexpr uint32_t kSoftBodyPool = 0x825513B4u;
inline constexpr uint32_t kSoftBodyHandleList = 0x8249C978u;

inline constexpr uint32_t kRequestBucketCount = 2383;
inline constexpr uint32_t kMaxSubSteps = 6;
inline constexpr uint32_t kWindLocals = 1736 - 1652;  // the wind record's local-wind array

// The world's pools in creation order: descriptor, first page, later pages,
// initialiser (given the first-page count in r3).
struct WorldPool {
  uint32_t descriptor;
  uint32_t first;
  uint32_t later;
  uint32_t init;
};
inline constexpr WorldPool kWorldPools[12] = {
    {0x825513ECu, 256, 16, 0x8221A1F0u},  // rigid bodies
    {0x82551424u, 40, 20, 0x8221AE48u},   // ragdoll bone bodies
    {0x82542440u, 24, 8, 0x822015E8u},    // environment primitive instances
    {0x82542328u, 64, 16, 0x821E8630u},   // box shapes (192)
    {0x82542408u, 24, 8, 0x821F3E08u},    // capsule shapes (128)
    {0x825423D0u, 96, 32, 0x821F1680u},   // spheres (96)
    {0x82542478u, 96, 32, 0x82201688u},   // collision primitives (240)
    {0x82542360u, 24, 8, 0x821E9AE0u},    // hull shapes (176)
    {0x82542398u, 8, 4, 0x821EE3A0u},     // plane shapes (112)
    {kSoftBodyPool, 16, 8, 0x822136D8u},  // soft-body elements
    {0x8255145Cu, 8, 4, 0x8221EAD8u},     // spring systems (608)
    {0x825424B0u, 16, 8, 0x82202978u},    // request nodes
};

}  // namespace vel::physics::world

KILN_GUEST_DECLARE(vel_PhysicsWorld_InitLists);
KILN_GUEST_DECLARE(vel_PhysicsWorld_Init);
KILN_GUEST_DECLARE(vel_PhysicsWorld_InitSolvers);
KILN_GUEST_DECLARE(vel_PhysicsWorld_AcquireSolver);
KILN_GUEST_DECLARE(vel_PhysicsWorld_Shutdown);
KILN_GUEST_DECLARE(vel_PhysicsWorld_FreeLists);
KILN_GUEST_DECLARE(vel_PSSoftBody_PoolInit);
KILN_GUEST_DECLARE(vel_PSSoftBody_FreeHandleList);
