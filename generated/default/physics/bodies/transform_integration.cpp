// Transform integration and the rest test: a body's transform is advanced by
// its velocities (rotation through a delta quaternion, translation by v dt),
// and the per-step rest test feeds its sleep timer or wakes it.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/bodies/body_constants.h"
#include "physics/bodies/body_ops.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

namespace {

float IntegrateLoadF(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }
void IntegrateStoreF(uint8_t* base, uint32_t a, float v) { kiln::memory::Store<float>(base, a, v); }

void IntegrateCopy64(uint8_t* base, uint32_t from, uint32_t to) {
  if (from != to) std::memmove(kiln::memory::Translate(base, to), kiln::memory::Translate(base, from), 64);
}

float IntegrateLengthSq(const float (&v)[3]) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

}  // namespace

// (body; f1 dt)
KILN_GUEST_FUNCTION(vel_PSBody_IntegrateStep, 0x822177A0) {
  const uint32_t body = ctx.r3.u32;
  const float dt = float(ctx.f1);
  auto* b = Rec<PSBody>(base, body);
  if (b->bodyMode == 0 && bd::OwnerDrives(base, b)) return;
  const float old[3] = {b->transform[12], b->transform[13], b->transform[14]};
  const uint32_t transform = body + uint32_t(offsetof(PSBody, transform));
  const uint32_t advanced = vel::guest::Call<uint32_t>(
      &vel_PSBody_IntegrateTransform, ctx, base, body, transform, body + uint32_t(offsetof(PSBody, linearVelocity)),
      body + uint32_t(offsetof(PSBody, angularVelocity)), 0u, transform, dt);
  if (advanced == 1) b->stepFlags = b->stepFlags | bd::kStepAdvanced;
  for (int i = 0; i < 3; ++i) {
    b->primitives.boundCentre[i] = float(b->primitives.boundCentre[i]) + (float(b->transform[12 + i]) - old[i]);
  }
  b->bodyFlags = b->bodyFlags | bd::kFlagMoved;
}

// (body, input transform, linear velocity, angular velocity, -, output
// transform; f1 dt) -> 1 when integrated, 0 when both velocities are zero.
// The output may be the input.
KILN_GUEST_FUNCTION(vel_PSBody_IntegrateTransform, 0x82217410) {
  const uint32_t body = ctx.r3.u32, input = ctx.r4.u32, output = ctx.r8.u32;
  const uint32_t vAt = ctx.r5.u32, wAt = ctx.r6.u32;
  const float dt = float(ctx.f1);
  auto* b = Rec<PSBody>(base, body);
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA), half = mk::F(base, mk::kHalfA);
  float v[3], w[3];
  for (uint32_t i = 0; i < 3; ++i) {
    v[i] = IntegrateLoadF(base, vAt + 4 * i);
    w[i] = IntegrateLoadF(base, wAt + 4 * i);
  }
  if (IntegrateLengthSq(v) == zero && IntegrateLengthSq(w) == zero) {
    IntegrateCopy64(base, input, output);
    ctx.r3.u64 = 0;
    return;
  }

  vel::guest::StackFrame frame(ctx, base, 160);
  const uint32_t work = frame.local(0), source = frame.local(64), q0At = frame.local(128);
  IntegrateCopy64(base, input, work);

  // The angular speed, limited so that one step turns at most maxRotationStep.
  const float speed = std::sqrt(IntegrateLengthSq(w));
  float s = speed;
  const float maxRotation = mk::F(base, bd::k::kMaxRotationStep);
  const bool limited = s * dt > maxRotation;
  if (limited) s = maxRotation / dt;
  // With the limit in force w is longer than s: the vector part takes w's
  // direction at the limited angle (w / |w|, not w / s), so that the step
  // turns exactly maxRotationStep. Unlimited, |w| = s and both agree.
  const float halfAngle = half * s * dt;
  float d[4];
  if (s < mk::F(base, bd::k::kSmallAngularSpeed)) {
    const float series = half * dt - dt * dt * dt * mk::F(base, bd::k::kSeriesCoefficient) * (s * s);
    const float direction = limited ? s / speed : one;
    for (int i = 0; i < 3; ++i) d[i] = (limited ? w[i] * direction : w[i]) * series;
  } else {
    const float sine = float(vel::guest::Call<double>(&xdk::sin, ctx, base, double(halfAngle)));
    const float factor = sine / (limited ? speed : s);
    for (int i = 0; i < 3; ++i) d[i] = w[i] * factor;
  }
  d[3] = float(vel::guest::Call<double>(&xdk::cos, ctx, base, double(halfAngle)));

  // The current orientation, from orthonormalised rows when the matrix is scaled.
  uint32_t rowsAt = input;
  if ((b->bodyFlags & bd::kFlagScaled) != 0) {
    IntegrateCopy64(base, input, source);
    vel::guest::Call(&vel_BUMatrix_Orthonormalize, ctx, base, source);
    rowsAt = source;
  }
  vel::guest::Call(&vel_BUQuaternion_FromMatrix, ctx, base, rowsAt, q0At);
  float q0[4];
  for (uint32_t i = 0; i < 4; ++i) q0[i] = IntegrateLoadF(base, q0At + 4 * i);

  // q = d q0 (Hamilton product), then normalised.
  float q[4] = {
      ((d[3] * q0[0] + d[0] * q0[3]) + d[1] * q0[2]) - d[2] * q0[1],
      ((d[3] * q0[1] - d[0] * q0[2]) + d[1] * q0[3]) + d[2] * q0[0],
      ((d[3] * q0[2] + d[0] * q0[1]) - d[1] * q0[0]) + d[2] * q0[3],
      ((d[3] * q0[3] - d[0] * q0[0]) - d[1] * q0[1]) - d[2] * q0[2],
  };
  const float inverseLength = one / std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
  for (float& c : q) c = c * inverseLength;
  for (uint32_t i = 0; i < 4; ++i) IntegrateStoreF(base, q0At + 4 * i, q[i]);

  // The rotation rows from q; the translation row is restored below.
  const float translation[3] = {IntegrateLoadF(base, input + 48), IntegrateLoadF(base, input + 52),
                                IntegrateLoadF(base, input + 56)};
  vel::guest::Call(&vel_PSBody_QuaternionToMatrix, ctx, base, work, q0At);
  if ((b->bodyFlags & bd::kFlagScaled) != 0) {
    // axisScale holds the Z, Y, X rows' lengths in that order.
    for (uint32_t row = 0; row < 3; ++row) {
      const float scale = b->axisScale[2 - row];
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t at = work + 16 * row + 4 * c;
        IntegrateStoreF(base, at, IntegrateLoadF(base, at) * scale);
      }
    }
  }
  for (uint32_t i = 0; i < 3; ++i) IntegrateStoreF(base, work + 48 + 4 * i, translation[i] + v[i] * dt);
  IntegrateCopy64(base, work, output);
  ctx.r3.u64 = 1;
}

