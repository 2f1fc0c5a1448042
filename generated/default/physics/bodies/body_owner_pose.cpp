// The body's pose towards its game object: the blended pose written into the
// owner every frame, the tracked bone point, and the reverse direction
// (transform rebuilt from the shown pose, position and orientation taken
// from the owner). A body without an owner has nothing to show or take: these
// operations then do nothing.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/guest_memory.h"
#include "logic/game_object.h"
#include "math/constants.h"
#include "physics/bodies/body_ops.h"
#include "physics/bodies/body_owner_pose.h"
#include "physics/bodies/body_pose.h"
#include "physics/bodies/role_constants.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bd = vel::physics::body;
namespace mk = vel::math::k;

namespace {

float OwnerF(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }
uint32_t OwnerWord(uint8_t* base, uint32_t a) { return kiln::memory::Load<uint32_t>(base, a); }

}  // namespace

// (body; f1 blend factor, f2 frame time)
KILN_GUEST_FUNCTION(vel_PSBody_Interpolate, 0x82219680) {
  const uint32_t body = ctx.r3.u32;
  const float a = float(ctx.f1);
  const double frameTime = ctx.f2;
  auto* b = Rec<PSBody>(base, body);
  const uint32_t g = b->object.owner;
  if (g == 0 || OwnerWord(base, g + bd::kOwnerDrivesWord) != 0 || OwnerWord(base, g + bd::kOwnerPhysicsWord) != 0) return;
  const float one = mk::F(base, mk::kOneA);
  const float t = (b->bodyFlags & (0x1u | 0x01000000u)) != 0 ? one : a;
  vel::guest::StackFrame frame(ctx, base, 112);
  const uint32_t q = frame.local(0), m = frame.local(16), offset = frame.local(80);
  vel::guest::CallAt(bd::kSlerp, ctx, base, body + uint32_t(offsetof(PSBody, previousRotation)), q,
                     body + uint32_t(offsetof(PSBody, objectRotation)), t);
  vel::guest::Call(&vel_PSBody_QuaternionToMatrix, ctx, base, m, q);
  const bool scaled = (b->bodyFlags & bd::kFlagScaled) != 0;
  for (uint32_t row = 0; row < 3; ++row) {
    const float s = scaled ? float(b->axisScale[2 - row]) : OwnerF(base, g + bd::kOwnerScale + 4 * (2 - row));
    for (uint32_t c = 0; c < 3; ++c) kiln::memory::Store<float>(base, m + 16 * row + 4 * c, OwnerF(base, m + 16 * row + 4 * c) * s);
  }
  const bool atCentre = (b->bodyFlags & bd::kFlagCentreOfMassPose) != 0;
  if (atCentre) {
    vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, offset, body + uint32_t(offsetof(PSBody, localCenterOfMass)),
                     body + uint32_t(offsetof(PSBody, transform)));
  }
  for (uint32_t i = 0; i < 3; ++i) {
    const float current = atCentre ? float(b->transform[12 + i]) : float(b->objectTransform[12 + i]);
    float p = float(b->previousPosition[i]) * (one - t) + current * t;
    if (atCentre) p = p - OwnerF(base, offset + 4 * i);
    kiln::memory::Store<float>(base, m + 48 + 4 * i, p);
  }
  std::memcpy(kiln::memory::Translate(base, g + bd::kOwnerLocalMatrix), kiln::memory::Translate(base, m), 64);
  vel::guest::Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, g);
  vel::guest::Call(&vel_PSBody_TrackAttachBone, ctx, base, body, frameTime);
}

// (body; f1 frame time T): the children's 3D objects, then the tracked bone
// point and its smoothed velocity. With T = 0 the velocity is kept (no
// division by zero) and the point is still recorded.
KILN_GUEST_FUNCTION(vel_PSBody_TrackAttachBone, 0x82219B98) {
  const uint32_t body = ctx.r3.u32;
  const double frameTime = ctx.f1;
  auto* b = Rec<PSBody>(base, body);
  const uint32_t g = b->object.owner;
  if (g == 0) return;
  for (uint32_t c = OwnerWord(base, g + bd::kOwnerFirstChild); c != 0; c = OwnerWord(base, c + bd::kOwnerNextChild)) {
    const uint32_t object3d = OwnerWord(base, c + bd::kOwnerObject3d);
    if (object3d != 0) vel::guest::CallVirtual(ctx, base, object3d, 9, frameTime);
  }
  const uint32_t bone = uint32_t(int32_t(b->attachBone));
  if (bone > 254) return;
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t bones = OwnerWord(base, OwnerWord(base, g + bd::kOwnerSkeleton) + 40);
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, frame.local(0), bones + 144 * bone + 48,
                   body + uint32_t(offsetof(PSBody, objectTransform)));
  float p[3];
  for (uint32_t i = 0; i < 3; ++i) p[i] = OwnerF(base, frame.local(4 * i));
  const float zero = mk::F(base, mk::kZeroA), T = float(frameTime);
  auto lengthSq = [](const vel::be<float> (&v)[3]) {
    return (float(v[0]) * float(v[0]) + float(v[1]) * float(v[1])) + float(v[2]) * float(v[2]);
  };
  if ((lengthSq(b->attachPoint) > zero || lengthSq(b->attachVelocity) > zero) && T != zero) {
    const float inverse = mk::F(base, mk::kOneA) / T;
    for (int i = 0; i < 3; ++i) {
      b->attachVelocity[i] =
          (float(b->attachVelocity[i]) + (p[i] - float(b->attachPoint[i])) * inverse) * bd::role::kAttachVelocityBlend;
    }
  }
  for (int i = 0; i < 3; ++i) b->attachPoint[i] = p[i];
}

