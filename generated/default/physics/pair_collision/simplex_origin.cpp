// The closest point to the origin of a segment, a triangle and a
// tetrahedron, for the penetration GJK: squared distance, weights over the
// input vertices and the mask of the vertices that carry weight; degenerate
// input gives the pool's negative no-result value.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/simplex_origin.h"

namespace {

using vel::math::Vec3;
using kiln::memory::Load;
using kiln::memory::Store;

struct OriginConsts {
  float none, one, zero;
};

OriginConsts OriginConstsOf(uint8_t* base) {
  namespace k = vel::math::k;
  return {k::F(base, k::kMinusOneA), k::F(base, k::kOneA), k::F(base, k::kZeroA)};
}

uint32_t OriginNext(uint8_t* base, uint32_t i) { return Load<uint32_t>(base, vel::physics::k::kNextVertexTable + 4 * i); }

float OriginSegment(const OriginConsts& k, Vec3 a, Vec3 b, float* w, uint32_t* mask) {
  using namespace vel::math;
  const Vec3 d = Sub(b, a);
  const float l = DotXYZ(d, d);
  if (!(l > k.zero)) return k.none;
  const float t = -DotXYZ(a, d) / l;
  if (!(t < k.one)) {
    w[0] = k.zero, w[1] = k.one, *mask = 2;
    return DotXYZ(b, b);
  }
  if (t <= k.zero) {
    w[0] = k.one, w[1] = k.zero, *mask = 1;
    return DotXYZ(a, a);
  }
  w[1] = t, w[0] = k.one - t, *mask = 3;
  const Vec3 p = {std::fmaf(d.x, t, a.x), std::fmaf(d.y, t, a.y), std::fmaf(d.z, t, a.z)};
  return DotXYZ(p, p);
}

float OriginTriangle(uint8_t* base, const OriginConsts& k, const Vec3 (&V)[3], float* w, uint32_t* mask) {
  using namespace vel::math;
  const Vec3 e[3] = {Sub(V[0], V[1]), Sub(V[1], V[2]), Sub(V[2], V[0])};
  const Vec3 n = Cross(e[0], e[1]);
  const float l = DotXYZ(n, n);
  if (!(l > k.zero)) return k.none;
  float best = k.none;
  float sub[2] = {k.zero, k.zero};
  uint32_t sub_mask = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    if (!(DotXYZ(V[i], Cross(e[i], n)) > k.zero)) continue;
    const uint32_t j = OriginNext(base, i);
    const float d = OriginSegment(k, V[i], V[j], sub, &sub_mask);
    if (best < k.zero || d < best) {
      best = d;
      *mask = ((sub_mask & 1) ? 1u << i : 0) + ((sub_mask & 2) ? 1u << j : 0);
      w[i] = sub[0];
      w[j] = sub[1];
      w[OriginNext(base, j)] = k.zero;
    }
  }
  if (best < k.zero) {
    const float dn = DotXYZ(V[0], n);
    const float s = std::sqrt(l);
    const Vec3 p = Mul(n, dn / l);
    best = DotXYZ(p, p);
    *mask = 7;
    w[0] = Length(Cross(e[1], Sub(V[1], p))) / s;
    w[1] = Length(Cross(e[2], Sub(V[2], p))) / s;
    w[2] = k.one - (w[0] + w[1]);
  }
  return best;
}

float OriginDet(Vec3 x, Vec3 y, Vec3 z) { return vel::math::DotXYZ(x, vel::math::Cross(y, z)); }