// (output 4x4, unit quaternion x, y, z, w): the rotation rows in the
// row-vector convention; fourth column and translation row zero, [3][3] one.
KILN_GUEST_FUNCTION(vel_PSBody_QuaternionToMatrix, 0x82218770) {
  const uint32_t out = ctx.r3.u32, qAt = ctx.r4.u32;
  const float x = IntegrateLoadF(base, qAt), y = IntegrateLoadF(base, qAt + 4), z = IntegrateLoadF(base, qAt + 8),
              w = IntegrateLoadF(base, qAt + 12);
  const float one = mk::F(base, mk::kOneA), zero = mk::F(base, mk::kZeroA), two = mk::F(base, mk::kTwoA);
  const float xx = two * x * x, yy = two * y * y, zz = two * z * z;
  const float xy = two * x * y, xz = two * x * z, yz = two * y * z;
  const float wx = two * w * x, wy = two * w * y, wz = two * w * z;
  const float m[16] = {
      one - (yy + zz), xy + wz,         xz - wy,         zero,  //
      xy - wz,         one - (xx + zz), yz + wx,         zero,  //
      xz + wy,         yz - wx,         one - (xx + yy), zero,  //
      zero,            zero,            zero,            one,
  };
  for (uint32_t i = 0; i < 16; ++i) IntegrateStoreF(base, out + 4 * i, m[i]);
}

// (body; f1 dt, f2 the caller's rest scale k)
KILN_GUEST_FUNCTION(vel_PSBody_TestRest, 0x82215908) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  const float dt = float(ctx.f1), k = float(ctx.f2);
  const int32_t state = b->activationState;
  if (state == 1 || state == 3) return;
  const float v[3] = {b->linearVelocity[0], b->linearVelocity[1], b->linearVelocity[2]};
  const float w[3] = {b->angularVelocity[0], b->angularVelocity[1], b->angularVelocity[2]};
  const bool still = IntegrateLengthSq(v) < float(b->sleepLinearThresholdSq) * k &&
                     IntegrateLengthSq(w) < float(b->sleepAngularThresholdSq) * k;
  if (still) {
    b->sleepTimer = float(b->sleepTimer) + dt * k;
    return;
  }
  if (state == 4) return;
  if (state != 0) b->stepFlags = b->stepFlags & ~bd::kStepAdvanced;
  b->activationState = 0;
  b->sleepTimer = mk::F(base, mk::kZeroA);
}
KILN_GUEST_ALIAS(vel_PSBody_StepDynamics, vel_PSBody_TestRest);
