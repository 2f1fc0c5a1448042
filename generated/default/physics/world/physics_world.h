// The engine's one physics world: a static 1812-byte record at 0x824A11B8
// with its object and soft-body lists, solver records, locks, island arrays,
// the static body, the identity bone, the request cache, wind and the step
// state. Initialisation, solvers and shutdown are in world_lifetime.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/bu_array.h"
#include "kiln/guest_function.h"
#include "physics/bodies/body.h"
#include "vel/be.h"

struct PhysicsWorld {
  vel::be<uint32_t> objectList;     // +0: normally &objects
  vel::be<uint32_t> stepSoftList;   // +4: normally &stepSoft
  vel::be<uint32_t> frameSoftList;  // +8: normally &frameSoft
  BUArray stepSoft;                 // +12
  BUArray scratchStepSoft;          // +36
  BUArray frameSoft;                // +60
  BUArray scratchFrameSoft;         // +84
  BUArray objects;                  // +108
  BUArray scratchObjects;           // +132
  BUArray solvers;                  // +156
  vel::be<uint32_t> solverBlock;    // +180
  BUArray worldObjects;             // +184
  BUArray rayTargets;               // +208
  BUArray constraints;              // +232
  uint8_t worldObjectsLock[20];     // +256
  uint8_t softBodyLock[20];         // +276
  BUArray pendingDestroy;           // +296
  vel::be<uint32_t> islandFlags;    // +320
  vel::be<uint32_t> contactObjects;  // +324
  vel::be<uint32_t> contactObjectCapacity;  // +328
  vel::be<uint32_t> contactBlock;   // +332
  vel::be<uint32_t> broadphase;     // +336
  vel::be<uint32_t> byteBlock;      // +340: a 1-byte heap block
  vel::be<uint32_t> contactLock;    // +344
  vel::be<uint16_t> islandNodeCount;  // +348
  uint8_t pad350[2];
  BUArray islandNodes;              // +352
  BUArray islandContacts;           // +376
  PSBody staticBody;                // +400
  uint8_t identityBone[144];        // +1464
  BUArray requestBuckets;           // +1608
  vel::be<uint32_t> requestStats[4];  // +1632
  vel::be<uint32_t> requestSweepCursor;  // +1648
  uint8_t wind[112];                // +1652
  vel::be<uint32_t> collisionEnvs;  // +1764
  vel::be<uint32_t> envTree;        // +1768
  vel::be<uint32_t> word1772;       // +1772
  vel::be<float> lowestLimit;       // +1776
  vel::be<float> fixedStep;         // +1780
  vel::be<uint32_t> maxSubSteps;    // +1784
  vel::be<uint32_t> subStepsThisFrame;  // +1788
  vel::be<uint32_t> stepCount;      // +1792
  vel::be<uint32_t> envCacheStamp;  // +1796
  vel::be<float> timeAccumulator;   // +1800
  vel::be<uint32_t> flags;          // +1804
  vel::be<uint32_t> contactPhaseWord;  // +1808
};
static_assert(offsetof(PhysicsWorld, stepSoft) == 12);
static_assert(offsetof(PhysicsWorld, objects) == 108);
static_assert(offsetof(PhysicsWorld, solvers) == 156);
static_assert(offsetof(PhysicsWorld, solverBlock) == 180);
static_assert(offsetof(PhysicsWorld, worldObjects) == 184);
static_assert(offsetof(PhysicsWorld, constraints) == 232);
static_assert(offsetof(PhysicsWorld, worldObjectsLock) == 256);
static_assert(offsetof(PhysicsWorld, softBodyLock) == 276);
static_assert(offsetof(PhysicsWorld, pendingDestroy) == 296);
static_assert(offsetof(PhysicsWorld, islandFlags) == 320);
static_assert(offsetof(PhysicsWorld, broadphase) == 336);
static_assert(offsetof(PhysicsWorld, contactLock) == 344);
static_assert(offsetof(PhysicsWorld, islandNodeCount) == 348);
static_assert(offsetof(PhysicsWorld, islandNodes) == 352);
static_assert(offsetof(PhysicsWorld, islandContacts) == 376);
static_assert(offsetof(PhysicsWorld, staticBody) == 400);
static_assert(offsetof(PhysicsWorld, identityBone) == 1464);
static_assert(offsetof(PhysicsWorld, requestBuckets) == 1608);
static_assert(offsetof(PhysicsWorld, requestStats) == 1632);
static_assert(offsetof(PhysicsWorld, requestSweepCursor) == 1648);
static_assert(offsetof(PhysicsWorld, wind) == 1652);
static_assert(offsetof(PhysicsWorld, collisionEnvs) == 1764);
static_assert(offsetof(PhysicsWorld, lowestLimit) == 1776);
static_assert(offsetof(PhysicsWorld, fixedStep) == 1780);
static_assert(offsetof(PhysicsWorld, maxSubSteps) == 1784);
static_assert(offsetof(PhysicsWorld, stepCount) == 1792);
static_assert(offsetof(PhysicsWorld, timeAccumulator) == 1800);
static_assert(offsetof(PhysicsWorld, flags) == 1804);
static_assert(offsetof(PhysicsWorld, contactPhaseWord) == 1808);
static_assert(sizeof(PhysicsWorld) == 1812);

namespace vel::physics::world {
inline constexpr uint32_t kWorld = 0x824A11B8u;
inline constexpr uint32_t kSolverInUse = 152;  // PSSolver word: 0 free, 1 claimed
inline constexpr uint32_t kSolverSize = 160;
}  // namespace vel::physics::world
