// The plane shape (type 5): an unbounded plane through its world position
// with its world Y row as normal. It takes part in no pair collision and no
// query: those table places answer 0.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/pools.h"
#include "physics/collision/shape_common.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

namespace {

namespace pph = vel::physics;

const kiln::ImageClassSlot kPlaneTableSlots[pph::kPlaneSlots] = {
    {nullptr, pph::kPlaneDestroy},        {&vel_PSPlaneShape_GetWorldBounds, 0},
    {&vel_PSPlaneShape_GetLocalBounds, 0}, {&vel_PSPlaneShape_SetTransform, 0},
    {&vel_PSPlaneShape_Translate, 0},     {&vel_PSPlaneShape_AnswerZero, 0},
    {&vel_PSPlaneShape_AnswerZero, 0},    {&vel_PSPlaneShape_AnswerZero, 0},
    {&vel_PSPlaneShape_AnswerZero, 0},    {&vel_PSPlaneShape_AnswerZero, 0},
    {&vel_PSPlaneShape_Clone, 0},         {&vel_PSPlaneShape_AnswerZero, 0},
};

void StoreZeros(uint8_t* base, uint32_t at, int n) {
  uint32_t zero = vel::math::k::Word(base, vel::math::k::kZeroA);
  for (int i = 0; i < n; ++i) kiln::memory::Store<uint32_t>(base, at + 4 * i, zero);
}

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSPlaneShape", pph::kPlaneClass, kPlaneTableSlots);

// (shape, bone, owner or 0, local, fold-scale): world = local x bone (x
// owner); the plane equation from world row 1 (normalised) and the position.
KILN_GUEST_FUNCTION(vel_PSPlaneShape_SetTransform, 0) {
  uint32_t plane = ctx.r3.u32, bone = ctx.r4.u32, owner = ctx.r5.u32, local = ctx.r6.u32;
  pph::ComposeWorld(ctx, base, plane, bone, owner, local);
  auto* p = vel::base::Rec<PSPlaneShape>(base, plane);
  pph::V3 n = pph::ShapeRow(base, plane, 1);
  float inv = 1.0f / std::sqrt(pph::Len2(n));
  n = {n.x * inv, n.y * inv, n.z * inv};
  pph::V3 at = pph::ShapeCentre(base, plane);
  p->normal[0] = n.x;
  p->normal[1] = n.y;
  p->normal[2] = n.z;
  p->distance = -std::fma(n.z, at.z, std::fma(n.y, at.y, n.x * at.x));
}

// (shape, matrix, out min, out max): two zero points.
KILN_GUEST_FUNCTION(vel_PSPlaneShape_GetWorldBounds, 0) {
  StoreZeros(base, ctx.r5.u32, 3);
  StoreZeros(base, ctx.r6.u32, 3);
}

// (shape, out box): six zeros.
KILN_GUEST_FUNCTION(vel_PSPlaneShape_GetLocalBounds, 0) { StoreZeros(base, ctx.r4.u32, 6); }

// (shape, ignored, memory or 0) -> a constructed copy with the source's
// type, matrix and radii (its plane equation comes with its next transform).
KILN_GUEST_FUNCTION(vel_PSPlaneShape_Clone, 0) {
  uint32_t source = ctx.r3.u32, copy = ctx.r5.u32;
  if (copy == 0) copy = vel::guest::Call<uint32_t>(&vel_PSPlaneShape_Create, ctx, base);
  if (copy != 0) {
    vel::guest::CallAt(pph::kPlaneConstruct, ctx, base, copy);
    pph::CopyShapeBase(base, copy, source);
  }
  ctx.r3.u64 = copy;
}

// (shape) -> its world matrix.
KILN_GUEST_FUNCTION(vel_PSPlaneShape_GetConvexMatrix, 0) {
  ctx.r3.u64 = ctx.r3.u32 + uint32_t(offsetof(PSShape, world));
}

// (shape, vector): a plane's placement comes from SetTransform only.
KILN_GUEST_FUNCTION(vel_PSPlaneShape_Translate, 0) {}

// The plane's Collide, CollideTriangle, SweepSphere, CollideSphere,
// NearestPoint and GetMargin: no contact, no hit, no nearer point, margin 0.
KILN_GUEST_FUNCTION(vel_PSPlaneShape_AnswerZero, 0) {
  ctx.r3.u64 = 0;
  ctx.f1 = 0.0;
}
