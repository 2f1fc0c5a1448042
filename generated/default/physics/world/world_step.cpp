// The world's per-frame update (accumulator, at most six fixed steps,
// interpolation, frame soft bodies, request-cache ageing), the single-object
// step, and the fixed step's pass sequence, single-threaded or parallel.
#include <cmath>
#include <limits>

#include "base/record.h"
#include "jobs/job_queue.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "physics/bodies/body.h"
#include "physics/world/world_lifetime.h"
#include "physics/world/world_step.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::CallAt;
namespace pw = vel::physics::world;
namespace mk = vel::math::k;

KILN_IMAGE_UNKNOWN("physics: parallel step switch", pw::kParallelSwitch, 1);

namespace vel::physics::world {

int64_t SaturatingToInt64(float value) {
  if (std::isnan(value)) return 0;
  constexpr float kLimit = 9223372036854775808.0f;  // 2^63
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);  // in range: truncation toward zero
}

}  // namespace vel::physics::world

namespace {

PhysicsWorld* StepWorld(uint8_t* base) { return Rec<PhysicsWorld>(base, pw::kWorld); }
constexpr uint32_t kNodeCountAt = pw::kWorld + uint32_t(offsetof(PhysicsWorld, islandNodeCount));

bool Parallel(uint8_t* base) { return kiln::memory::Load<uint8_t>(base, pw::kParallelSwitch) != 0; }

// 100 buckets from the sweep cursor: nodes unused for 151 frames or more are
// released and unlinked.
void AgeRequestCache(PPCContext& ctx, uint8_t* base) {
  auto* w = StepWorld(base);
  const uint32_t now = kiln::memory::Load<uint32_t>(base, pw::kEngineFrameCount);
  for (uint32_t n = 0; n < pw::kRequestSweepBuckets; ++n) {
    const uint32_t head = w->requestBuckets.data + 4 * w->requestSweepCursor;
    uint32_t kept = 0;
    uint32_t node = kiln::memory::Load<uint32_t>(base, head);
    while (node != 0) {
      const uint32_t next = kiln::memory::Load<uint32_t>(base, node + pw::kRequestNext);
      const uint32_t lastUse = kiln::memory::Load<uint32_t>(base, node + pw::kRequestLastUse);
      if (now - lastUse >= pw::kRequestMaxAge) {
        CallAt(pw::kRequestNodeRelease, ctx, base, node);
        kiln::memory::Store<uint32_t>(base, kept != 0 ? kept + pw::kRequestNext : head, next);
      } else {
        kept = node;
      }
      node = next;
    }
    w->requestSweepCursor = w->requestSweepCursor + 1 == pw::kRequestBucketCount ? 0u : w->requestSweepCursor + 1;
  }
}

}  // namespace

// (; f1 frame time)
KILN_GUEST_FUNCTION(vel_PhysicsWorld_Update, 0x821D9E70) {
  const double frameTime = ctx.f1;
  auto* w = StepWorld(base);
  if ((w->flags & pw::kFlagPaused) != 0) return;
  CallAt(pw::kPrepareStep, ctx, base, pw::kWorld);
  CallAt(pw::kWindUpdateAll, ctx, base, pw::kWorld + uint32_t(offsetof(PhysicsWorld, wind)), frameTime);
  w->flags = w->flags | pw::kFlagUpdating;
  const float timeScale = kiln::memory::Load<float>(base, pw::kEngineTimeScale);
  const float scaled = float(frameTime / double(timeScale));
  w->timeAccumulator = float(w->timeAccumulator) + scaled;
  const uint32_t due = uint32_t(uint64_t(pw::SaturatingToInt64(float(w->timeAccumulator) / float(w->fixedStep))));
  w->subStepsThisFrame = due < w->maxSubSteps ? due : uint32_t(w->maxSubSteps);
  kiln::memory::Store<uint32_t>(base, pw::kSolverMaximum, 0);
  int32_t budget = int32_t(uint32_t(w->maxSubSteps));
  while (float(w->fixedStep) < float(w->timeAccumulator) && budget >= 1) {
    vel::guest::Call(&vel_PhysicsWorld_Step, ctx, base, float(w->fixedStep));
    w->timeAccumulator = float(w->timeAccumulator) - float(w->fixedStep);
    w->stepCount = w->stepCount + 1;
    --budget;
  }
  const float factor = float(w->timeAccumulator) / float(w->fixedStep);
  vel::guest::Call(&vel_PhysicsWorld_Interpolate, ctx, base, factor, frameTime);
  if ((w->flags & pw::kFlagSoftPaused) == 0) CallAt(pw::kFrameSoftBodies, ctx, base, frameTime);
  w->flags = w->flags & ~pw::kFlagUpdating;
  CallAt(pw::kReleaseStepScratch, ctx, base, pw::kWorld, 0u);
  AgeRequestCache(ctx, base);
}

