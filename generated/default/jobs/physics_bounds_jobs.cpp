// Job items of the physics world's bounds phase: the step of one compound
// (ragdoll) object and the finish step of a batch of up to 16 bodies. Both end
// by quantising the object's new box into the phase's records (12 bytes per
// group number), which the world then hands to the broad phase on its own
// thread.
#include "base/record.h"
#include "jobs/physics_jobs.h"
#include "math/constants.h"
#include "vel/guest_call.h"

namespace ph = vel::jobs::physics;
using vel::base::Load32;
using vel::base::Rec;
using vel::guest::CallAt;
using vel::guest::CallVirtual;

namespace {

float One(uint8_t* base) { return vel::math::k::F(base, vel::math::k::kOneA); }
float Zero(uint8_t* base) { return vel::math::k::F(base, vel::math::k::kZeroA); }

constexpr uint32_t kRecordSize = 12;  // three quantised coordinates
constexpr uint32_t kStateFlagsBounds = 0x20000000u;
constexpr uint32_t kStateFlagsKeyPoint = 0x80000000u;
constexpr uint32_t kStateFlagsStep = 0x01000000u;

// Fills the object's box (its slot 36) and quantises both corners into the
// records of its group number.
void QuantizeBounds(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t min_records, uint32_t max_records,
                    uint32_t group) {
  vel::guest::StackFrame frame(ctx, base, 32);
  uint32_t lo = frame.local(0), hi = frame.local(16);
  CallVirtual(ctx, base, object, 36, lo, hi);
  const uint32_t broadphase = Load32(base, ph::kBroadphaseWord);
  CallAt(ph::kQuantizePoint, ctx, base, broadphase, min_records + kRecordSize * group, lo, 0u);
  CallAt(ph::kQuantizePoint, ctx, base, broadphase, max_records + kRecordSize * group, hi, 1u);
}

void StoreGroup(uint8_t* base, uint32_t address, uint32_t group) {
  kiln::memory::Store<uint16_t>(base, address, static_cast<uint16_t>(group));
}

// Contact maintenance after an environment change: bodies that hear of it
// and share a category with the change are woken and lose the contacts with
// the changed categories; without bit 3 the body is only woken when it
// touches an active body.
void MaintainContacts(PPCContext& ctx, uint8_t* base, uint32_t body, uint32_t flags, uint32_t mask) {
  auto* b = Rec<PSBody>(base, body);
  if ((flags & 0xC) == 0 || (Load32(base, body + ph::kObjectFlags) & 0x10) == 0) return;
  if ((flags & 0x8) == 0) {
    CallAt(ph::kWakeIfTouchingActive, ctx, base, body);
    return;
  }
  if ((b->primitives.envCollideMask & mask) == 0) return;
  if (flags & 0x10) {
    for (uint32_t i = 0; i < 3; ++i) kiln::memory::Store<uint32_t>(base, body + ph::kCacheKeys + 4 * i, 0xFFFFFFFFu);
  }
  uint32_t state = static_cast<uint32_t>(int32_t(b->activationState));
  if (state != 3 && state != 4) {
    if (state != 0) b->stepFlags = b->stepFlags & ~1u;
    b->sleepTimer = Zero(base);
    b->activationState = 0;
  }
  CallAt(ph::kRemoveContactsByMask, ctx, base, body, mask);
}

// The pose of the previous step: translation (from the transform 908 bytes
// lower with bit 1) and rotation.
void KeepPreviousPose(uint8_t* base, uint32_t body, uint32_t body_flags) {
  uint32_t translation = body + ph::kObjectTranslation;
  if (body_flags & ph::kBodyFlagPreviousLower) translation -= ph::kLowerTransform;
  for (uint32_t i = 0; i < 3; ++i) {
    kiln::memory::Store<uint32_t>(base, body + ph::kPreviousPose + 4 * i, Load32(base, translation + 4 * i));
  }
  for (uint32_t i = 0; i < 4; ++i) {
    kiln::memory::Store<uint32_t>(base, body + ph::kPreviousPose + 12 + 4 * i, Load32(base, body + ph::kObjectRotation + 4 * i));
  }
  kiln::memory::Store<float>(base, body + 456, Zero(base));
}

void FinishBody(PPCContext& ctx, uint8_t* base, const PSFinishBodiesJob* job, uint32_t body, uint32_t group) {
  auto* b = Rec<PSBody>(base, body);
  uint32_t iface = body + ph::kInterface;
  float step = job->stepTime;
  MaintainContacts(ctx, base, body, job->flags, job->mask);

  if (b->bodyFlags & ph::kBodyFlagAfterStep) CallVirtual(ctx, base, iface, 25);
  CallVirtual(ctx, base, iface, 26);

  KeepPreviousPose(base, body, b->bodyFlags);
  CallVirtual(ctx, base, iface, 16, kStateFlagsStep);

  if (b->moduleList1 != 0) CallVirtual(ctx, base, iface, 27, step);

  StoreGroup(base, body + ph::kIslandIndex, group);
  uint32_t kind = Load32(base, body + ph::kObjectKind);
  if (kind == 0) {
    StoreGroup(base, body + uint32_t(offsetof(PSBody, groupIndexMirror)), group);
  } else if (kind == 2) {
    uint32_t list = Load32(base, body + ph::kKindSubBodies), count = Load32(base, body + ph::kKindSubBodies + 4);
    for (uint32_t i = 0; i < count; ++i) {
      StoreGroup(base, Load32(base, list + 4 * i) + uint32_t(offsetof(PSBody, groupIndexMirror)), group);
    }
  }

  kiln::memory::Store<uint32_t>(base, body + 16, 0xFFFFFFFFu);
  float scale = (b->bodyFlags & ph::kBodyFlagDefaultScale) ? One(base) : static_cast<float>(job->timeScale);
  float factor = scale * kiln::memory::Load<float>(base, body + ph::kTimeFactor);
  CallVirtual(ctx, base, iface, 23, factor * step);
  CallVirtual(ctx, base, iface, 21, factor);

  // The flags as they stand before slot 16 clears the key-point bit.
  uint32_t body_flags = b->bodyFlags;
  if (body_flags & ph::kBodyFlagAfterStep) CallVirtual(ctx, base, iface, 16, kStateFlagsKeyPoint);
  bool active = CallVirtual<bool>(ctx, base, iface, 17);
  if (active || (body_flags & (ph::kBodyFlagAfterStep | ph::kBodyFlagKeepBounds)) != 0) {
    CallVirtual(ctx, base, iface, 16, kStateFlagsBounds);
    if (Load32(base, body + ph::kProxy) != 0) QuantizeBounds(ctx, base, iface, job->minRecords, job->maxRecords, group);
    CallVirtual(ctx, base, iface, 15, 1u);
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_PSCompoundStepJob_Execute, 0x821B41B0) {
  auto* job = Rec<PSCompoundStepJob>(base, ctx.r3.u32);
  uint32_t c = job->compound;
  float step = job->stepTime;
  uint32_t step_flags = CallVirtual<uint32_t>(ctx, base, c, 2);
  // The environment changed and the compound hears of it: slot 24 gets the
  // world's flags and contact word.
  if ((job->worldFlags & 0xC) != 0 && (Load32(base, c + 124) & 0x10) != 0) {
    CallVirtual(ctx, base, c, 24, static_cast<uint32_t>(job->worldFlags), static_cast<uint32_t>(job->contactWord));
  }
  if (step_flags & ph::kBodyFlagAfterStep) CallAt(ph::kCompoundPrepareStep, ctx, base, c);
  uint32_t collision = CallAt<uint32_t>(ph::kCompoundBeginCollision, ctx, base, c);
  CallAt(ph::kCompoundCollideEnvironment, ctx, base, collision);
  CallAt(ph::kCompoundUpdateSubBodies, ctx, base, c);
  CallVirtual(ctx, base, c, 16, 1u);

  uint32_t list = Load32(base, c + ph::kCompoundSubBodies), count = Load32(base, c + ph::kCompoundSubBodyCount);
  for (uint32_t i = 0; i < count; ++i) {
    if (Rec<PSBody>(base, Load32(base, list + 4 * i))->moduleList1 != 0) {
      CallAt(ph::kCompoundSubBodyStep, ctx, base, c, step);
      break;
    }
  }

  uint32_t group = job->group >> 16;
  CallAt(ph::kCompoundUpdateGroup, ctx, base, c, group);
  for (uint32_t i = 0; i < count; ++i) kiln::memory::Store<uint32_t>(base, Load32(base, list + 4 * i) + 16, 0xFFFFFFFFu);

  float factor = (step_flags & ph::kBodyFlagDefaultScale) ? One(base) : static_cast<float>(job->timeScale);
  CallAt(ph::kCompoundStepModules, ctx, base, c, factor);
  CallAt(ph::kCompoundSyncSubBodies, ctx, base, c, factor);
  QuantizeBounds(ctx, base, c, job->minRecords, job->maxRecords, group);
  CallVirtual(ctx, base, c, 15, 1u);
}

KILN_GUEST_FUNCTION(vel_PSFinishBodiesJob_Execute, 0x821B4438) {
  auto* job = Rec<PSFinishBodiesJob>(base, ctx.r3.u32);
  uint32_t count = job->count;
  for (uint32_t i = 0; i < count; ++i) FinishBody(ctx, base, job, job->bodies[i], job->groups[i] >> 16);
}
