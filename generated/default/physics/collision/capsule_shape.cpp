// The capsule shape (type 1): clone, transform (with the scale folded into
// radius and half length on request), bounds, support, triangle hand-over and
// inertia.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/pools.h"
#include "physics/collision/shape_common.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {

namespace cph = vel::physics;
constexpr uint32_t kCapsuleTriangle = 0x821F6AF0u;  // vel_PSCollide_CapsuleTriangle (query, output)

PSCapsuleShape* Capsule(uint8_t* base, uint32_t c) { return vel::base::Rec<PSCapsuleShape>(base, c); }

// The capsule's table: the queries of places 7 and 8 (sweep, query sphere)
// are not built here and stay unknown.
const kiln::ImageClassSlot kCapsuleSlots[cph::kSolidShapeSlots] = {
    {nullptr, cph::kCapsuleDestroy},          {&vel_PSCapsuleShape_GetWorldBounds, 0},
    {&vel_PSCapsuleShape_GetLocalBounds, 0},  {&vel_PSCapsuleShape_SetTransform, 0},
    {&vel_PSCapsuleShape_Translate, 0},       {&vel_PSCapsuleShape_Collide, 0},
    {&vel_PSCapsuleShape_CollideTriangle, 0}, {&vel_PSCapsuleShape_SweepSphere, 0},
    {&vel_PSCapsuleShape_CollideSphere, 0},   {&vel_PSCapsuleShape_NearestPoint, 0},
    {&vel_PSCapsuleShape_Clone, 0},           {&vel_PSCapsuleShape_GetMargin, 0},
    {&vel_PSCapsuleShape_Support, 0},
};

float RowLength(const vel::be<float>* m, int row) {
  float x = m[4 * row], y = m[4 * row + 1], z = m[4 * row + 2];
  return std::sqrt(std::fma(z, z, std::fma(y, y, x * x)));
}

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSCapsuleShape", cph::kCapsuleClass, kCapsuleSlots);

// (shape, ignored, memory or 0) -> the copy (current sizes as its base), or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_Clone, 0) {
  uint32_t source = ctx.r3.u32, copy = ctx.r5.u32;
  if (copy == 0) copy = vel::guest::Call<uint32_t>(&vel_PSCapsuleShape_Create, ctx, base);
  if (copy != 0) {
    vel::guest::CallAt(cph::kCapsuleConstruct, ctx, base, copy);
    auto* s = Capsule(base, source);
    auto* c = Capsule(base, copy);
    c->radius = float(s->radius);
    c->baseRadius = float(s->radius);
    c->halfLength = float(s->halfLength);
    c->baseHalfLength = float(s->halfLength);
    cph::CopyShapeBase(base, copy, source);
  }
  ctx.r3.u64 = copy;
}

// (shape, bone, owner or 0, local, fold-scale): world = local x bone (x
// owner); with fold-scale the scale goes into radius and half length and the
// matrix is orthonormalised.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_SetTransform, 0) {
  uint32_t shape = ctx.r3.u32, bone = ctx.r4.u32, owner = ctx.r5.u32, local = ctx.r6.u32;
  bool fold = (ctx.r7.u32 & 0xFF) != 0;
  uint32_t world = shape + uint32_t(offsetof(PSShape, world));
  cph::ComposeWorld(ctx, base, shape, bone, owner, local);
  auto* c = Capsule(base, shape);
  cph::V3 u = cph::ShapeRow(base, shape, 1);
  if (fold) {
    c->radius = float(c->baseRadius) * std::sqrt(RowLength(c->base.world, 0) * RowLength(c->base.world, 2));
    float len = std::sqrt(cph::Len2(u));
    float h = float(c->baseHalfLength) * len;
    c->halfLength = h;
    for (int i = 0; i < 3; ++i) c->halfAxis[i] = ((&u.x)[i] / len) * h;
    vel::guest::Call(&vel_BUMatrix_Orthonormalize, ctx, base, world);
  } else {
    c->radius = float(c->baseRadius);
    c->halfLength = float(c->baseHalfLength);
    for (int i = 0; i < 3; ++i) c->halfAxis[i] = (&u.x)[i] * float(c->halfLength);
  }
  c->base.boundingRadius = float(c->radius) + float(c->halfLength);
  c->base.innerRadius = float(c->radius);
}

// (shape, matrix, out min, out max): the box about the matrix's position of
// the axis along its row 1, grown by radius and margin.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_GetWorldBounds, 0) {
  auto* c = Capsule(base, ctx.r3.u32);
  uint32_t matrix = ctx.r4.u32, lo = ctx.r5.u32, hi = ctx.r6.u32;
  cph::V3 row = cph::LoadV3(base, matrix + 16), t = cph::LoadV3(base, matrix + 48);
  float r = c->radius, h = c->halfLength, m = cph::k::kShapeMargin;
  float scale = h / std::sqrt(cph::Dot(row, row));
  const float a[3] = {row.x * scale, row.y * scale, row.z * scale};
  const float p[3] = {t.x, t.y, t.z};
  for (int k = 0; k < 3; ++k) {
    float x = std::fabs(a[k]) + r;
    kiln::memory::Store<float>(base, lo + 4 * k, p[k] - x - m);
    kiln::memory::Store<float>(base, hi + 4 * k, p[k] + x + m);
  }
}