// (; f1 factor, f2 frame time): slot 17 active test, slot 6 interpolate when
// active, slot 4 after-interpolation update in every case.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_Interpolate, 0x821CFF18) {
  const double factor = ctx.f1, frameTime = ctx.f2;
  auto* list = Rec<BUArray>(base, StepWorld(base)->objectList);
  const uint32_t n = list->count;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t object = kiln::memory::Load<uint32_t>(base, list->data + 4 * i);
    if ((vel::guest::CallVirtual<uint32_t>(ctx, base, object, 17) & 0xFF) != 0) {
      vel::guest::CallVirtual(ctx, base, object, 6, factor, frameTime);
    }
    vel::guest::CallVirtual(ctx, base, object, 4);
  }
}

// (object): one fixed step of one object (its body at object - 776) outside
// the frame's rhythm.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_StepObject, 0x821DA020) {
  const uint32_t object = ctx.r3.u32;
  auto* w = StepWorld(base);
  w->flags = w->flags | pw::kFlagUpdating;
  const float timeScale = kiln::memory::Load<float>(base, pw::kEngineTimeScale);
  CallAt(pw::kPrepareObjectStep, ctx, base, object);
  const uint32_t count = Rec<BUArray>(base, w->objectList)->count;
  CallAt(pw::kResetIslands, ctx, base, kNodeCountAt, count & 0xFFFFu);
  const uint32_t body = object - vel::physics::body::kObjectOffset;
  auto* b = Rec<PSBody>(base, body);
  b->bodyFlags = b->bodyFlags | vel::physics::body::kFlagMoved;
  const float h = w->fixedStep;
  CallAt(pw::kUpdateBounds, ctx, base, h);
  CallAt(pw::kContactPass, ctx, base);
  CallAt(pw::kCollectObjectContacts, ctx, base, kNodeCountAt, body);
  CallAt(pw::kSolveBodyIsland, ctx, base, body, h);
  CallAt(pw::kIntegrateObjects, ctx, base, h);
  const float frameTime = mk::F(base, pw::kDefaultFixedStep) / timeScale;
  vel::guest::Call(&vel_PhysicsWorld_Interpolate, ctx, base, mk::F(base, mk::kZeroA), frameTime);
  CallAt(pw::kReleaseStepScratch, ctx, base, pw::kWorld, 1u);
  w->flags = w->flags & ~pw::kFlagUpdating;
}

// (; f1 step length h)
KILN_GUEST_FUNCTION(vel_PhysicsWorld_Step, 0x821CFDB0) {
  const float h = float(ctx.f1);
  auto* w = StepWorld(base);
  const uint32_t a = Rec<BUArray>(base, w->objectList)->count;
  const uint32_t b = Rec<BUArray>(base, w->stepSoftList)->count;
  if (a == 0 && b == 0) return;
  CallAt(pw::kResetIslands, ctx, base, kNodeCountAt, (a + b) & 0xFFFFu, h);
  CallAt(Parallel(base) ? pw::kBoundsPhase : pw::kUpdateBounds, ctx, base, h);
  if (!Parallel(base)) {
    CallAt(pw::kContactPass, ctx, base, h);
  } else {
    w->flags = w->flags | pw::kFlagContactPhase;
    CallAt(pw::kContactScratchAlloc, ctx, base, h);
    CallAt(pw::kContactPhase, ctx, base, h);
    CallAt(pw::kCollidePairs, ctx, base, h);
    vel::guest::Call(&vel_MTJobQueue_WaitAll, ctx, base);
    CallAt(pw::kContactScratchFree, ctx, base, h);
    for (uint32_t env = w->collisionEnvs; env != 0; env = kiln::memory::Load<uint32_t>(base, env)) {
      const uint32_t records = kiln::memory::Load<uint32_t>(base, env + 16);
      const uint32_t n = kiln::memory::Load<uint32_t>(base, env + 20);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t word = records + 28 * i + 4;
        kiln::memory::Store<uint32_t>(base, word, kiln::memory::Load<uint32_t>(base, word) & ~0x10000000u);
      }
    }
    w->contactPhaseWord = 0;
    w->flags = w->flags & ~pw::kContactPhaseFlags;
  }
  CallAt(pw::kBuildIslands, ctx, base, kNodeCountAt, h);
  CallAt(Parallel(base) ? pw::kIslandPhase : pw::kSolveIslands, ctx, base, h);
  CallAt(Parallel(base) ? pw::kIntegratePhase : pw::kIntegrateObjects, ctx, base, h);
}
