// The capsule's pair dispatch and the capsule/capsule routine.
#include <cmath>

#include "base/record.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/pair_contact.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {

namespace cpp = vel::physics;
constexpr uint32_t kSegmentSegment = 0x822021F0u;  // (out u or 0, out v or 0, P0, Q0, P1, Q1) -> f1 squared distance

struct Axis {
  cpp::V3 start, end, half;
};
Axis CapsuleAxis(uint8_t* base, uint32_t capsule) {
  auto* c = vel::base::Rec<PSCapsuleShape>(base, capsule);
  cpp::V3 centre = cpp::ShapeCentre(base, capsule);
  cpp::V3 h{c->halfAxis[0], c->halfAxis[1], c->halfAxis[2]};
  return {cpp::Sub(centre, h), cpp::Add(centre, h), h};
}

}  // namespace

// (capsule A, capsule B, pair record) -> 1 when within the threshold.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_CollideCapsule, 0) {
  uint32_t a = ctx.r3.u32, b = ctx.r4.u32, pair = ctx.r5.u32;
  Axis axA = CapsuleAxis(base, a), axB = CapsuleAxis(base, b);
  float u, v, q;
  {
    vel::guest::StackFrame frame(ctx, base, 80);
    uint32_t uAt = frame.local(0), vAt = frame.local(4), pts = frame.local(16);
    cpp::StoreV3(base, pts, axA.start);
    cpp::StoreV3(base, pts + 16, axA.end);
    cpp::StoreV3(base, pts + 32, axB.start);
    cpp::StoreV3(base, pts + 48, axB.end);
    q = vel::guest::CallAt<float>(kSegmentSegment, ctx, base, uAt, vAt, pts, pts + 16, pts + 32, pts + 48);
    u = kiln::memory::Load<float>(base, uAt);
    v = kiln::memory::Load<float>(base, vAt);
  }
  float rb = vel::base::Rec<PSCapsuleShape>(base, b)->radius;
  float rs = float(vel::base::Rec<PSCapsuleShape>(base, a)->radius) + rb;
  float reach = rs + cpp::PairThreshold(base, pair);
  if (reach * reach <= q) {
    ctx.r3.u64 = 0;
    return;
  }
  float s = std::sqrt(q) - rs;
  float two = vel::math::k::F(base, vel::math::k::kTwoA);
  cpp::V3 pa = cpp::AddScaled(axA.start, u * two, axA.half);
  cpp::V3 pb = cpp::AddScaled(axB.start, v * two, axB.half);
  cpp::V3 w = cpp::Sub(pa, pb);
  float e = std::fma(w.x, w.x, std::fma(w.z, w.z, w.y * w.y));
  float len = std::sqrt(e);
  cpp::V3 n = cpp::UpNormal(base);
  if (len > cpp::k::kBoxCoincidence) {
    float inv = 1.0f / len;
    n = {w.x * inv, w.y * inv, w.z * inv};
  }
  cpp::V3 p = cpp::AddScaled(pb, rb, n);
  const float nv[3] = {n.x, n.y, n.z}, pv[3] = {p.x, p.y, p.z};
  cpp::EmitContact(ctx, base, pair, nv, pv, s);
  ctx.r3.u64 = 1;
}

// (capsule, box, pair record) -> 1 when the capsule's axis segment comes
// within base radius + threshold of the box.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_CollideBox, 0) {
  uint32_t capsule = ctx.r3.u32, box = ctx.r4.u32, pair = ctx.r5.u32;
  Axis ax = CapsuleAxis(base, capsule);
  float r0 = vel::base::Rec<PSCapsuleShape>(base, capsule)->baseRadius;
  float q, t;
  cpp::V3 k;
  {
    vel::guest::StackFrame frame(ctx, base, 64);
    uint32_t p0 = frame.local(0), p1 = frame.local(16), tAt = frame.local(32), kAt = frame.local(48);
    cpp::StoreV3(base, p0, ax.start);
    cpp::StoreV3(base, p1, ax.end);
    q = vel::guest::Call<float>(&vel_PSLineBoxDist_Compute, ctx, base, p0, p1, box, tAt, kAt, kAt + 4, kAt + 8);
    t = kiln::memory::Load<float>(base, tAt);
    if (t < 0.0f || t > 1.0f) {
      uint32_t end = t < 0.0f ? p0 : p1;
      q = vel::guest::Call<float>(&vel_PSPointBoxDist_Compute, ctx, base, end, box, kAt, kAt + 4, kAt + 8);
      t = t < 0.0f ? 0.0f : 1.0f;
    }
    k = cpp::LoadV3(base, kAt);
  }
  if (q <= 0.0f) q = 0.0f;
  float reach = r0 + cpp::PairThreshold(base, pair);
  if (reach * reach <= q) {
    ctx.r3.u64 = 0;
    return;
  }
  cpp::V3 centre = cpp::ShapeCentre(base, box);
  cpp::V3 w = cpp::AddScaled(
      cpp::AddScaled(cpp::AddScaled(centre, k.x, cpp::ShapeRow(base, box, 0)), k.y, cpp::ShapeRow(base, box, 1)), k.z,
      cpp::ShapeRow(base, box, 2));
  float two = vel::math::k::F(base, vel::math::k::kTwoA);
  cpp::V3 axisPoint = cpp::AddScaled(ax.start, t * two, ax.half);
  float len = std::sqrt(q);
  const float eps = cpp::k::kBoxCoincidence;
  cpp::V3 v = len > eps ? cpp::Sub(axisPoint, w) : cpp::Sub(axisPoint, centre);
  float v2 = cpp::Len2(v);
  cpp::V3 n = cpp::UpNormal(base);
  if (len > eps ? v2 > 0.0f : v2 > eps) {
    float vl = std::sqrt(v2);
    n = {v.x / vl, v.y / vl, v.z / vl};
  }
  const float nv[3] = {n.x, n.y, n.z}, pv[3] = {w.x, w.y, w.z};
  cpp::EmitContact(ctx, base, pair, nv, pv, len - r0);
  ctx.r3.u64 = 1;
}

// (capsule, other shape, pair record) -> the pair routine's result, or 0 for
// a plane or an unknown type.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_Collide, 0) {
  uint32_t capsule = ctx.r3.u32, other = ctx.r4.u32, pair = ctx.r5.u32;
  auto* r = vel::base::Rec<PSShapePairRecord>(base, pair);
  switch (uint32_t(vel::base::Rec<PSShape>(base, other)->type)) {
    case cpp::kShapeSphere:
      r->swapped = 1;
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSSphereShape_CollideCapsule, ctx, base, other, capsule, pair);
      return;
    case cpp::kShapeCapsule:
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSCapsuleShape_CollideCapsule, ctx, base, capsule, other, pair);
      return;
    case cpp::kShapeBox:
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSCapsuleShape_CollideBox, ctx, base, capsule, other, pair);
      return;
    case cpp::kShapeHull:
      r->swapped = 1;
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSConvexHullShape_CollideConvex, ctx, base, other, capsule,
                                                    capsule + uint32_t(offsetof(PSShape, world)), pair);
      return;
    default:
      ctx.r3.u64 = 0;
  }
}
