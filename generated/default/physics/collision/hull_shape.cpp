// The convex hull shape (type 3): a support-mapped point cloud in shared
// package data. Clone, placement, bounds, margin, support, inertia and the
// pair dispatch (every pair with a hull goes through the convex pair routine).
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/pools.h"
#include "physics/collision/shape_common.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {

namespace hph = vel::physics;
namespace hk = vel::physics::k;

PSConvexHullShape* Hull(uint8_t* base, uint32_t h) { return vel::base::Rec<PSConvexHullShape>(base, h); }
PSConvexHullData* HullData(uint8_t* base, uint32_t h) {
  return vel::base::Rec<PSConvexHullData>(base, Hull(base, h)->data);
}

// The hull's table: its triangle, sweep and query-sphere places are not
// built here and stay unknown.
const kiln::ImageClassSlot kHullSlots[hph::kSolidShapeSlots] = {
    {nullptr, hph::kHullDestroy},              {&vel_PSConvexHullShape_GetWorldBounds, 0},
    {&vel_PSConvexHullShape_GetLocalBounds, 0}, {&vel_PSConvexHullShape_SetTransform, 0},
    {&vel_PSConvexHullShape_Translate, 0},     {&vel_PSConvexHullShape_Collide, 0},
    {nullptr, 0},                              {nullptr, 0},
    {nullptr, 0},                              {&vel_PSConvexHullShape_NearestPoint, 0},
    {&vel_PSConvexHullShape_Clone, 0},         {&vel_PSConvexHullShape_GetMargin, 0},
    {&vel_PSConvexHullShape_Support, 0},
};

// The first point of the support array with the greatest dot product with
// the unit direction n, or (0, 0, 0) when none exceeds the start value.
hph::V3 HullSupport(uint8_t* base, uint32_t hull, hph::V3 d) {
  auto* data = HullData(base, hull);
  float len2 = std::fma(d.z, d.z, std::fma(d.y, d.y, d.x * d.x));
  hph::V3 n{1.0f, 0.0f, 0.0f};
  if (!(len2 < hk::kSupportThreshold)) {
    float inv = 1.0f / std::sqrt(len2);
    n = {d.x * inv, d.y * inv, d.z * inv};
  }
  hph::V3 result{0.0f, 0.0f, 0.0f};
  float best = hk::kVeryLow;
  uint32_t points = data->supportPoints;
  for (uint32_t i = 0; i < data->pointCount; ++i) {
    hph::V3 p = hph::LoadV3(base, points + 12 * i);
    float dot = std::fma(p.z, n.z, std::fma(p.y, n.y, p.x * n.x));
    if (dot > best) {
      best = dot;
      result = p;
    }
  }
  return result;
}

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSConvexHullShape", hph::kHullClass, kHullSlots);

// (shape, ignored, memory or 0) -> a constructed copy sharing the data.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_Clone, 0) {
  uint32_t source = ctx.r3.u32, copy = ctx.r5.u32;
  if (copy == 0) copy = vel::guest::Call<uint32_t>(&vel_PSConvexHullShape_Create, ctx, base);
  if (copy != 0) {
    vel::guest::CallAt(hph::kHullConstruct, ctx, base, copy);
    auto* s = Hull(base, source);
    auto* c = Hull(base, copy);
    c->data = static_cast<uint32_t>(s->data);
    c->spare = float(s->spare);
    c->arrayBytes = static_cast<uint32_t>(s->arrayBytes);
    hph::CopyShapeBase(base, copy, source);
  }
  ctx.r3.u64 = copy;
}

// (shape, vector): moves the world position and keeps the inverse matching.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_Translate, 0) {
  hph::TranslateWithInverse(ctx, base, ctx.r3.u32, ctx.r3.u32 + uint32_t(offsetof(PSConvexHullShape, inverse)),
                            ctx.r4.u32);
}

// (shape, bone, owner or 0, local, orthonormalise): world = local x C with
// C = bone x owner (orthonormalised on request), then the inverse.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_SetTransform, 0) {
  uint32_t hull = ctx.r3.u32, bone = ctx.r4.u32, owner = ctx.r5.u32, local = ctx.r6.u32;
  bool ortho = (ctx.r7.u32 & 0xFF) != 0;
  uint32_t world = hull + uint32_t(offsetof(PSShape, world));
  hph::ComposeWorld(ctx, base, hull, bone, owner, local, false, ortho);
  vel::guest::Call(&xdk::D3DXMatrixInverse, ctx, base, hull + uint32_t(offsetof(PSConvexHullShape, inverse)), 0u,
                   world);
}

