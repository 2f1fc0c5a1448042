// A body's step forces and velocity integration: gravity and the queued
// forces go into the step accumulators, then the velocities are advanced from
// them, capped for mode-1 bodies and damped. All arithmetic single precision.
#include <cmath>

#include "base/record.h"
#include "math/constants.h"
#include "physics/bodies/body_constants.h"
#include "physics/bodies/body_ops.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

// (body; f1 dt)
KILN_GUEST_FUNCTION(vel_PSBody_ApplyStepForces, 0x822157A0) {
  const uint32_t body = ctx.r3.u32;
  const float dt = float(ctx.f1);
  auto* b = Rec<PSBody>(base, body);
  const int32_t state = b->activationState;
  const bool forcesApply = (b->bodyFlags & bd::kFlagStatic) == 0 && b->primitives.primitiveCount != 0 &&
                           state != 1 && state != 4 && !bd::OwnerDrives(base, b);
  if (forcesApply) {
    const float mass = b->mass;
    for (int i = 0; i < 3; ++i) {
      b->forceAccumulator[i] = float(b->forceAccumulator[i]) + mass * float(b->params.gravity[i]) + float(b->pendingForce[i]);
      b->torqueAccumulator[i] = float(b->torqueAccumulator[i]) + float(b->pendingTorque[i]);
    }
    const uint32_t zero = mk::Word(base, mk::kZeroA);
    for (int i = 0; i < 3; ++i) {
      kiln::memory::Store<uint32_t>(base, body + uint32_t(offsetof(PSBody, pendingForce)) + 4 * i, zero);
      kiln::memory::Store<uint32_t>(base, body + uint32_t(offsetof(PSBody, pendingTorque)) + 4 * i, zero);
    }
  }
  vel::guest::Call(&vel_PSBody_IntegrateVelocities, ctx, base, body, dt);
}

// (body; f1 dt)
KILN_GUEST_FUNCTION(vel_PSBody_IntegrateVelocities, 0x82217950) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  const float dt = float(ctx.f1);
  const float zero = mk::F(base, mk::kZeroA);
  const float inverseMass = b->inverseMass;
  float v[3], w[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = float(b->linearVelocity[i]) + float(b->forceAccumulator[i]) * inverseMass * dt;
    w[i] = b->angularVelocity[i];
  }
  const float t[3] = {b->torqueAccumulator[0], b->torqueAccumulator[1], b->torqueAccumulator[2]};
  if ((t[0] * t[0] + t[1] * t[1]) + t[2] * t[2] > zero) {
    float change[3];
    bd::MulColumn(b->invInertiaWorld, t, change);
    for (int i = 0; i < 3; ++i) w[i] = w[i] + change[i] * dt;
  }
  if (b->bodyMode == 1) {
    const float s = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
    const float limit = mk::F(base, bd::k::kMaxAngularStep);
    if (s * dt > limit) {
      const float scale = (limit / dt) / s;
      for (float& c : w) c = c * scale;
    }
  }
  const float linearFactor = b->linearDampingFactor, angularFactor = b->angularDampingFactor;
  for (int i = 0; i < 3; ++i) {
    b->linearVelocity[i] = v[i] * linearFactor;
    b->angularVelocity[i] = w[i] * angularFactor;
  }
}

// (body): the six floats of torqueAccumulator and forceAccumulator to zero.
KILN_GUEST_FUNCTION(vel_PSBody_ClearForceAccumulators, 0x82219FA0) {
  const uint32_t zero = mk::Word(base, mk::kZeroA);
  const uint32_t at = ctx.r3.u32 + uint32_t(offsetof(PSBody, torqueAccumulator));
  for (uint32_t i = 0; i < 6; ++i) kiln::memory::Store<uint32_t>(base, at + 4 * i, zero);
}
