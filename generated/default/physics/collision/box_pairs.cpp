// The box's pair dispatch.
#include "base/record.h"
#include "physics/collision/shape_records.h"
#include "vel/guest_call.h"

// (box, other shape, pair record) -> the pair routine's result, or 0 for a
// plane or an unknown type.
KILN_GUEST_FUNCTION(vel_PSBoxShape_Collide, 0) {
  namespace bp = vel::physics;
  uint32_t box = ctx.r3.u32, other = ctx.r4.u32, pair = ctx.r5.u32;
  auto* r = vel::base::Rec<PSShapePairRecord>(base, pair);
  switch (uint32_t(vel::base::Rec<PSShape>(base, other)->type)) {
    case bp::kShapeSphere:
      r->swapped = 1;
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSSphereShape_CollideBox, ctx, base, other, box, pair);
      return;
    case bp::kShapeCapsule:
      r->swapped = 1;
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSCapsuleShape_CollideBox, ctx, base, other, box, pair);
      return;
    case bp::kShapeBox:
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSBoxShape_CollideBox, ctx, base, box, other, pair);
      return;
    case bp::kShapeHull:
      r->swapped = 1;
      ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_PSConvexHullShape_CollideConvex, ctx, base, other, box,
                                                    box + uint32_t(offsetof(PSShape, world)), pair);
      return;
    default:
      ctx.r3.u64 = 0;
  }
}