// (body): transform from the shown pose and the centre of mass; its inverse.
KILN_GUEST_FUNCTION(vel_PSBody_RebuildTransform, 0x822193C8) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  vel::guest::StackFrame frame(ctx, base, 48);
  const uint32_t world = frame.local(0), local = frame.local(16), w = frame.local(32);
  vel::guest::CallVirtual(ctx, base, body, 12, world, local);
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, w, local, body + uint32_t(offsetof(PSBody, objectTransform)));
  const float zero = mk::F(base, mk::kZeroA), one = mk::F(base, mk::kOneA);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) b->transform[4 * r + c] = b->objectTransform[4 * r + c];
    b->transform[4 * r + 3] = zero;
  }
  for (uint32_t i = 0; i < 3; ++i) b->transform[12 + i] = OwnerF(base, w + 4 * i);
  b->transform[15] = one;
  const uint32_t transform = body + uint32_t(offsetof(PSBody, transform));
  const uint32_t inverse = body + uint32_t(offsetof(PSBody, inverseTransform));
  if ((b->bodyFlags & bd::kFlagScaled) != 0) {
    vel::guest::Call(&xdk::D3DXMatrixInverse, ctx, base, inverse, 0u, transform);
  } else {
    vel::guest::CallAt(bd::kInvertRigid, ctx, base, transform, inverse);
  }
}

// (body): the position from the owner's world matrix.
KILN_GUEST_FUNCTION(vel_PSBody_PlaceAtOwner, 0x82218D00) {
  const uint32_t body = ctx.r3.u32;
  auto* b = Rec<PSBody>(base, body);
  const uint32_t g = b->object.owner;
  if (g == 0) return;
  for (uint32_t i = 0; i < 3; ++i) b->objectTransform[12 + i] = OwnerF(base, g + bd::kOwnerWorldMatrix + 48 + 4 * i);
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, frame.local(0),
                   body + uint32_t(offsetof(PSBody, localCenterOfMass)), body + uint32_t(offsetof(PSBody, objectTransform)));
  for (uint32_t i = 0; i < 3; ++i) b->transform[12 + i] = OwnerF(base, frame.local(4 * i));
  const bool atCentre = (b->bodyFlags & bd::kFlagCentreOfMassPose) != 0;
  for (int i = 0; i < 3; ++i) b->previousPosition[i] = atCentre ? b->transform[12 + i] : b->objectTransform[12 + i];
}

// (body, byte: also reset the previous rotation): orientation and scale from
// the owner's world matrix.
KILN_GUEST_FUNCTION(vel_PSBody_SetOrientationFromOwner, 0x82218D98) {
  const uint32_t body = ctx.r3.u32;
  const uint32_t resetPrevious = ctx.r4.u32 & 0xFF;
  auto* b = Rec<PSBody>(base, body);
  const uint32_t g = b->object.owner;
  if (g == 0) return;
  float rows[3][3], length[3];
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 3; ++c) rows[r][c] = OwnerF(base, g + bd::kOwnerWorldMatrix + 16 * r + 4 * c);
    length[r] = std::sqrt((rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1]) + rows[r][2] * rows[r][2]);
  }
  b->axisScale[0] = length[2];
  b->axisScale[1] = length[1];
  b->axisScale[2] = length[0];
  bool scaled = false;
  for (float l : length) scaled = scaled || l > bd::role::kUpperScaleLimit || l < bd::role::kLowerScaleLimit;
  b->bodyFlags = scaled ? (b->bodyFlags | bd::kFlagScaled) : (b->bodyFlags & ~bd::kFlagScaled);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      b->objectTransform[4 * r + c] = rows[r][c];
      b->transform[4 * r + c] = rows[r][c];
    }
  }
  vel::guest::Call(&vel_PSBody_UpdateObjectRotation, ctx, base, body);
  if (resetPrevious == 1) {
    for (int i = 0; i < 4; ++i) b->previousRotation[i] = b->objectRotation[i];
  }
}
