// Job items of the physics world step and the physics module pass: body
// collision, integration with the rest-state update, sweeps, compound steps,
// the post-step finish and primitive queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobs/job_queue.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// The fields of the engine's rigid-body record that the physics items use.
struct PSBody {
  uint8_t unknown0[4];
  vel::be<uint32_t> restState;
  vel::be<float> restTimer;
  vel::be<float> restThreshold;
  uint8_t unknown16[4];
  vel::be<float> transform[16];         // +20: world matrix, row vectors
  vel::be<float> inverseTransform[16];  // +84: world to body space
  vel::be<uint32_t> flags;  // +148
  vel::be<uint32_t> bodyMode;  // +152: 1 for a bone body of a compound (ragdoll)
  vel::be<uint32_t> owner;  // +156: record whose +20 is the logic object
  uint8_t unknown160[4];
  vel::be<uint16_t> group;  // +164
  uint8_t unknown166[2];
  uint8_t collision[12];  // +168: the block handed to the collider
  vel::be<uint32_t> subBodies;
  vel::be<uint32_t> subBodyCount;
  uint8_t unknown188[8];
  vel::be<float> boundRadius;  // +196: radius of the sphere around all primitives
  uint8_t unknown200[4];
  vel::be<uint32_t> categories;  // +204
  uint8_t unknown208[56];
  vel::be<float> restitution;  // +264 (parameter record +32)
  vel::be<float> friction;     // +268
  uint8_t unknown272[8];
  vel::be<float> contactCoefficient;  // +280: the pair parameter of its manifolds
  vel::be<float> restitutionWeight;   // +284
  uint8_t unknown288[16];
  vel::be<uint32_t> bodyFlags;  // +304
  uint8_t unknown308[52];
  vel::be<float> boundsMin[3];  // +360: the box last computed by the bounds operation
  vel::be<float> boundsMax[3];  // +372
  uint8_t unknown384[32];
  vel::be<uint32_t> word416;
  uint8_t unknown420[4];
  vel::be<uint32_t> forces;    // +424
  vel::be<uint32_t> postStep;  // +428
  vel::be<uint32_t> contactLists[6];
  vel::be<float> minSeparation;  // +456: smallest contact separation of the step
  vel::be<float> velocity[6];      // +460
  vel::be<float> accumulators[6];  // +484
};
static_assert(offsetof(PSBody, transform) == 20);
static_assert(offsetof(PSBody, inverseTransform) == 84);
static_assert(offsetof(PSBody, flags) == 148);
static_assert(offsetof(PSBody, owner) == 156);
static_assert(offsetof(PSBody, group) == 164);
static_assert(offsetof(PSBody, collision) == 168);
static_assert(offsetof(PSBody, subBodies) == 180);
static_assert(offsetof(PSBody, boundRadius) == 196);
static_assert(offsetof(PSBody, categories) == 204);
static_assert(offsetof(PSBody, restitution) == 264);
static_assert(offsetof(PSBody, contactCoefficient) == 280);
static_assert(offsetof(PSBody, restitutionWeight) == 284);
static_assert(offsetof(PSBody, minSeparation) == 456);
static_assert(offsetof(PSBody, bodyFlags) == 304);
static_assert(offsetof(PSBody, bodyMode) == 152);
static_assert(offsetof(PSBody, boundsMin) == 360);
static_assert(offsetof(PSBody, boundsMax) == 372);
static_assert(offsetof(PSBody, word416) == 416);
static_assert(offsetof(PSBody, forces) == 424);
static_assert(offsetof(PSBody, contactLists) == 432);
static_assert(offsetof(PSBody, velocity) == 460);
static_assert(offsetof(PSBody, accumulators) == 484);

namespace vel::jobs::physics {
// Offsets of the body record beyond the typed prefix.
inline constexpr uint32_t kInterface = 776;  // the object interface: its table's slot n at 4n
inline constexpr uint32_t kTimeFactor = 916;

inline constexpr uint32_t kBodyFlagPreviousLower = 1u << 1;
inline constexpr uint32_t kBodyFlagDefaultScale = 1u << 6;
inline constexpr uint32_t kBodyFlagSwept = 1u << 20;
inline constexpr uint32_t kBodyFlagDirectRest = 1u << 21;
inline constexpr uint32_t kBodyFlagAfterStep = 1u << 31;

inline constexpr uint32_t kPhysicsWorld = 0x824A11B8u;
inline constexpr uint32_t kBroadphase = 0x824A1208u;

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
inline constexpr uint32_t kSweepPrimitives = 0x821E1900u;  // (body, a, b, out movement, out hit, start, 0) -> hit
inline constexpr uint32_t kAfterSweep = 0x821E1BE8u;
inline constexpr uint32_t kDispatchEvent = 0x820DAE70u;  // (receiver, event, event block)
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
inline constexpr uint32_t kSweepEvent = 125;
inline constexpr uint32_t kSweepHitTag = 0x4E3F0004u;
inline constexpr uint32_t kSweepHitSize = 72;

// Body fields of the sweep and the finish step beyond the typed prefix.
inline constexpr uint32_t kSweepStart = 336;       // start of the integration pass's sweep (3 f32)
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
