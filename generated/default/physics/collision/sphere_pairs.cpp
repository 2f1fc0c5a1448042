// The sphere's pair dispatch and the pair routines whose first operand is a
// sphere (sphere/sphere, sphere/capsule, sphere/box), with the box's closest
// point. Each routine reports one contact to the pair's manifold.
#include <cmath>

#include "base/record.h"
#include "math/constants.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/pair_contact.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
namespace ph = vel::physics;
namespace ck = vel::physics::k;
namespace mk = vel::math::k;

using ph::AddScaled;
using ph::Dot;
using ph::Len2;
using ph::Sub;
using ph::V3;

namespace {

V3 Centre(uint8_t* base, uint32_t shape) { return ph::ShapeCentre(base, shape); }

void Emit(PPCContext& ctx, uint8_t* base, uint32_t pair, V3 n, V3 p, float s) {
  const float nv[3] = {n.x, n.y, n.z}, pv[3] = {p.x, p.y, p.z};
  ph::EmitContact(ctx, base, pair, nv, pv, s);
}
float Threshold(uint8_t* base, uint32_t pair) { return ph::PairThreshold(base, pair); }

}  // namespace

// (point, box, out point): the box point nearest to the point, along the
// box's world rows as stored.
KILN_GUEST_FUNCTION(vel_PSBoxShape_ClosestPoint, 0) {
  uint32_t point = ctx.r3.u32, box = ctx.r4.u32, out = ctx.r5.u32;
  V3 y{kiln::memory::Load<float>(base, point), kiln::memory::Load<float>(base, point + 4),
       kiln::memory::Load<float>(base, point + 8)};
  V3 c = Centre(base, box);
  V3 x = c, d = Sub(y, c);
  auto* b = Rec<PSBoxShape>(base, box);
  for (int i = 0; i < 3; ++i) {
    V3 g = ph::ShapeRow(base, box, i);
    float e = b->halfExtents[i];
    float t = Dot(d, g);
    if (e < t) t = e;
    if (t < -e) t = -e;
    x = {std::fma(t, g.x, x.x), std::fma(t, g.y, x.y), std::fma(t, g.z, x.z)};
  }
  kiln::memory::Store<float>(base, out, x.x);
  kiln::memory::Store<float>(base, out + 4, x.y);
  kiln::memory::Store<float>(base, out + 8, x.z);
}

// (sphere A, sphere B, pair record) -> 1 when within the threshold.
KILN_GUEST_FUNCTION(vel_PSSphereShape_CollideSphereShape, 0) {
  uint32_t a = ctx.r3.u32, b = ctx.r4.u32, pair = ctx.r5.u32;
  V3 d = Sub(Centre(base, a), Centre(base, b));
  float q = Len2(d);
  float rb = Rec<PSShape>(base, b)->boundingRadius;
  float rs = float(Rec<PSShape>(base, a)->boundingRadius) + rb;
  float reach = rs + Threshold(base, pair);
  if (reach * reach <= q) {
    ctx.r3.u64 = 0;
    return;
  }
  float len = std::sqrt(q);
  float s = len - rs;
  V3 n = ph::UpNormal(base);
  if (len > ck::kSphereCoincidence) {
    float inv = 1.0f / len;
    n = {d.x * inv, d.y * inv, d.z * inv};
  }
  V3 cb = Centre(base, b);
  V3 p{std::fma(rb, n.x, cb.x), std::fma(rb, n.y, cb.y), std::fma(rb, n.z, cb.z)};
  Emit(ctx, base, pair, n, p, s);
  ctx.r3.u64 = 1;
}

