// Physics job items: the collision scratch job, body collision, integration
// with the rest-state update, compound integration and primitive queries.
// Each item works on its own bodies; the routines it calls belong to the
// physics world, collision and module layers and are reached by address.
#include "jobs/physics_jobs.h"

#include "base/record.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

namespace ph = vel::jobs::physics;
using vel::base::Rec;
using vel::guest::CallAt;
using vel::guest::CallVirtual;

namespace {

uint32_t Word(uint8_t* base, uint32_t address) { return kiln::memory::Load<uint32_t>(base, address); }
float PhysicsFloat(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }

// Collide one body: refresh its contacts, collide it with the parameter block
// (the environment cache's, unless the item brings its own), then process
// its six contact lists when it has any.
void CollideBody(PPCContext& ctx, uint8_t* base, uint32_t body, uint32_t params, bool ask_interface) {
  CallAt(ph::kUpdateContacts, ctx, base, body);
  bool collide = true;
  if (ask_interface) {
    collide = CallVirtual<bool>(ctx, base, body + ph::kInterface, 13);
    if (collide) params = CallAt<uint32_t>(ph::kEnvCacheUpdate, ctx, base, body + ph::kInterface, 0u);
  }
  if (collide) {
    CallAt(ph::kCollideBody, ctx, base, body + uint32_t(offsetof(PSBody, primitives)), Word(base, params + 4),
           Word(base, params + 8), Word(base, params), Word(base, params + 16), Word(base, params + 12),
           params + 32, body + uint32_t(offsetof(PSBody, contactManifolds)));
  }
  auto* b = Rec<PSBody>(base, body);
  if (b->contactManifolds[0] == 0) return;
  for (int i = 0; i < 6; ++i) CallAt(ph::kContactListProcess, ctx, base, static_cast<uint32_t>(b->contactManifolds[i]));
}

// The rest (sleep) state after a step, from the state, the timer against the
// threshold and whether the body may go to rest directly (bit 21).
void UpdateRestState(uint8_t* base, PSBody* b) {
  uint32_t state = static_cast<uint32_t>(int32_t(b->activationState));
  bool over = static_cast<float>(b->sleepTimer) > static_cast<float>(b->restDelay);
  bool direct = (b->bodyFlags & ph::kBodyFlagDirectRest) != 0;
  auto rest = [&](uint32_t next) {
    b->activationState = static_cast<int32_t>(next);
    b->stepFlags = b->stepFlags & ~1u;
  };
  switch (state) {
    case 3:
    case 4:
      return;
    case 0:
      if (over) rest(direct ? 1 : 2);
      return;
    case 1:
      if (!direct) {
        float zero = vel::math::k::F(base, vel::math::k::kZeroA);
        for (auto& v : b->linearVelocity) v = zero;
        for (auto& v : b->angularVelocity) v = zero;
      }
      return;
    case 2:
      if (direct) rest(1);
      return;
    default:  // 5 and above
      if (!over) {
        rest(0);
      } else if (direct) {
        rest(1);
      }
      return;
  }
}

void ResetAccumulators(uint8_t* base, PSBody* b) {
  float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  for (auto& a : b->torqueAccumulator) a = zero;
  for (auto& a : b->forceAccumulator) a = zero;
}

bool Moving(const PSBody* b) { return b->activationState != 1 && b->activationState != 4; }

}  // namespace

KILN_GUEST_FUNCTION(vel_PSWorldJob_Execute, 0x821B3998) {
  uint32_t item = ctx.r3.u32;
  uint32_t scratch = CallAt<uint32_t>(ph::kAcquireScratch, ctx, base, ph::kPhysicsWorld);
  CallAt(ph::kRunWorldJob, ctx, base, scratch, Word(base, item + 12), Word(base, item + 8), Word(base, item + 20),
         Word(base, item + 16), PhysicsFloat(base, item + 24));
  // Release the context only when it is still marked busy.
  uint32_t busy = 1;
  vel::mem::CompareExchange32(base, scratch + 152, busy, 0);
}

