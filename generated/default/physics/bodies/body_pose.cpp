// The body's own pose operations: integration that refreshes the pose shown
// for the owner, the rotation quaternion of that pose, the previous-step
// pose, and translation of both poses.
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/bodies/body_ops.h"
#include "physics/bodies/body_pose.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

// (body; f1 dt): integration, then (when the transform advanced) the shown
// pose from the transform less the rotated centre-of-mass offset.
KILN_GUEST_FUNCTION(vel_PSBody_Integrate, 0x82219AA8) {
  const uint32_t body = ctx.r3.u32;
  const float dt = float(ctx.f1);
  vel::guest::Call(&vel_PSBody_IntegrateStep, ctx, base, body, dt);
  auto* b = Rec<PSBody>(base, body);
  if ((b->stepFlags & bd::kStepAdvanced) == 0) return;
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) b->objectTransform[4 * r + c] = b->transform[4 * r + c];
    b->objectTransform[4 * r + 3] = zero;
  }
  b->objectTransform[15] = one;
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, frame.local(0),
                   body + uint32_t(offsetof(PSBody, localCenterOfMass)), body + uint32_t(offsetof(PSBody, transform)));
  for (uint32_t i = 0; i < 3; ++i) {
    b->objectTransform[12 + i] = float(b->transform[12 + i]) - kiln::memory::Load<float>(base, frame.local(4 * i));
  }
  vel::guest::Call(&vel_PSBody_UpdateObjectRotation, ctx, base, body);
}
KILN_GUEST_ALIAS(vel_PSBody_AdvanceTransform, vel_PSBody_Integrate);

// (body): objectRotation from objectTransform (orthonormalised when scaled).
KILN_GUEST_FUNCTION(vel_PSBody_UpdateObjectRotation, 0x82218B60) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  uint32_t matrix = body + uint32_t(offsetof(PSBody, objectTransform));
  vel::guest::StackFrame frame(ctx, base, 64);
  if ((b->bodyFlags & bd::kFlagScaled) != 0) {
    std::memcpy(frame.host(0), kiln::memory::Translate(base, matrix), 64);
    matrix = frame.local(0);
    vel::guest::Call(&vel_BUMatrix_Orthonormalize, ctx, base, matrix);
  }
  vel::guest::Call(&vel_BUQuaternion_FromMatrix, ctx, base, matrix, body + uint32_t(offsetof(PSBody, objectRotation)));
}

// (body): previousPosition from the transform (placed at the centre of mass)
// or the shown pose; previousRotation = objectRotation.
KILN_GUEST_FUNCTION(vel_PSBody_SavePreviousPose, 0x82218BC8) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  const bool atCentre = (b->bodyFlags & bd::kFlagCentreOfMassPose) != 0;
  for (int i = 0; i < 3; ++i) b->previousPosition[i] = atCentre ? b->transform[12 + i] : b->objectTransform[12 + i];
  for (int i = 0; i < 4; ++i) b->previousRotation[i] = b->objectRotation[i];
}

// (body, vector): both poses move by the vector.
KILN_GUEST_FUNCTION(vel_PSBody_Translate, 0x82218C28) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  for (uint32_t i = 0; i < 3; ++i) {
    const float v = kiln::memory::Load<float>(base, ctx.r4.u32 + 4 * i);
    b->objectTransform[12 + i] = float(b->objectTransform[12 + i]) + v;
    b->transform[12 + i] = float(b->transform[12 + i]) + v;
  }
  b->bodyFlags = b->bodyFlags | 0x80u;
}
