// Entry and exit parameters of the line p + s n' through a capsule: the
// infinite cylinder first, then the end sphere wherever the hit lies beyond
// an end of the axis.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/capsule_vertex_line.h"
#include "physics/pair_collision/constants.h"

// (segment start S, segment vector V, vertex p, work record (n' at +0),
// f1 radius, entry out, exit out) -> 2 when the line meets the capsule
// (both written), else 0 with nothing written.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_VertexNormalLine, 0x821F4500) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const Vec3 s0 = Load3(base, ctx.r3.u32), v = Load3(base, ctx.r4.u32), p = Load3(base, ctx.r5.u32);
  const Vec3 n = Load3(base, ctx.r6.u32);
  const uint32_t entry_at = ctx.r8.u32, exit_at = ctx.r9.u32;
  const float r = static_cast<float>(ctx.f1);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  const float r2 = r * r;
  ctx.r3.u64 = 0;
  const Vec3 w = Sub(p, s0);
  const Vec3 kv = Cross(n, v), q = Cross(w, v);
  const float kk = DotXYZ(kv, kv), qq = DotXYZ(q, q), vv = DotXYZ(v, v);
  float s[2];
  if (kk < k::F(base, vel::physics::k::kSimplexFlatness)) {
    if (qq / vv > r2) return;
    s[0] = k::F(base, vel::physics::k::kCapsuleParallelEntry);
    s[1] = k::F(base, vel::physics::k::kCapsuleParallelExit);
  } else {
    const float kq = DotXYZ(kv, q);
    const float c = std::fmaf(-r2, vv, qq);
    const float disc = std::fmaf(-kk, c, kq * kq);
    if (disc < zero) return;
    const float root = std::sqrt(disc);
    s[0] = (-kq - root) / kk;
    s[1] = (-kq + root) / kk;
  }
  for (int i = 0; i < 2; ++i) {
    const Vec3 l = {std::fmaf(s[i], n.x, p.x), std::fmaf(s[i], n.y, p.y), std::fmaf(s[i], n.z, p.z)};
    const float u = DotXYZ(Sub(l, s0), v) / vv;
    const float clamped = u < zero ? zero : (u > one ? one : u);
    if (clamped == u) continue;
    const Vec3 centre = {std::fmaf(clamped, v.x, s0.x), std::fmaf(clamped, v.y, s0.y), std::fmaf(clamped, v.z, s0.z)};
    const Vec3 wc = Sub(p, centre);
    const float nn = DotXYZ(n, n), nw = DotXYZ(n, wc);
    const float disc = std::fmaf(-nn, DotXYZ(wc, wc) - r2, nw * nw);
    if (disc < zero) return;
    s[i] = (i == 0 ? -nw - std::sqrt(disc) : -nw + std::sqrt(disc)) / nn;
  }
  kiln::memory::Store<float>(base, entry_at, s[0]);
  kiln::memory::Store<float>(base, exit_at, s[1]);
  ctx.r3.u64 = 2;
}
