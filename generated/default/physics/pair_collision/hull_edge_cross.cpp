// The hull-triangle edge stage for true edges: the hull face nearest the
// triangle edge (a climb from the start face against the edge normal), then
// the crosses of the triangle edge with that face's edges as separating axes,
// one edge-edge contact on the triangle edge.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Sub;
using vel::math::Vec3;
using vel::physics::Comp;

uint32_t HullEdgeCross(PPCContext& ctx, uint8_t* base, const vel::physics::hulltri::Stage& st,
                       const vel::physics::hulltri::Consts& kc, int i, uint32_t query_at, uint32_t out_at) {
  const auto& hull = st.hull;
  const float m = st.q.margin;
  const int j = (i + 1) % 3, k3 = (i + 2) % 3;
  const Vec3 n = st.Normal(), vi = st.Vertex(i);
  const Vec3 e = Sub(st.Vertex(j), vi);
  const Vec3 u = vel::math::Cross(e, n);
  const int a = vel::physics::hulltri::DominantAxis(u);
  const Vec3 c = vel::physics::Along(vi, kc.half, e), g = vel::math::Mul(e, kc.half);
  auto dist = [&](uint32_t f) {
    const Vec3 nf = hull.FaceNormal(f);
    return (DotXYZ(nf, c) + float(hull.Face(f).offset)) - std::fabs(DotXYZ(nf, g));
  };
  uint32_t f = hull.StartFace(Comp(u, a) > kc.zero ? 2 * a : 2 * a + 1);
  float best = dist(f);
  if (best > m) return 4;
  const Vec3 vk = st.Vertex(k3);
  for (uint32_t pass = hull.PassBound(); pass > 0; --pass) {
    const uint32_t at = f;
    const int count = hull.Count(at);
    if (count == 0) break;
    for (int r = 0; r < count; ++r) {
      const uint32_t gf = uint32_t(int32_t(hull.FaceEdge(at, r).neighbourFace));
      if (!(DotXYZ(u, hull.FaceNormal(gf)) < kc.zero)) continue;
      const float dg = dist(gf);
      if (dg > best) {
        if (dg > m) return hull.FaceDist(gf, vk) > m ? 4 : 0;
        best = dg;
        f = gf;
      }
    }
    if (f == at) break;
  }
  const Vec3 nf = hull.FaceNormal(f);
  if (hull.FaceDist(f, vk) < best) return 0;
  const Vec3 p = DotXYZ(nf, g) < kc.zero ? vel::math::Vec3{c.x + g.x, c.y + g.y, c.z + g.z} : Sub(c, g);
  // 7. The crosses with the edges of F.
  float threshold = float(st.w.best) + kc.eps;
  bool found = false;
  Vec3 axis = {kc.zero, kc.one, kc.zero};
  const float lambda = vel::math::k::F(base, vel::physics::k::kSimplexFlatness);
  const int count = hull.Count(f);
  for (int cur = 0; cur < count; ++cur) {
    const int prev = (cur + count - 1) % count;
    const auto& edge = hull.FaceEdge(f, prev);
    const Vec3 s = vel::physics::Get3(edge.normal);
    if (DotXYZ(s, p) + float(edge.offset) < kc.zero) continue;
    const Vec3 wc = hull.FaceVertex(f, cur);
    const Vec3 dh = Sub(wc, hull.FaceVertex(f, prev));
    const Vec3 cross = {std::fmaf(g.z, dh.y, -(g.y * dh.z)), std::fmaf(g.x, dh.z, -(g.z * dh.x)),
                        std::fmaf(g.y, dh.x, -(g.x * dh.y))};
    const float len2 = DotXYZ(cross, cross);
    if (len2 < lambda) continue;
    float len = std::sqrt(len2);
    if (DotXYZ(cross, nf) > kc.zero) len = -len;
    const Vec3 ah = vel::math::Mul(cross, kc.one / len);
    if (!(DotXYZ(u, ah) >= kc.zero) || !(DotXYZ(ah, s) <= kc.zero)) continue;
    const float sigma = DotXYZ(ah, Sub(wc, p));
    if (sigma > m) return 4;
    if (sigma >= threshold) {
      threshold = sigma;
      axis = ah;
      found = true;
    }
  }
  if (!found) return 0;
  st.w.best = threshold;
  if (!st.TwoSided() && DotXYZ(n, axis) < kc.zero) {
    st.w.count = 0;
    return 1;
  }
  st.w.count = 1;
  st.out[0].separation = threshold;
  vel::physics::hulltri::TransformInto(ctx, base, vel::physics::hulltri::EntryNormal(out_at, 0), axis, query_at, false);
  // Where along the edge: a parameter that is not finite (the face parallel
  // to the edge) ends at the edge's start.
  const float fg = DotXYZ(nf, g);
  float t = kc.minus * std::fmaf(threshold, DotXYZ(nf, axis), hull.FaceDist(f, vi)) /
            (vel::math::k::F(base, vel::math::k::kTwoA) * fg);
  if (!(t >= kc.zero)) t = kc.zero;
  if (t > kc.one) t = kc.one;
  const Vec3 ti = st.TriVertex(i);
  vel::physics::Put3(st.out[0].point, vel::physics::Along(ti, t, Sub(st.TriVertex(j), ti)));
  return 1;
}

}  // namespace

// (query, work, edge index, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSHullTri_EdgeCross, 0x821FA7A0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r6.u32;
  const vel::physics::hulltri::Stage st(base, query_at, ctx.r4.u32, out_at);
  ctx.r3.u64 = HullEdgeCross(ctx, base, st, vel::physics::hulltri::Consts(base), int(ctx.r5.u32 & 3), query_at, out_at);
}
