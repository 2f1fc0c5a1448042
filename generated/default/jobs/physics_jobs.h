// Job items of the physics world step and the physics module pass: body
// collision, integration with the rest-state update, sweeps, compound steps,
// the post-step finish and primitive queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobs/job_queue.h"
#include "kiln/guest_function.h"
#include "physics/bodies/body.h"
#include "physics/objects/physics_object.h"
#include "physics/world/sweep_report.h"
#include "vel/be.h"

namespace vel::jobs::physics {
// Offsets of the body record beyond the typed prefix.
inline constexpr uint32_t kInterface = 776;  // the object interface: its table's slot n at 4n
inline constexpr uint32_t kTimeFactor = 916;
// A compound (module) record's sub-body pointer array and its count.
inline constexpr uint32_t kCompoundSubBodies = vel::physics::object::kCompoundSubBodies;
inline constexpr uint32_t kCompoundSubBodyCount = vel::physics::object::kCompoundSubBodyCount;

inline constexpr uint32_t kBodyFlagPreviousLower = 1u << 1;
inline constexpr uint32_t kBodyFlagDefaultScale = 1u << 6;
inline constexpr uint32_t kBodyFlagSwept = vel::physics::sweep::kBodyFlagSwept;
inline constexpr uint32_t kBodyFlagDirectRest = 1u << 21;
inline constexpr uint32_t kBodyFlagAfterStep = 1u << 31;

inline constexpr uint32_t kPhysicsWorld = 0x824A11B8u;
// The world's word holding the broad phase's address (the world record's +336).
inline constexpr uint32_t kBroadphaseWord = 0x824A1308u;

// Routines of the physics world, collision and module layers.
inline constexpr uint32_t kAcquireScratch = 0x82220B18u;
inline constexpr uint32_t kRunWorldJob = 0x821D4E28u;
inline constexpr uint32_t kUpdateContacts = 0x822184A0u;
inline constexpr uint32_t kEnvCacheUpdate = 0x821CF948u;
inline constexpr uint32_t kCollideBody = 0x821D3E10u;
inline constexpr uint32_t kContactListProcess = 0x8220DC68u;
inline constexpr uint32_t kStepDynamics = 0x82215908u;
inline constexpr uint32_t kAdvanceTransform = 0x82219AA8u;
inline constexpr uint32_t kEndStep = 0x82218430u;
inline constexpr uint32_t kApplyForces = 0x82215FF0u;
inline constexpr uint32_t kPostStep = 0x82215F68u;
inline constexpr uint32_t kIntegrateStep = 0x822177A0u;
inline constexpr uint32_t kCompoundFinishStep = 0x821DCA48u;
inline constexpr uint32_t kRunQuery = 0x821E1C40u;
inline constexpr uint32_t kSweepPrimitives = vel::physics::sweep::kSweepPrimitives;  // (body, a, b, out movement, out hit, start, 0) -> hit
inline constexpr uint32_t kAfterSweep = vel::physics::sweep::kClearEnvCacheBounds;
inline constexpr uint32_t kDispatchEvent = vel::physics::sweep::kDispatchEvent;  // (receiver, event, event block)
inline constexpr uint32_t kRemoveContactsByMask = 0x82217380u;
inline constexpr uint32_t kWakeIfTouchingActive = 0x82215C50u;
inline constexpr uint32_t kCompoundPrepareStep = 0x821DCF78u;
inline constexpr uint32_t kCompoundBeginCollision = 0x821DD0E0u;
inline constexpr uint32_t kCompoundCollideEnvironment = 0x821DE510u;
inline constexpr uint32_t kCompoundUpdateSubBodies = 0x821DE818u;
inline constexpr uint32_t kCompoundSubBodyStep = 0x821DD8E8u;
inline constexpr uint32_t kCompoundUpdateGroup = 0x821CF848u;
inline constexpr uint32_t kCompoundStepModules = 0x821DCC88u;
inline constexpr uint32_t kCompoundSyncSubBodies = 0x821DC808u;
inline constexpr uint32_t kQuantizePoint = 0x821E2650u;  // (broad phase, out 3 x u32, point, corner 0 min / 1 max)

// The sweep hit event.
inline constexpr uint32_t kSweepEvent = vel::physics::sweep::kSweepEvent;
inline constexpr uint32_t kSweepHitTag = vel::physics::sweep::kSweepHitTag;
inline constexpr uint32_t kSweepHitSize = vel::physics::sweep::kSweepHitSize;

// Body fields of the sweep and the finish step beyond the typed prefix.
inline constexpr uint32_t kSweepStart = uint32_t(offsetof(PSBody, keyPointStart));  // the integration pass sweep start
inline constexpr uint32_t kProxy = 784;            // the object interface's broad-phase proxy
inline constexpr uint32_t kCacheKeys = 796;        // three environment cache keys, -1 = invalid
inline constexpr uint32_t kObjectFlags = 900;      // the object interface's flags (bit 4: hears of environment changes)
inline constexpr uint32_t kIslandIndex = 904;      // u16 group number of the object interface
inline constexpr uint32_t kObjectKind = 924;       // 0 rigid body, 2 compound
inline constexpr uint32_t kKindSubBodies = 956;    // a compound interface's sub-body list and count (+960)
inline constexpr uint32_t kObjectTranslation = 976;
inline constexpr uint32_t kObjectRotation = 992;
inline constexpr uint32_t kPreviousPose = 1008;    // previous translation (3 f32) and rotation (4 f32)
inline constexpr uint32_t kLowerTransform = 908;   // bit 1: the translation is read this much lower
inline constexpr uint32_t kBodyFlagKeepBounds = 1u << 29;
}  // namespace vel::jobs::physics