KILN_GUEST_FUNCTION(vel_PSCollideBodyJob_Execute, 0x821B47C0) {
  CollideBody(ctx, base, Word(base, ctx.r3.u32 + 8), 0, true);
}

KILN_GUEST_FUNCTION(vel_PSCollideBodyParamsJob_Execute, 0x821B4880) {
  uint32_t item = ctx.r3.u32;
  CollideBody(ctx, base, Word(base, item + 8), Word(base, item + 12), false);
}

KILN_GUEST_FUNCTION(vel_PSCollideBodiesJob_Execute, 0x821B3A28) {
  uint32_t item = ctx.r3.u32;
  uint32_t count = Word(base, item + 72);
  for (uint32_t i = 0; i < count; ++i) CollideBody(ctx, base, Word(base, item + 8 + 4 * i), 0, true);
}

KILN_GUEST_FUNCTION(vel_PSIntegrateBodiesJob_Execute, 0x821B3AF0) {
  uint32_t item = ctx.r3.u32;
  uint32_t count = Word(base, item + 72);
  float step = PhysicsFloat(base, item + 76), world_scale = PhysicsFloat(base, item + 80);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t body = Word(base, item + 8 + 4 * i);
    auto* b = Rec<PSBody>(base, body);
    uint32_t iface = body + ph::kInterface;
    ResetAccumulators(base, b);
    if (b->moduleList4 != 0) CallVirtual(ctx, base, iface, 28, step);
    float scale = (b->bodyFlags & ph::kBodyFlagDefaultScale) ? vel::math::k::F(base, vel::math::k::kOneA) : world_scale;
    float factor = scale * PhysicsFloat(base, body + ph::kTimeFactor);
    CallAt(ph::kStepDynamics, ctx, base, body, step, factor);
    UpdateRestState(base, b);
    if (Moving(b)) CallAt(ph::kAdvanceTransform, ctx, base, body, step);
    CallVirtual(ctx, base, iface, 22, factor);
    CallAt(ph::kEndStep, ctx, base, body);
    if (CallVirtual<bool>(ctx, base, iface, 33)) CallVirtual(ctx, base, iface, 29, step);
  }
}

KILN_GUEST_FUNCTION(vel_PSIntegrateCompoundJob_Execute, 0x821B3D60) {
  uint32_t item = ctx.r3.u32;
  uint32_t compound = Word(base, item + 8);
  float step = PhysicsFloat(base, item + 12), item_scale = PhysicsFloat(base, item + 16);
  uint32_t step_flags = CallVirtual<uint32_t>(ctx, base, compound, 2);
  float scale = (step_flags & ph::kBodyFlagDefaultScale) ? vel::math::k::F(base, vel::math::k::kOneA) : item_scale;
  float factor = scale * PhysicsFloat(base, compound + 140);
  uint32_t list = Word(base, compound + ph::kCompoundSubBodies), count = Word(base, compound + ph::kCompoundSubBodyCount);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t body = Word(base, list + 4 * i);
    auto* b = Rec<PSBody>(base, body);
    ResetAccumulators(base, b);
    if (b->moduleList4 != 0) CallAt(ph::kApplyForces, ctx, base, body, step);
    CallAt(ph::kStepDynamics, ctx, base, body, step, factor);
    UpdateRestState(base, b);
    if (Moving(b)) CallAt(ph::kIntegrateStep, ctx, base, body, step);
    CallAt(ph::kEndStep, ctx, base, body);
    if (b->moduleList8 != 0) CallAt(ph::kPostStep, ctx, base, body, step);
  }
  CallAt(ph::kCompoundFinishStep, ctx, base, compound, factor);
}

KILN_GUEST_FUNCTION(vel_PSPrimitiveQueryJob_Execute, 0x821B3FB0) {
  uint32_t item = ctx.r3.u32, context = ctx.r4.u32;
  CallAt(ph::kRunQuery, ctx, base, item + 8, context);
}