// (shape, matrix, out min, out max): the data's box placed by the matrix,
// grown by the convex margin.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_GetWorldBounds, 0) {
  auto* data = HullData(base, ctx.r3.u32);
  uint32_t m = ctx.r4.u32, lo = ctx.r5.u32, hi = ctx.r6.u32;
  vel::guest::StackFrame frame(ctx, base, 32);
  hph::StoreV3(base, frame.local(0), {data->boxCentre[0], data->boxCentre[1], data->boxCentre[2]});
  vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, frame.local(16), frame.local(0), m);
  hph::V3 c = hph::LoadV3(base, frame.local(16));
  const float centre[3] = {c.x, c.y, c.z};
  const float half[3] = {data->boxHalfExtents[0], data->boxHalfExtents[1], data->boxHalfExtents[2]};
  hph::StoreGrownWorldBox(base, m, half, centre, lo, hi);
}

// (shape, out box): the data's box centre and half extents grown by the margin.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_GetLocalBounds, 0) {
  auto* data = HullData(base, ctx.r3.u32);
  hph::StoreV3(base, ctx.r4.u32, {data->boxCentre[0], data->boxCentre[1], data->boxCentre[2]});
  hph::StoreV3(base, ctx.r4.u32 + 12,
               {data->boxHalfExtents[0] + hk::kShapeMargin, data->boxHalfExtents[1] + hk::kShapeMargin,
                data->boxHalfExtents[2] + hk::kShapeMargin});
}

// (shape) -> f1: the convex margin.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_GetMargin, 0) { ctx.f1 = hk::kShapeMargin; }

// (out point, shape, direction): the support point in shape space.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_Support, 0) {
  hph::StoreV3(base, ctx.r3.u32, HullSupport(base, ctx.r4.u32, hph::LoadV3(base, ctx.r5.u32)));
}

// (out point, shape, direction, f1 radius): the support point pushed out
// along the direction by the radius.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_SupportWithMargin, 0) {
  hph::V3 d = hph::LoadV3(base, ctx.r5.u32);
  float r = float(ctx.f1);
  hph::V3 p = HullSupport(base, ctx.r4.u32, d);
  if (std::fma(d.z, d.z, std::fma(d.y, d.y, d.x * d.x)) < hk::kDirectionThreshold) {
    d = {hk::kFallbackComponent, hk::kFallbackComponent, hk::kFallbackComponent};
  }
  float scale = r / std::sqrt(std::fma(d.z, d.z, std::fma(d.y, d.y, d.x * d.x)));
  hph::StoreV3(base, ctx.r3.u32, hph::AddScaled(p, scale, d));
}

// (shape, query, best, out) -> 0: the hull offers no nearer point; the
// caller's best distance stays.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_NearestPoint, 0) { ctx.r3.u64 = 0; }

// (shape, out 3x3, ignored, offset c, f1 mass): the solid box of the data's
// half extents, moved by c.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_ComputeInertia, 0x821E90D0) {
  auto* data = HullData(base, ctx.r3.u32);
  uint32_t out = ctx.r4.u32;
  float m = float(ctx.f1);
  float x = float(data->boxHalfExtents[0]) * hk::kInertiaExtentScale;
  float y = float(data->boxHalfExtents[1]) * hk::kInertiaExtentScale;
  float z = float(data->boxHalfExtents[2]) * hk::kInertiaExtentScale;
  float diagonal[3];
  hph::SolidBoxDiagonal(x, y, z, m, diagonal);
  hph::StoreShiftedInertia(base, out, diagonal, ctx.r6.u32, m);
}
KILN_GUEST_ALIAS(vel_PSShapeMesh_ComputeInertia, vel_PSConvexHullShape_ComputeInertia);

// (hull, other shape, pair record) -> the convex pair routine's result with
// the hull first (the swapped flag is never written), or 0 for a plane or
// an unknown type.
KILN_GUEST_FUNCTION(vel_PSConvexHullShape_Collide, 0) {
  uint32_t hull = ctx.r3.u32, other = ctx.r4.u32, pair = ctx.r5.u32;
  uint32_t type = vel::base::Rec<PSShape>(base, other)->type;
  if (type > hph::kShapeHull) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t matrix = type == hph::kShapeSphere
                        ? vel::guest::CallVirtual<uint32_t>(ctx, base, other, hph::kSlotConvexMatrix)
                        : other + uint32_t(offsetof(PSShape, world));
  ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSConvexHullShape_CollideConvex, ctx, base, hull, other, matrix,
                                                pair);
}
