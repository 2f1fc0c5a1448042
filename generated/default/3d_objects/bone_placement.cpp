// Placing one bone by hand: from axes and a position in the bone's parent
// space, or in world space carried into it by the parent's inverse. Both
// keep the bone's scale and rebuild an orthonormal frame from the Y and Z
// axes given, then have the skeleton and the world matrices recomputed.
#include <atomic>
#include <cmath>
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "math/constants.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

struct BoneVec3 {
  float x, y, z;
};

float BoneAxisLength(const BoneVec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

BoneVec3 BoneRow(const vel::be<float> (&row)[4]) { return {row[0], row[1], row[2]}; }

BoneVec3 LoadBoneVec3(uint8_t* base, uint32_t address) {
  const auto* v = Rec<vel::be<float>>(base, address);
  return {v[0], v[1], v[2]};
}

// The three axes rebuilt orthonormal from rows 1 and 2 and scaled back by
// the old axis lengths. False when a divisor is 0 or a result is not finite
// (a zero axis, or Z parallel to Y): the bone is then left as it was.
bool BoneOrthonormalise(BoneVec3 (&axes)[3], const float (&scale)[3]) {
  BoneVec3& x = axes[0];
  BoneVec3& y = axes[1];
  BoneVec3& z = axes[2];
  const float ly = BoneAxisLength(y);
  if (ly == 0.0f) return false;
  const float iy = 1.0f / ly;
  y = {y.x * iy, y.y * iy, y.z * iy};
  const float d = z.x * y.x + z.y * y.y + z.z * y.z;
  z = {z.x - d * y.x, z.y - d * y.y, z.z - d * y.z};
  const float lz = BoneAxisLength(z);
  if (lz == 0.0f) return false;
  const float iz = 1.0f / lz;
  z = {z.x * iz, z.y * iz, z.z * iz};
  x = {y.y * z.z - y.z * z.y, y.z * z.x - y.x * z.z, y.x * z.y - y.y * z.x};
  for (int i = 0; i < 3; ++i) {
    BoneVec3& a = axes[i];
    a = {a.x * scale[i], a.y * scale[i], a.z * scale[i]};
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z)) return false;
  }
  return true;
}

void WarnDegenerateBoneAxes(uint32_t object, uint32_t bone) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    KILN_LOG_WARN(vel, "[3d objects] bone {} of {:08X}: zero or parallel axes, bone left unchanged", bone, object);
  }
}

// The bone record of a placement, or 0 when the object has no bone storage
// or the index is not below the bone count.
uint32_t PlacedBone(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t index) {
  if (Rec<Obj3d>(base, object)->flags & vel::objects3d::kNoBoneStorage) return 0;
  return vel::guest::Call<uint32_t>(&vel_3dObj_GetBoneRecord, ctx, base, object, index);
}

// Axes given (already in the parent's space, 0 = keep) orthonormalised and
// written with the position; then the skeleton and the world matrices.
void FinishBonePlacement(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t index, uint32_t bone,
                         const BoneVec3* y, const BoneVec3* z, const BoneVec3* position) {
  Obj3dBone* b = Rec<Obj3dBone>(base, bone);
  BoneVec3 axes[3] = {BoneRow(b->local[0]), BoneRow(b->local[1]), BoneRow(b->local[2])};
  const float scale[3] = {BoneAxisLength(axes[0]), BoneAxisLength(axes[1]), BoneAxisLength(axes[2])};
  if (y) axes[1] = *y;
  if (z) axes[2] = *z;
  if (!BoneOrthonormalise(axes, scale)) {
    WarnDegenerateBoneAxes(object, index);
    return;
  }
  Obj3d* o = Rec<Obj3d>(base, object);
  o->flags = o->flags | vel::objects3d::kBonesChanged;
  for (int i = 0; i < 3; ++i) {
    b->local[i][0] = axes[i].x;
    b->local[i][1] = axes[i].y;
    b->local[i][2] = axes[i].z;
  }
  if (position) {
    b->local[3][0] = position->x;
    b->local[3][1] = position->y;
    b->local[3][2] = position->z;
  }
  const uint32_t data = vel::guest::Call<uint32_t>(&vel_3dObj_GetInstanceData, ctx, base, object);
  const uint32_t tree = Rec<Obj3dInstanceData>(base, data)->animTree;
  vel::guest::CallByName("vel_ANSkeleton_SetBoneMatrix", ctx, base, tree, object, index, 1u);
  vel::guest::CallAt<void>(vel::logic::gobj::kUpdateWorldMatrixAddr, ctx, base, object);
}

}  // namespace

