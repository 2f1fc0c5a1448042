// The hull-triangle edge stage for edges inside a smooth surface: the hull
// cut by the edge's side plane; the deepest point of the cut on each side of
// the triangle, measured along the face normal, gives contacts on the edge.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Sub;
using vel::math::Vec3;

// Locals of the stage's guest frame: the side plane, the two directions and
// the two sections.
enum : uint32_t {
  kHullEfnPlane = 0, kHullEfnUp = 16, kHullEfnDown = 32, kHullEfnFront = 48, kHullEfnBack = 80, kHullEfnLocals = 112,
};

uint32_t HullEdgeFaceNormal(PPCContext& ctx, uint8_t* base, const vel::physics::hulltri::Stage& st,
                            const vel::physics::hulltri::Consts& kc, int i, uint32_t query_at, uint32_t out_at) {
  const auto& hull = st.hull;
  const float m = st.q.margin, d = st.w.offset;
  const int j = (i + 1) % 3;
  const Vec3 n = st.Normal(), vi = st.Vertex(i);
  const Vec3 e = Sub(st.Vertex(j), vi);
  const Vec3 u = vel::math::Cross(e, n);
  const Vec3 side = vel::math::Mul(u, kc.one / vel::math::Length(u));
  vel::guest::StackFrame frame(ctx, base, kHullEfnLocals);
  vel::math::Store3(base, frame.local(kHullEfnPlane), side);
  kiln::memory::Store<float>(base, frame.local(kHullEfnPlane + 12), -DotXYZ(side, vi));
  vel::math::Store3(base, frame.local(kHullEfnUp), n);
  vel::math::Store3(base, frame.local(kHullEfnDown), vel::physics::Neg(n));
  // The cut nearest the triangle's front is reached from the hull face turned
  // against n, the one nearest its back from the face turned along n.
  if (vel::guest::CallAt<uint32_t>(vel::physics::kHullCutByPlane, ctx, base, uint32_t(st.q.hull),
                                   frame.local(kHullEfnPlane), frame.local(kHullEfnUp),
                                   frame.local(kHullEfnFront)) == 0 ||
      vel::guest::CallAt<uint32_t>(vel::physics::kHullCutByPlane, ctx, base, uint32_t(st.q.hull),
                                   frame.local(kHullEfnPlane), frame.local(kHullEfnDown),
                                   frame.local(kHullEfnBack)) == 0) {
    return 0;
  }
  const float size = vel::math::k::F(base, vel::physics::k::kHullSizeFactor) * vel::math::Length(hull.HalfExtents());
  const float ee = DotXYZ(e, e);
  float best = vel::math::k::F(base, vel::physics::k::kCapsuleUnitNone);
  bool found = false;
  float cand_sign = kc.one;
  float cand_sep[2];
  Vec3 cand_point[2];
  int cand_count = 0;
  const uint32_t sections[2] = {frame.local(kHullEfnFront), frame.local(kHullEfnBack)};
  const float signs[2] = {kc.one, kc.minus};
  for (int k = 0; k < 2; ++k) {
    const auto& sec = *vel::math::Rec<vel::physics::PSHullSection>(base, sections[k]);
    if (DotXYZ(hull.FaceNormal(sec.face), side) > kc.zero) continue;
    const float sigma = signs[k];
    const Vec3 pts[2] = {vel::physics::Get3(sec.first), vel::physics::Get3(sec.second)};
    const float seps[2] = {sigma * (DotXYZ(n, pts[0]) + d), sigma * (DotXYZ(n, pts[1]) + d)};
    const int deep = seps[1] < seps[0] ? 1 : 0;
    const float s = seps[deep];
    if (!(s > best)) continue;
    if (s > m) return 4;
    auto on_edge = [&](Vec3 x) {
      const float t = DotXYZ(Sub(x, vi), e) / ee;
      return t >= kc.zero && t <= kc.one;
    };
    if (!on_edge(pts[deep])) continue;
    best = s;
    found = true;
    cand_sign = sigma;
    cand_sep[0] = s;
    cand_point[0] = pts[deep];
    cand_count = 1;
    // The other end of the cut is a second contact when it lies on the edge,
    // apart from the first by the hull's size and within that size of its
    // depth (and within the margin).
    const Vec3 other = pts[1 - deep];
    const Vec3 gap = Sub(other, pts[deep]);
    if (on_edge(other) && DotXYZ(gap, gap) >= size * size && seps[1 - deep] - s <= size && !(seps[1 - deep] > m)) {
      cand_sep[1] = seps[1 - deep];
      cand_point[1] = other;
      cand_count = 2;
    }
  }
  if (!found || best < float(st.w.best) + kc.eps) return 0;
  st.w.best = best;
  Vec3 normal = vel::physics::Get3(st.tri.normal);
  if (cand_sign < kc.zero) {
    if (!st.TwoSided()) {
      st.w.count = 0;
      return 0;
    }
    normal = vel::physics::Neg(normal);
  }
  for (int k = 0; k < cand_count; ++k) {
    const uint32_t point_at = vel::physics::hulltri::EntryPoint(out_at, uint32_t(k));
    vel::physics::hulltri::TransformInto(ctx, base, point_at, cand_point[k], query_at, true);
    const Vec3 p = vel::math::Load3(base, point_at);
    vel::physics::SetCandidate(st.out[k], cand_sep[k], normal, vel::physics::Along(p, -cand_sep[k], normal));
  }
  st.w.count = uint32_t(cand_count);
  return 1;
}

}  // namespace

// (query, work, edge index, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSHullTri_EdgeFaceNormal, 0x821FBBE8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r6.u32;
  const vel::physics::hulltri::Stage st(base, query_at, ctx.r4.u32, out_at);
  ctx.r3.u64 =
      HullEdgeFaceNormal(ctx, base, st, vel::physics::hulltri::Consts(base), int(ctx.r5.u32 & 3), query_at, out_at);
}
