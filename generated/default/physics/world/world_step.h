// The per-frame world update, the interpolation of every object, the
// single-object step and the fixed simulation step with its pass sequence.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "physics/world/physics_world.h"

namespace vel::physics::world {

// Engine globals.
inline constexpr uint32_t kEngineTimeScale = 0x824E56D0u;   // f32
inline constexpr uint32_t kEngineFrameCount = 0x824E5A90u;  // u32
inline constexpr uint32_t kSolverMaximum = 0x824E6664u;     // u32, kept by the solver per update
// The parallel switch byte: 0 single-threaded passes, non-zero parallel phases.
inline constexpr uint32_t kParallelSwitch = 0x8239D261u;

// World flags.
inline constexpr uint32_t kFlagUpdating = 0x01, kFlagPaused = 0x02, kFlagSoftPaused = 0x40, kFlagContactPhase = 0x80;
inline constexpr uint32_t kContactPhaseFlags = 0x04 | 0x08 | 0x10 | 0x80;

// The passes of the step (single-threaded, and the parallel phases).
inline constexpr uint32_t kPrepareStep = 0x821D12E0u;          // (world)
inline constexpr uint32_t kPrepareObjectStep = 0x821D1E88u;    // (object)
inline constexpr uint32_t kReleaseStepScratch = 0x821D2010u;   // (world, scratch set byte)
inline constexpr uint32_t kWindUpdateAll = 0x8221F690u;        // (wind system; f1 frame time)
inline constexpr uint32_t kFrameSoftBodies = 0x821CFFC0u;      // (; f1 frame time)
inline constexpr uint32_t kResetIslands = 0x821D2490u;         // (&islandNodeCount, n16)
inline constexpr uint32_t kUpdateBounds = 0x821D0120u;         // (; f1 h)
inline constexpr uint32_t kContactPass = 0x821D05B0u;          // ()
inline constexpr uint32_t kBuildIslands = 0x821D7B80u;         // (&islandNodeCount)
inline constexpr uint32_t kCollectObjectContacts = 0x821D8990u;  // (&islandNodeCount, body)
inline constexpr uint32_t kSolveIslands = 0x821D0A20u;         // (; f1 h)
inline constexpr uint32_t kSolveBodyIsland = 0x821D0910u;      // (body; f1 h)
inline constexpr uint32_t kIntegrateObjects = 0x821D0CC8u;     // (; f1 h)
inline constexpr uint32_t kBoundsPhase = 0x8221FE60u;
inline constexpr uint32_t kContactScratchAlloc = 0x82220348u;
inline constexpr uint32_t kContactPhase = 0x82220510u;
inline constexpr uint32_t kContactScratchFree = 0x82220410u;
inline constexpr uint32_t kCollidePairs = 0x8220E600u;         // vel_PSBroadphase_CollidePairs ()
inline constexpr uint32_t kIslandPhase = 0x82220778u;
inline constexpr uint32_t kIntegratePhase = 0x82220BA8u;
inline constexpr uint32_t kRequestNodeRelease = 0x82202860u;   // (node)

// Request-cache ageing: buckets visited per update, and the age (engine
// frames) from which a node is released.
inline constexpr uint32_t kRequestSweepBuckets = 100;
inline constexpr uint32_t kRequestMaxAge = 151;
inline constexpr uint32_t kRequestNext = 284, kRequestLastUse = 288;

// The console's conversion of a float to a 64-bit integer: truncation toward
// zero, NaN to 0, values at or beyond the range saturated.
int64_t SaturatingToInt64(float value);

}  // namespace vel::physics::world

KILN_GUEST_DECLARE(vel_PhysicsWorld_Update);
KILN_GUEST_DECLARE(vel_PhysicsWorld_Interpolate);
KILN_GUEST_DECLARE(vel_PhysicsWorld_StepObject);
KILN_GUEST_DECLARE(vel_PhysicsWorld_Step);