// (shape, out box): centre 0, half extents (r + m, h + r + m, r + m).
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_GetLocalBounds, 0) {
  auto* c = Capsule(base, ctx.r3.u32);
  float r = c->radius, h = c->halfLength, m = cph::k::kShapeMargin;
  float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  cph::StoreV3(base, ctx.r4.u32, {zero, zero, zero});
  cph::StoreV3(base, ctx.r4.u32 + 12, {r + m, h + r + m, r + m});
}

// (shape) -> f1: the margin its Support shrinks by.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_GetMargin, 0) { ctx.f1 = cph::k::kShapeMargin; }

// (shape, vector): moves the world position.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_Translate, 0) {
  auto* c = Capsule(base, ctx.r3.u32);
  cph::V3 v = cph::LoadV3(base, ctx.r4.u32);
  c->base.world[12] = float(c->base.world[12]) + v.x;
  c->base.world[13] = float(c->base.world[13]) + v.y;
  c->base.world[14] = float(c->base.world[14]) + v.z;
}

// (shape, query, best, out) -> 0: the capsule offers no nearer point; the
// caller's best distance stays.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_NearestPoint, 0) { ctx.r3.u64 = 0; }

// (out point, shape, direction): the support point of the capsule shrunk by
// the margin, in its own space; ties keep the top end.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_Support, 0) {
  uint32_t out = ctx.r3.u32;
  auto* c = Capsule(base, ctx.r4.u32);
  cph::V3 d = cph::LoadV3(base, ctx.r5.u32);
  float zero = vel::math::k::F(base, vel::math::k::kZeroA), one = vel::math::k::F(base, vel::math::k::kOneA);
  cph::V3 result{zero, zero, zero};
  float best = cph::k::kVeryLow;
  float len2 = cph::Dot(d, d);
  cph::V3 u = len2 < cph::k::kRefreshSlack ? cph::V3{one, zero, zero}
                                           : cph::V3{d.x * (one / std::sqrt(len2)), d.y * (one / std::sqrt(len2)),
                                                     d.z * (one / std::sqrt(len2))};
  float r = c->radius, h = c->halfLength, m = cph::k::kShapeMargin;
  for (float end : {h, -h}) {
    cph::V3 cand{r * u.x - m * u.x, end + r * u.y - m * u.y, r * u.z - m * u.z};
    float dot = cph::Dot(cand, u);
    if (dot > best) {
      best = dot;
      result = cand;
    }
  }
  cph::StoreV3(base, out, result);
}

// (shape, triangle entry, ignored, output, f1 margin) -> the capsule/triangle
// test's result on a query of centre, half axis, radius, triangle and margin.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_CollideTriangle, 0x821F1850) {
  auto* c = Capsule(base, ctx.r3.u32);
  uint32_t entry = ctx.r4.u32, output = ctx.r6.u32;
  float margin = float(ctx.f1);
  vel::guest::StackFrame frame(ctx, base, 36);
  uint32_t q = frame.local(0);
  cph::StoreV3(base, q, cph::ShapeCentre(base, ctx.r3.u32));
  for (int i = 0; i < 3; ++i) kiln::memory::Store<float>(base, q + 12 + 4 * i, c->halfAxis[i]);
  kiln::memory::Store<float>(base, q + 24, c->radius);
  kiln::memory::Store<uint32_t>(base, q + 28, entry + 4);
  kiln::memory::Store<float>(base, q + 32, margin);
  ctx.r3.u64 = vel::guest::CallAt<uint32_t>(kCapsuleTriangle, ctx, base, q, output);
}
KILN_GUEST_ALIAS(vel_PSCapsule_CollideTriangle, vel_PSCapsuleShape_CollideTriangle);

// (shape, out 3x3, ignored, offset d, f1 mass): the solid box around the
// capsule in its own space (base half length), moved by d.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_ComputeInertia, 0x821F2880) {
  auto* c = Capsule(base, ctx.r3.u32);
  uint32_t out = ctx.r4.u32;
  float mass = float(ctx.f1);
  float two = vel::math::k::F(base, vel::math::k::kTwoA);
  float r = c->radius, m = cph::k::kShapeMargin;
  float w = two * (r + m), l = two * (float(c->baseHalfLength) + r + m);
  float diagonal[3];
  cph::SolidBoxDiagonal(w, l, w, mass, diagonal);
  cph::StoreShiftedInertia(base, out, diagonal, ctx.r6.u32, mass);
}
KILN_GUEST_ALIAS(vel_PSShapeType1_ComputeInertia, vel_PSCapsuleShape_ComputeInertia);