// (object, bone index, Y axis or 0, Z axis or 0, position or 0), in the
// bone's parent space.
KILN_GUEST_FUNCTION(vel_3dObj_BoneSetLocalPos, 0) {
  const uint32_t object = ctx.r3.u32, index = ctx.r4.u32;
  const uint32_t y_at = ctx.r5.u32, z_at = ctx.r6.u32, p_at = ctx.r7.u32;
  const uint32_t bone = PlacedBone(ctx, base, object, index);
  if (bone == 0) return;
  BoneVec3 y{}, z{}, p{};
  if (y_at) y = LoadBoneVec3(base, y_at);
  if (z_at) z = LoadBoneVec3(base, z_at);
  if (p_at) p = LoadBoneVec3(base, p_at);
  FinishBonePlacement(ctx, base, object, index, bone, y_at ? &y : nullptr, z_at ? &z : nullptr,
                      p_at ? &p : nullptr);
}

// The same from world-space values: the parent record's world matrix P
// (its first matrix, times the matrix at its owner link when it has one) is
// inverted as a matrix of orthogonal axes, and the axes and the position are
// carried through that inverse.
KILN_GUEST_FUNCTION(vel_3dObj_BoneSetWorldPos, 0) {
  const uint32_t object = ctx.r3.u32, index = ctx.r4.u32;
  const uint32_t y_at = ctx.r5.u32, z_at = ctx.r6.u32, p_at = ctx.r7.u32;
  const uint32_t bone = PlacedBone(ctx, base, object, index);
  if (bone == 0) return;
  const uint32_t parent = Rec<Obj3dBone>(base, bone)->parentLink;
  if (parent == 0) return;
  // Locals: P (64), Q (64), three vectors in, three out (12 each).
  vel::guest::StackFrame frame(ctx, base, 64 * 2 + 12 * 6);
  const uint32_t p_matrix = frame.local(0), q_matrix = frame.local(64), in = frame.local(128),
                 out = frame.local(128 + 36);
  const uint32_t owner = Rec<Obj3dBone>(base, parent)->ownerLink;
  if (owner == 0) {
    std::memcpy(frame.host(0), Rec<uint8_t>(base, parent), 64);
  } else {
    vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, p_matrix, parent, owner);
  }
  const auto* P = Rec<vel::be<float>[4][4]>(base, p_matrix);
  auto* Q = Rec<vel::be<float>[4][4]>(base, q_matrix);
  float kinv[3];
  for (int i = 0; i < 3; ++i) {
    const float a = (*P)[i][0], b = (*P)[i][1], c = (*P)[i][2];
    kinv[i] = 1.0f / (a * a + b * b + c * c);
  }
  const float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) (*Q)[j][i] = float((*P)[i][j]) * kinv[i];
    (*Q)[j][3] = zero;
  }
  for (int i = 0; i < 3; ++i) {
    const float dot = float((*P)[3][0]) * float((*P)[i][0]) + float((*P)[3][1]) * float((*P)[i][1]) +
                      float((*P)[3][2]) * float((*P)[i][2]);
    (*Q)[3][i] = -dot * kinv[i];
  }
  (*Q)[3][3] = vel::math::k::F(base, vel::math::k::kOneA);
  BoneVec3 y{}, z{}, p{};
  if (y_at) {
    std::memcpy(frame.host(128), Rec<uint8_t>(base, y_at), 12);
    vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, out, in, q_matrix);
    y = LoadBoneVec3(base, out);
  }
  if (z_at) {
    std::memcpy(frame.host(128 + 12), Rec<uint8_t>(base, z_at), 12);
    vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, out + 12, in + 12, q_matrix);
    z = LoadBoneVec3(base, out + 12);
  }
  if (p_at) {
    std::memcpy(frame.host(128 + 24), Rec<uint8_t>(base, p_at), 12);
    vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, out + 24, in + 24, q_matrix);
    p = LoadBoneVec3(base, out + 24);
  }
  FinishBonePlacement(ctx, base, object, index, bone, y_at ? &y : nullptr, z_at ? &z : nullptr,
                      p_at ? &p : nullptr);
}
