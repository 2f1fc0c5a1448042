// The closest point of a segment to a point.
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/pair_collision.h"

// (point, segment start, segment direction): t = ((point - start) . dir) /
// (dir . dir), clamped to [zero, one] (a NaN t fails both tests and becomes
// one); the point becomes dir * t, then start is added to it, so the start
// must not be the point's own memory.
KILN_GUEST_FUNCTION(vel_PSMath_ClosestPointOnSegment, 0x821FD940) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t point = ctx.r3.u32, start = ctx.r4.u32, dir_at = ctx.r5.u32;
  const Vec3 p = Load3(base, point);
  const Vec3 s = Load3(base, start);
  const Vec3 d = Load3(base, dir_at);
  float t = DotXYZ(Sub(p, s), d) / DotXYZ(d, d);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  if (t < zero) {
    t = zero;
  } else if (!(t <= one)) {
    t = one;
  }
  Store3(base, point, Mul(d, t));
  const Vec3 scaled = Load3(base, point);
  const Vec3 s2 = Load3(base, start);
  Store3(base, point, {scaled.x + s2.x, scaled.y + s2.y, scaled.z + s2.z});
}