float OriginTetrahedron(uint8_t* base, const OriginConsts& k, const Vec3 (&V)[4], float* w, uint32_t* mask) {
  using namespace vel::math;
  const Vec3 f[3] = {Sub(V[0], V[3]), Sub(V[1], V[3]), Sub(V[2], V[3])};
  const float vl = OriginDet(f[0], f[1], f[2]);
  const float far_side = vl * DotXYZ(V[0], Cross(Sub(V[1], V[2]), Sub(V[0], V[1])));
  if (!(far_side <= k.zero && std::fabs(vl) > k.zero)) return k.none;
  float best = k.none;
  float sub[3] = {k.zero, k.zero, k.zero};
  uint32_t sub_mask = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t j = OriginNext(base, i);
    if (!(vl * DotXYZ(V[3], Cross(f[i], f[j])) > k.zero)) continue;
    const Vec3 tri[3] = {V[i], V[j], V[3]};
    const float d = OriginTriangle(base, k, tri, sub, &sub_mask);
    if (best < k.zero || d < best) {
      best = d;
      *mask = ((sub_mask & 1) ? 1u << i : 0) + ((sub_mask & 2) ? 1u << j : 0) + ((sub_mask & 4) ? 8u : 0);
      w[i] = sub[0];
      w[j] = sub[1];
      w[OriginNext(base, j)] = k.zero;
      w[3] = sub[2];
    }
  }
  if (best < k.zero) {
    best = k.zero;
    *mask = 15;
    w[0] = OriginDet(V[2], V[1], V[3]) / vl;
    w[1] = OriginDet(V[0], V[2], V[3]) / vl;
    w[2] = OriginDet(V[1], V[0], V[3]) / vl;
    w[3] = k.one - (w[0] + w[1] + w[2]);
  }
  return best;
}

// Runs `fn` on host copies of the weights and mask and writes back only what
// it wrote (entries it does not reach keep their old guest value).
template <int N, typename Fn>
float OriginRun(uint8_t* base, uint32_t weights, uint32_t mask_at, Fn fn) {
  float w[N];
  for (int i = 0; i < N; ++i) w[i] = Load<float>(base, weights + 4 * i);
  uint32_t mask = Load<uint32_t>(base, mask_at);
  const float d = fn(w, &mask);
  for (int i = 0; i < N; ++i) Store<float>(base, weights + 4 * i, w[i]);
  Store<uint32_t>(base, mask_at, mask);
  return d;
}

}  // namespace

// (a, b, weights[2], &mask) -> f1 squared distance or the no-result value.
KILN_GUEST_FUNCTION(vel_PSSimplex_ClosestToOriginSegment, 0x822007C8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const OriginConsts k = OriginConstsOf(base);
  const Vec3 a = vel::math::Load3(base, ctx.r3.u32), b = vel::math::Load3(base, ctx.r4.u32);
  ctx.f1 = OriginRun<2>(base, ctx.r5.u32, ctx.r6.u32, [&](float* w, uint32_t* m) { return OriginSegment(k, a, b, w, m); });
}

// (a, b, c, weights[3], &mask) -> f1.
KILN_GUEST_FUNCTION(vel_PSSimplex_ClosestToOriginTriangle, 0x822008C8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const OriginConsts k = OriginConstsOf(base);
  const Vec3 V[3] = {vel::math::Load3(base, ctx.r3.u32), vel::math::Load3(base, ctx.r4.u32),
                     vel::math::Load3(base, ctx.r5.u32)};
  ctx.f1 = OriginRun<3>(base, ctx.r6.u32, ctx.r7.u32,
                        [&](float* w, uint32_t* m) { return OriginTriangle(base, k, V, w, m); });
}

// (a, b, c, d, weights[4], &mask) -> f1.
KILN_GUEST_FUNCTION(vel_PSSimplex_ClosestToOriginTetrahedron, 0x82200BB0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const OriginConsts k = OriginConstsOf(base);
  const Vec3 V[4] = {vel::math::Load3(base, ctx.r3.u32), vel::math::Load3(base, ctx.r4.u32),
                     vel::math::Load3(base, ctx.r5.u32), vel::math::Load3(base, ctx.r6.u32)};
  ctx.f1 = OriginRun<4>(base, ctx.r7.u32, ctx.r8.u32,
                        [&](float* w, uint32_t* m) { return OriginTetrahedron(base, k, V, w, m); });
}