// (sphere, capsule, pair record) -> 1 when within the threshold.
KILN_GUEST_FUNCTION(vel_PSSphereShape_CollideCapsule, 0) {
  uint32_t sphere = ctx.r3.u32, capsule = ctx.r4.u32, pair = ctx.r5.u32;
  auto* cap = Rec<PSCapsuleShape>(base, capsule);
  V3 h{cap->halfAxis[0], cap->halfAxis[1], cap->halfAxis[2]};
  V3 cc = Centre(base, capsule), cs = Centre(base, sphere);
  V3 p0 = Sub(cc, h), p1{cc.x + h.x, cc.y + h.y, cc.z + h.z};
  V3 d = Sub(p1, p0);
  float num = Dot(Sub(cs, p0), d);
  float t = 0.0f;
  if (num > 0.0f) {
    float den = Len2(d);
    t = num < den ? num / den : 1.0f;
  }
  V3 q3{std::fma(t, d.x, p0.x), std::fma(t, d.y, p0.y), std::fma(t, d.z, p0.z)};
  float q = Len2(Sub(cs, q3));
  float a = cap->radius;
  float rs = float(Rec<PSShape>(base, sphere)->boundingRadius) + a;
  float reach = rs + Threshold(base, pair);
  if (reach * reach < q) {
    ctx.r3.u64 = 0;
    return;
  }
  float two = mk::F(base, mk::kTwoA);
  float t2 = t * two;
  V3 qr{std::fma(t2, h.x, p0.x), std::fma(t2, h.y, p0.y), std::fma(t2, h.z, p0.z)};
  V3 w = Sub(cs, qr);
  float e = Len2(w);
  V3 n, p;
  if (e > 0.0f) {
    float len = std::sqrt(e);
    n = {w.x / len, w.y / len, w.z / len};
    p = {std::fma(a, n.x, qr.x), std::fma(a, n.y, qr.y), std::fma(a, n.z, qr.z)};
  } else {
    n = ph::UpNormal(base);
    p = t < ck::kEndSelection ? p0 : p1;
  }
  Emit(ctx, base, pair, n, p, std::sqrt(q) - rs);
  ctx.r3.u64 = 1;
}

// (sphere, box, pair record) -> 1 when within the threshold.
KILN_GUEST_FUNCTION(vel_PSSphereShape_CollideBox, 0) {
  uint32_t sphere = ctx.r3.u32, box = ctx.r4.u32, pair = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, 32);
  uint32_t centre = frame.local(0), closest = frame.local(16);
  V3 cs = Centre(base, sphere);
  kiln::memory::Store<float>(base, centre, cs.x);
  kiln::memory::Store<float>(base, centre + 4, cs.y);
  kiln::memory::Store<float>(base, centre + 8, cs.z);
  Call(&vel_PSBoxShape_ClosestPoint, ctx, base, centre, box, closest);
  V3 x{kiln::memory::Load<float>(base, closest), kiln::memory::Load<float>(base, closest + 4),
       kiln::memory::Load<float>(base, closest + 8)};
  V3 v = Sub(cs, x);
  float q = Len2(v);
  float r = Rec<PSShape>(base, sphere)->boundingRadius;
  float reach = r + Threshold(base, pair);
  if (q > reach * reach) {
    ctx.r3.u64 = 0;
    return;
  }
  float len = std::sqrt(q);
  V3 n = ph::UpNormal(base);
  if (!(len < ck::kBoxCoincidence)) {
    float inv = 1.0f / len;
    n = {v.x * inv, v.y * inv, v.z * inv};
  }
  Emit(ctx, base, pair, n, x, len - r);
  ctx.r3.u64 = 1;
}

// (sphere, other shape, pair record) -> the pair routine's result, or 0 for
// a plane or an unknown type.
KILN_GUEST_FUNCTION(vel_PSSphereShape_Collide, 0) {
  uint32_t sphere = ctx.r3.u32, other = ctx.r4.u32, pair = ctx.r5.u32;
  switch (uint32_t(Rec<PSShape>(base, other)->type)) {
    case ph::kShapeSphere:
      ctx.r3.u64 = Call<uint32_t>(&vel_PSSphereShape_CollideSphereShape, ctx, base, sphere, other, pair);
      return;
    case ph::kShapeCapsule:
      ctx.r3.u64 = Call<uint32_t>(&vel_PSSphereShape_CollideCapsule, ctx, base, sphere, other, pair);
      return;
    case ph::kShapeBox:
      ctx.r3.u64 = Call<uint32_t>(&vel_PSSphereShape_CollideBox, ctx, base, sphere, other, pair);
      return;
    case ph::kShapeHull: {
      Rec<PSShapePairRecord>(base, pair)->swapped = 1;
      uint32_t matrix = vel::guest::CallVirtual<uint32_t>(ctx, base, sphere, ph::kSlotConvexMatrix);
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSConvexHullShape_CollideConvex, ctx, base, other, sphere,
                                                    matrix, pair);
      return;
    }
    default:
      ctx.r3.u64 = 0;
  }
}
