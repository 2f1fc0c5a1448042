// The rigid body's implementation of the physics-object table (class table
// 0x8206A530): every operation receives the PSObject sub-object in r3 and
// reaches the body 776 bytes before it. Forwarding operations set r3 to the
// body and continue with the other registers unchanged.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/bodies/body_head.h"
#include "physics/bodies/body_object_ops.h"
#include "physics/bodies/body_ops.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

namespace {

uint32_t ObjectBody(const PPCContext& ctx) { return ctx.r3.u32 - bd::kObjectOffset; }
PSBody* ObjectBodyRec(uint8_t* base, const PPCContext& ctx) { return Rec<PSBody>(base, ObjectBody(ctx)); }

// r3 = the body, every other register as it came.
void ForwardTo(PPCContext& ctx, uint8_t* base, uint32_t target) {
  ctx.r3.u64 = ObjectBody(ctx);
  vel::guest::CallAt(target, ctx, base);
}
void ForwardToOwnSlot(PPCContext& ctx, uint8_t* base, uint32_t slot) {
  const uint32_t body = ObjectBody(ctx);
  ctx.r3.u64 = body;
  const uint32_t table = kiln::memory::Load<uint32_t>(base, body);
  vel::guest::CallAt(kiln::memory::Load<uint32_t>(base, table + 4 * slot), ctx, base);
}
void ForwardToFunction(PPCContext& ctx, uint8_t* base, PPCFunc* fn) {
  ctx.r3.u64 = ObjectBody(ctx);
  fn(ctx, base);
}

void ScaleVelocities(PSBody* b, float factor) {
  for (int i = 0; i < 3; ++i) {
    b->linearVelocity[i] = float(b->linearVelocity[i]) * factor;
    b->angularVelocity[i] = float(b->angularVelocity[i]) * factor;
  }
}

void SetState(PSBody* b, int32_t state) {
  b->stepFlags = b->stepFlags & ~bd::kStepAdvanced;
  b->activationState = state;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_PSBody_ObjectDelete, 0x8221A2A0) { ForwardToFunction(ctx, base, &vel_PSBody_Destroy); }
KILN_GUEST_FUNCTION(vel_PSBody_GetBodyFlags, 0x8221A330) { ctx.r3.u64 = uint32_t(ObjectBodyRec(base, ctx)->bodyFlags); }

// (object, bits): bodyFlags &= ~bits.
KILN_GUEST_FUNCTION(vel_PSBody_ClearBodyFlags, 0x82219F60) {
  auto* b = ObjectBodyRec(base, ctx);
  b->bodyFlags = b->bodyFlags & ~ctx.r4.u32;
}

// (object, bits): through the engine's flag remover when the bits hold the
// prepared bit 0x2 (the inertia is recomputed without it).
KILN_GUEST_FUNCTION(vel_PSBody_RemoveBodyFlags, 0x8221A308) {
  const uint32_t bits = ctx.r4.u32;
  if ((bits & bd::kFlagCentreOfMassPose) != 0) {
    vel::guest::Call(&vel_BUObject_RemoveFlags, ctx, base, ObjectBody(ctx), bits);
    return;
  }
  auto* b = ObjectBodyRec(base, ctx);
  b->bodyFlags = b->bodyFlags & ~bits;
}

KILN_GUEST_FUNCTION(vel_PSBody_ObjectPostStep, 0x822194D8) { ForwardToOwnSlot(ctx, base, bd::kSlotPostStep); }
KILN_GUEST_FUNCTION(vel_PSBody_ObjectInterpolate, 0x82219F88) { ForwardToOwnSlot(ctx, base, bd::kSlotInterpolate); }
KILN_GUEST_FUNCTION(vel_PSBody_ObjectIntegrate, 0x82219668) { ForwardToOwnSlot(ctx, base, bd::kSlotIntegrate); }

// (object): keyPointStart = the key primitive's shape centre, zero when the
// key primitive is out of range or inactive; kept when there is none (-1).
KILN_GUEST_FUNCTION(vel_PSBody_SaveKeyPoint, 0x822194F0) {
  auto* b = ObjectBodyRec(base, ctx);
  const int32_t k = b->keyPrimitive;
  if (k == -1) return;
  const uint32_t prim = b->primitives.primitives + 236 * uint32_t(k);
  const bool valid = uint32_t(k) < b->primitives.primitiveCount && prim != 0 &&
                     (kiln::memory::Load<uint32_t>(base, prim + 4) & 1) != 0;
  const uint32_t shape = valid ? kiln::memory::Load<uint32_t>(base, prim + 8) : 0;
  for (uint32_t i = 0; i < 3; ++i) {
    b->keyPointStart[i] = valid ? kiln::memory::Load<float>(base, shape + 56 + 4 * i) : mk::F(base, mk::kZeroA);
  }
}

KILN_GUEST_FUNCTION(vel_PSBody_IsExcluded, 0x82219F78) {
  ctx.r3.u64 = (ObjectBodyRec(base, ctx)->bodyFlags >> 13) & 1;
}
KILN_GUEST_FUNCTION(vel_PSBody_SetSolverIndex, 0x8221A300) { ObjectBodyRec(base, ctx)->solverIndex = int32_t(ctx.r4.u32); }
KILN_GUEST_FUNCTION(vel_PSBody_ClearStepFlags, 0x82219F48) {
  auto* b = ObjectBodyRec(base, ctx);
  b->stepFlags = b->stepFlags & ~ctx.r4.u32;
}
KILN_GUEST_FUNCTION(vel_PSBody_IsActive, 0x82219F10) {
  const int32_t s = ObjectBodyRec(base, ctx)->activationState;
  ctx.r3.u64 = (s != 1 && s != 4) ? 1 : 0;
}
KILN_GUEST_FUNCTION(vel_PSBody_ObjectApplyStepForces, 0x82219A08) {
  ForwardToFunction(ctx, base, &vel_PSBody_ApplyStepForces);
}

// (object, state, reset byte): held states 3 and 4 are never changed here.
KILN_GUEST_FUNCTION(vel_PSBody_SetActivationState, 0x8221A2B0) {
  auto* b = ObjectBodyRec(base, ctx);
  const int32_t s = b->activationState, n = int32_t(ctx.r4.u32);
  if (s == 3 || s == 4) return;
  if (n != s) b->stepFlags = b->stepFlags & ~bd::kStepAdvanced;
  b->activationState = n;
  if ((ctx.r5.u32 & 0xFF) != 0) b->sleepTimer = mk::F(base, mk::kZeroA);
}

KILN_GUEST_FUNCTION(vel_PSBody_GetActivationState, 0x8221A2A8) {
  ctx.r3.u64 = uint32_t(int32_t(ObjectBodyRec(base, ctx)->activationState));
}

// (object; f1 factor): back to unscaled velocities.
KILN_GUEST_FUNCTION(vel_PSBody_EndTimeFactor, 0x82219998) {
  auto* b = ObjectBodyRec(base, ctx);
  const float t = float(ctx.f1), one = mk::F(base, mk::kOneA);
  b->object.timeFactorCopy = one;
  b->timeFactor = one;
  ScaleVelocities(b, one / t);
}

// (object; f1 factor): velocities in the step's scaled time.
KILN_GUEST_FUNCTION(vel_PSBody_BeginTimeFactor, 0x82219938) {
  auto* b = ObjectBodyRec(base, ctx);
  const float t = float(ctx.f1);
  b->object.timeFactorCopy = t;
  b->timeFactor = t;
  ScaleVelocities(b, t);
}

// (object; f1 scaled step length, f2 passed on): the rest test, then the
// per-step rest decision.
KILN_GUEST_FUNCTION(vel_PSBody_UpdateActivation, 0x82219D88) {
  ForwardToOwnSlot(ctx, base, bd::kSlotTestRest);
  auto* b = Rec<PSBody>(base, ctx.r3.u32);  // r3 is the body after the forward
  const int32_t s = b->activationState;
  const bool rest = s == 1 || s == 2 || (s != 3 && float(b->sleepTimer) > float(b->restDelay));
  if (!rest) {
    if (s != 3 && s != 0 && s != 4) SetState(b, 0);
    return;
  }
  if ((b->bodyFlags & 0x2000u) != 0) {
    if (s != 1 && s != 3 && s != 4) SetState(b, 1);
    return;
  }
  if (s == 0) SetState(b, 2);
  if (b->activationState == 1) {
    const float zero = mk::F(base, mk::kZeroA);
    for (int i = 0; i < 3; ++i) {
      b->linearVelocity[i] = zero;
      b->angularVelocity[i] = zero;
    }
  }
}

// (object, world flags, contact-phase categories)
KILN_GUEST_FUNCTION(vel_PSBody_OnEnvironmentChange, 0x82219A10) {
  const uint32_t worldFlags = ctx.r4.u32, categories = ctx.r5.u32;
  const uint32_t body = ObjectBody(ctx);
  auto* b = Rec<PSBody>(base, body);
  if ((worldFlags & 0x8) == 0) {
    vel::guest::CallAt(bd::kWakeIfTouchingActive, ctx, base, body);
    return;
  }
  if ((categories & b->primitives.envCollideMask) == 0) return;
  if ((worldFlags & 0x10) != 0) {
    for (uint32_t at : {20u, 24u, 28u}) kiln::memory::Store<uint32_t>(base, body + bd::kObjectOffset + at, 0xFFFFFFFFu);
  }
  const int32_t s = b->activationState;
  if (s != 3 && s != 4) {
    if (s != 0) b->stepFlags = b->stepFlags & ~bd::kStepAdvanced;
    b->activationState = 0;
    b->sleepTimer = mk::F(base, mk::kZeroA);
  }
  vel::guest::CallAt(bd::kRemoveContactsByMask, ctx, base, body, categories);
}

KILN_GUEST_FUNCTION(vel_PSBody_ObjectUpdateKeyPoint, 0x82219928) { ForwardTo(ctx, base, bd::kUpdateKeyPoint); }
KILN_GUEST_FUNCTION(vel_PSBody_ObjectClearPrimitiveMarks, 0x82219FD0) { ForwardTo(ctx, base, bd::kClearPrimitiveMarks); }
KILN_GUEST_FUNCTION(vel_PSBody_ObjectRunModulePhase1, 0x82219D70) { ForwardTo(ctx, base, bd::kRunModulePhase1); }
KILN_GUEST_FUNCTION(vel_PSBody_ObjectRunModulePhase4, 0x82219D78) { ForwardTo(ctx, base, bd::kRunModulePhase4); }
KILN_GUEST_FUNCTION(vel_PSBody_ObjectRunModulePhase8, 0x82219D80) { ForwardTo(ctx, base, bd::kRunModulePhase8); }
KILN_GUEST_FUNCTION(vel_PSBody_HasModulePhase1, 0x82219D30) { ctx.r3.u64 = ObjectBodyRec(base, ctx)->moduleList1 != 0; }
KILN_GUEST_FUNCTION(vel_PSBody_HasModulePhase2, 0x82219D40) { ctx.r3.u64 = ObjectBodyRec(base, ctx)->moduleList2 != 0; }
KILN_GUEST_FUNCTION(vel_PSBody_HasModulePhase4, 0x82219D50) { ctx.r3.u64 = ObjectBodyRec(base, ctx)->moduleList4 != 0; }
KILN_GUEST_FUNCTION(vel_PSBody_HasModulePhase8, 0x82219D60) { ctx.r3.u64 = ObjectBodyRec(base, ctx)->moduleList8 != 0; }

// (object, out minimum, out maximum): the active primitives' box (the body's
// position when none is active), kept in boundsMin and boundsMax.
KILN_GUEST_FUNCTION(vel_PSBody_GetBounds, 0x82218A98) {
  const uint32_t body = ObjectBody(ctx), outMin = ctx.r4.u32, outMax = ctx.r5.u32;
  vel::guest::CallAt(bd::kWorldBounds, ctx, base, body + 168, outMin, outMax, body + 68);
  auto* b = Rec<PSBody>(base, body);
  for (uint32_t i = 0; i < 3; ++i) {
    b->boundsMin[i] = kiln::memory::Load<float>(base, outMin + 4 * i);
    b->boundsMax[i] = kiln::memory::Load<float>(base, outMax + 4 * i);
  }
}

// (object, out minimum, out maximum, frame or 0): continues into the primitive
// set's box in a frame.
KILN_GUEST_FUNCTION(vel_PSBody_GetBoundsInFrame, 0x82218AF8) {
  ctx.r3.u64 = ObjectBody(ctx) + 168;
  vel::guest::CallAt(bd::kBoundsInFrame, ctx, base);
}
KILN_GUEST_FUNCTION(vel_PSBody_GetCollideMask, 0x82219F30) {
  ctx.r3.u64 = uint32_t(ObjectBodyRec(base, ctx)->primitives.collideMask);
}
KILN_GUEST_FUNCTION(vel_PSBody_GetEnvCollideMask, 0x82219F38) {
  ctx.r3.u64 = uint32_t(ObjectBodyRec(base, ctx)->primitives.envCollideMask);
}
KILN_GUEST_FUNCTION(vel_PSBody_GetDisableMask, 0x82219F40) {
  ctx.r3.u64 = uint32_t(ObjectBodyRec(base, ctx)->primitives.disableMask);
}
KILN_GUEST_FUNCTION(vel_PSBody_ObjectNoOp, 0x82219AA0) {}

// The environment-collision byte of slot 13 asked by the collision job items:
// a body collides with the environment now when it is active (neither at
// rest nor held) and has an environment collision mask.
KILN_GUEST_FUNCTION(vel_PSBody_CollidesWithEnvironment, 0) {
  const auto* b = ObjectBodyRec(base, ctx);
  const int32_t s = b->activationState;
  ctx.r3.u64 = (s != 1 && s != 4 && b->primitives.envCollideMask != 0) ? 1 : 0;
}

// The fixed test of slot 34: a static body never joins an island.
KILN_GUEST_FUNCTION(vel_PSBody_IsFixed, 0) {
  ctx.r3.u64 = (ObjectBodyRec(base, ctx)->bodyFlags & bd::kFlagStatic) != 0 ? 1 : 0;
}