// The compound step item (40 bytes).
struct PSCompoundStepJob {
  MTJobItem header;
  vel::be<uint32_t> compound;
  vel::be<float> stepTime;
  vel::be<float> timeScale;
  vel::be<uint32_t> worldFlags;    // bits 2 and 3: environment changed
  vel::be<uint32_t> contactWord;
  vel::be<uint32_t> group;         // high half: the compound's group number
  vel::be<uint32_t> minRecords;    // quantised minimum corners, 12 bytes per group number
  vel::be<uint32_t> maxRecords;
};
static_assert(sizeof(PSCompoundStepJob) == 40);
static_assert(offsetof(PSCompoundStepJob, group) == 28);

// The finish-bodies item (164 bytes).
struct PSFinishBodiesJob {
  MTJobItem header;
  vel::be<uint32_t> bodies[16];
  vel::be<uint32_t> groups[16];  // high half: the body's group number
  vel::be<uint32_t> count;
  vel::be<float> stepTime;
  vel::be<float> timeScale;
  vel::be<uint32_t> flags;       // bits 2, 3: contact maintenance; bit 4: invalidate caches
  vel::be<uint32_t> mask;        // category mask of the contacts to remove
  vel::be<uint32_t> minRecords;  // quantised minimum corners, 12 bytes per group number
  vel::be<uint32_t> maxRecords;
};
static_assert(offsetof(PSFinishBodiesJob, groups) == 72);
static_assert(offsetof(PSFinishBodiesJob, count) == 136);
static_assert(offsetof(PSFinishBodiesJob, flags) == 148);
static_assert(offsetof(PSFinishBodiesJob, minRecords) == 156);
static_assert(sizeof(PSFinishBodiesJob) == 164);

KILN_GUEST_DECLARE(vel_PSWorldJob_Execute);
KILN_GUEST_DECLARE(vel_PSCollideBodiesJob_Execute);
KILN_GUEST_DECLARE(vel_PSIntegrateBodiesJob_Execute);
KILN_GUEST_DECLARE(vel_PSIntegrateCompoundJob_Execute);
KILN_GUEST_DECLARE(vel_PSPrimitiveQueryJob_Execute);
KILN_GUEST_DECLARE(vel_PSCollideBodyJob_Execute);
KILN_GUEST_DECLARE(vel_PSCollideBodyParamsJob_Execute);
KILN_GUEST_DECLARE(vel_PSSweepBodyJob_Execute);
KILN_GUEST_DECLARE(vel_PSCompoundStepJob_Execute);
KILN_GUEST_DECLARE(vel_PSFinishBodiesJob_Execute);
