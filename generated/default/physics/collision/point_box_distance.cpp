// The squared distance from a point to an oriented box, with the box's
// closest point in the box frame (offsets along its world rows).
#include "base/record.h"
#include "physics/collision/collision_vec.h"
#include "physics/collision/shape_records.h"

// (point, box, out kx, out ky, out kz) -> f1 squared distance (never below 0).
KILN_GUEST_FUNCTION(vel_PSPointBoxDist_Compute, 0) {
  namespace pb = vel::physics;
  uint32_t point = ctx.r3.u32, box = ctx.r4.u32;
  const uint32_t out[3] = {ctx.r5.u32, ctx.r6.u32, ctx.r7.u32};
  auto* b = vel::base::Rec<PSBoxShape>(base, box);
  pb::V3 v = pb::Sub(pb::LoadV3(base, point), pb::ShapeCentre(base, box));
  float s = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float l = pb::Dot(v, pb::ShapeRow(base, box, i));
    float e = b->halfExtents[i];
    float k = l;
    if (l < -e) {
      k = -e;
      s = std::fma(l + e, l + e, s);
    } else if (l > e) {
      k = e;
      s = std::fma(l - e, l - e, s);
    }
    kiln::memory::Store<float>(base, out[i], k);
  }
  ctx.f1 = s <= 0.0f ? 0.0f : s;
}
