// Line and segment against a triangle (ray tests of the graphics and the
// navigation mesh).
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/pair_collision.h"

// (A, D, V0, V1, V2): 1 when the line A + sD meets the triangle from its
// front (the vertices counter-clockwise seen from where the line comes), by
// the signs of three signed volumes; zero and NaN volumes pass.
KILN_GUEST_FUNCTION(vel_PSShape_IntersectLineTriangle, 0x82201A78) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const Vec3 A = Load3(base, ctx.r3.u32);
  const Vec3 D = Load3(base, ctx.r4.u32);
  const Vec3 a = Sub(Load3(base, ctx.r7.u32), A);
  const Vec3 b = Sub(Load3(base, ctx.r6.u32), A);
  const Vec3 c = Sub(Load3(base, ctx.r5.u32), A);
  const float zero = k::F(base, k::kZeroA);
  uint32_t hit = 0;
  if (!(DotXYZ(b, Cross(D, a)) < zero) && !(DotXYZ(a, Cross(D, c)) < zero) && !(DotXYZ(c, Cross(D, b)) < zero)) {
    hit = 1;
  }
  ctx.r3.u64 = hit;
}

// (A, D, V0, V1, V2, &tmax): 1 with *tmax = t when A + tD lies on the
// triangle for 0 <= t <= tmax (both sides of the triangle, every bound
// inclusive); a segment parallel to the plane hits at t = 0 only when A lies
// exactly in the plane; a triangle without area is never hit.
KILN_GUEST_FUNCTION(vel_PSShape_IntersectLineSegmentTriangle, 0x82201BB0) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const Vec3 A = Load3(base, ctx.r3.u32);
  const Vec3 D = Load3(base, ctx.r4.u32);
  const Vec3 v0 = Load3(base, ctx.r5.u32);
  const Vec3 e1 = Sub(Load3(base, ctx.r6.u32), v0);
  const Vec3 e2 = Sub(Load3(base, ctx.r7.u32), v0);
  const uint32_t tmax_at = ctx.r8.u32;
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  const Vec3 n = Cross(e1, e2);
  const Vec3 s = Sub(A, v0);
  const float den = DotXYZ(n, D);
  const float num = -DotXYZ(n, s);
  ctx.r3.u64 = 0;
  // A triangle without area (n = 0) would pass the parallel case below with
  // num = 0 for every segment and report a hit at t = 0: it has no surface,
  // so it is a miss.
  if (n.x == zero && n.y == zero && n.z == zero) return;
  if (std::fabs(den) < k::F(base, vel::physics::k::kLineParallelEpsilon)) {
    if (num == zero) {
      kiln::memory::Store<float>(base, tmax_at, zero);
      ctx.r3.u64 = 1;
    }
    return;
  }
  const float t = num / den;
  if (t < zero || t > kiln::memory::Load<float>(base, tmax_at)) return;
  const Vec3 r = {std::fmaf(D.x, t, A.x) - v0.x, std::fmaf(D.y, t, A.y) - v0.y, std::fmaf(D.z, t, A.z) - v0.z};
  const float d11 = DotXYZ(e1, e1), d12 = DotXYZ(e1, e2), d22 = DotXYZ(e2, e2);
  const float r1 = DotXYZ(e1, r), r2 = DotXYZ(e2, r);
  const float denom = std::fmaf(d12, d12, -(d22 * d11));
  const float inv = one / denom;
  const float v = inv * std::fmaf(d12, r2, -(d22 * r1));
  if (v < zero || v > one) return;
  const float w = inv * std::fmaf(d12, r1, -(d11 * r2));
  if (w < zero || v + w > one) return;
  kiln::memory::Store<float>(base, tmax_at, t);
  ctx.r3.u64 = 1;
}
