// The capsule-triangle edge stage for edges inside a smooth surface: the
// capsule is measured along the face normal only, where its surface passes
// over the edge line, and the edge may hand its end vertices on.
#include <cmath>
#include <utility>

#include "kiln/fpcr.h"
#include "physics/pair_collision/capsule_tri_common.h"

namespace {

using vel::math::Vec3;
using vel::physics::Along;
using vel::physics::Neg;
using vel::physics::captri::RequestVertex;
using vel::physics::SetCandidate;
using vel::physics::Put3;

// The axis crosses the edge's side plane.
uint32_t CapsuleEdgeSmooth(const vel::physics::captri::Stage& st, const vel::physics::captri::Consts& kc, int i) {
  using namespace vel::math;
  const float e = st.w.edgeDistance[i], p = st.w.edgeProjection[i];
  const float r = st.q.radius, m = st.q.margin;
  const float sc = st.w.centreDistance, sa = st.w.axisProjection;
  if (e - std::fabs(p) >= r) return vel::physics::kTriStageSeparated;
  if (e + std::fabs(p) <= kc.zero) return 0;
  uint32_t sides = 3;
  if (sa > kc.eps) {
    sides = 0;
    if (e - p >= kc.zero) sides |= 1;
    if (e + p >= kc.zero) sides |= 2;
    if (sides == 0) return 0;
  }
  const int j = (i + 1) % 3;
  const Vec3 vi = st.Vertex(i), delta = Sub(st.Vertex(j), vi);
  const float dd = DotXYZ(delta, delta);
  const Vec3 c = vel::physics::Get3(st.q.centre), a = vel::physics::Get3(st.w.halfAxis);
  const Vec3 n = vel::physics::Get3(st.w.normal), side = st.SideNormal(i);
  Vec3 kv = Cross(a, delta);
  kv = Mul(kv, r / Length(kv));
  if (DotXYZ(kv, n) > kc.zero) kv = Neg(kv);
  const float kn = DotXYZ(kv, n), ke = DotXYZ(kv, side);
  uint32_t result = 0;
  for (uint32_t bit = 1; bit <= 2; ++bit) {
    if (!(sides & bit)) continue;
    const float y = bit == 1 ? kc.t_hi : kc.t_lo;
    const float t_star = (kc.t_lo / p) * std::fmaf(y, ke, e);
    const float t = kc.Clamp(t_star, kc.t_lo, kc.t_hi);
    const bool inside = !(std::fabs(t_star) > kc.t_hi);
    const Vec3 s = Along(Along(c, t, a), y, kv);
    const float g = std::fmaf(y, std::fmaf(t, sa, sc), kn);
    if (inside && !(g > float(st.out[0].separation))) continue;
    if (g > m) return vel::physics::kTriStageSeparated;
    const float x = DotXYZ(Sub(s, vi), delta) / dd;
    if (x < kc.zero) {
      RequestVertex(st.w, i, sides);
      continue;
    }
    if (x > kc.t_hi) {
      RequestVertex(st.w, j, sides);
      continue;
    }
    float candidate = g;
    Vec3 point = Along(vi, x, delta);
    if (!inside) {
      // The crossing lies beyond a cap: the cap's sphere over the edge.
      const Vec3 end = Along(c, t, a);
      const float xe = DotXYZ(Sub(end, vi), delta) / dd;
      if (xe < kc.zero) {
        RequestVertex(st.w, i, sides);
        continue;
      }
      if (xe > kc.t_hi) {
        RequestVertex(st.w, j, sides);
        continue;
      }
      const float f = std::fmaf(t, p, e);
      const float rest = std::fmaf(-f, f, r * r);
      candidate = y * std::fmaf(t, sa, sc);
      if (rest > kc.zero) candidate -= std::sqrt(rest);
      if (!(candidate > float(st.out[0].separation))) continue;
      if (candidate > m) return vel::physics::kTriStageSeparated;
      point = Along(vi, xe, delta);
    }
    st.out[0].separation = candidate;
    if (bit == 2 && st.w.sidedness == 1u) {
      st.w.count = 0;
    } else {
      Put3(st.out[0].normal, Mul(n, y));
      Put3(st.out[0].point, point);
      st.w.count = 1;
    }
    result = vel::physics::kTriStageLead;
  }
  return result;
}

// The axis parallel to the edge's side plane: every axis point lies at the
// edge distance from it.
uint32_t CapsuleEdgeSmoothParallel(const vel::physics::captri::Stage& st, const vel::physics::captri::Consts& kc,
                                   int i) {
  using namespace vel::math;
  const float e = st.w.edgeDistance[i], p = st.w.edgeProjection[i];
  const float r = st.q.radius, m = st.q.margin;
  const float sc = st.w.centreDistance, sa = st.w.axisProjection;
  if (e - r >= kc.zero) return vel::physics::kTriStageSeparated;
  uint32_t sides = st.w.sidedness;
  if (sa > kc.eps) {
    if (e + p < kc.zero) sides &= ~1u;
    if (e - p < kc.zero) sides &= ~2u;
    if (sides == 0) return 0;
  }
  // Half width of the capsule's cross-section in the side plane; a capsule
  // that stays wholly inside the side plane has none and the edge gives
  // nothing.
  const float rest = std::fmaf(-e, e, r * r);
  if (!(rest > kc.zero)) return 0;
  const float root = std::sqrt(rest);
  const int j = (i + 1) % 3;
  const Vec3 vi = st.Vertex(i), delta = Sub(st.Vertex(j), vi);
  const float dd = DotXYZ(delta, delta);
  const Vec3 c = vel::physics::Get3(st.q.centre), a = vel::physics::Get3(st.w.halfAxis);
  const Vec3 n = vel::physics::Get3(st.w.normal);
  const float piece = st.w.pieceLength;
  if (sa < kc.eps) {
    // Axis parallel to the face too; below the plane only a one-sided
    // triangle is left (the driver turned a two-sided one), which the edge
    // does not touch from behind.
    if (sc < kc.zero) return 0;
    const float xc = DotXYZ(Sub(c, vi), delta) / dd, xa = DotXYZ(a, delta) / dd;
    if (xc + std::fabs(xa) < kc.zero) {
      RequestVertex(st.w, i, sides);
      return 0;
    }
    if (xc - std::fabs(xa) > kc.t_hi) {
      RequestVertex(st.w, j, sides);
      return 0;
    }
    const float x0 = kc.Clamp(xc - xa, kc.zero, kc.t_hi), x1 = kc.Clamp(xc + xa, kc.zero, kc.t_hi);
    const float s = sc - root;
    if (s < float(st.out[0].separation)) return 0;
    if (s > m) return vel::physics::kTriStageSeparated;
    const Vec3 p0 = Along(vi, x0, delta), p1 = Along(vi, x1, delta);
    const Vec3 gap = Sub(p1, p0);
    if (DotXYZ(gap, gap) > piece * piece) {
      SetCandidate(st.out[0], s, n, p0);
      SetCandidate(st.out[1], s, n, p1);
      st.w.count = 2;
    } else {
      SetCandidate(st.out[0], s, n, Along(vi, (x0 + x1) * kc.half, delta));
      st.w.count = 1;
    }
    return vel::physics::kTriStageFinal;
  }
  // Axis tilted against the face: the cylinder meets the side plane in two
  // lines along the axis, root away on either side of the axis's foot; where
  // they cross the edge line bounds the covered piece of the edge. u is the
  // unit vector in the side plane perpendicular to the axis.
  const Vec3 side = st.SideNormal(i);
  Vec3 u = Cross(a, side);
  const float ul = Length(u);
  if (!(ul > kc.zero)) return 0;
  u = Mul(u, kc.t_hi / ul);
  const float ud = DotXYZ(u, delta);
  if (!(std::fabs(ud) > kc.zero)) return 0;
  const float uc = DotXYZ(u, Sub(c, vi));
  float x0 = (uc - root) / ud, x1 = (uc + root) / ud;
  if (x0 > x1) std::swap(x0, x1);
  const float xc0 = kc.Clamp(x0, kc.zero, kc.t_hi), xc1 = kc.Clamp(x1, kc.zero, kc.t_hi);
  if (xc0 == xc1) {
    RequestVertex(st.w, xc0 == kc.zero ? i : j, sides);
    return 0;
  }
  // Separation along the face normal at both ends: the line through the edge
  // point along n' against the sphere about the nearest axis point.
  const float aa = DotXYZ(a, a);
  const float xs[2] = {xc0, xc1};
  Vec3 pts[2];
  float height[2], lift[2];
  for (int k = 0; k < 2; ++k) {
    pts[k] = Along(vi, xs[k], delta);
    const float t = kc.Clamp(DotXYZ(Sub(pts[k], c), a) / aa, kc.t_lo, kc.t_hi);
    const Vec3 off = Sub(Along(c, t, a), pts[k]);
    height[k] = DotXYZ(off, n);
    const float lateral = std::fmaf(-height[k], height[k], DotXYZ(off, off));
    const float under = std::fmaf(-1.0f, lateral, r * r);
    lift[k] = under > kc.zero ? std::sqrt(under) : kc.zero;
  }
  float w = kc.t_hi;
  if (height[0] + height[1] < kc.zero) {
    if (st.w.sidedness == 1u) return vel::physics::kTriStageSeparated;
    w = kc.t_lo;
  }
  const float s0 = w * height[0] - lift[0], s1 = w * height[1] - lift[1];
  uint32_t code = vel::physics::kTriStageFinal;
  if (xc0 != x0) {
    RequestVertex(st.w, xc0 == kc.zero ? i : j, sides);
    code = vel::physics::kTriStageLead;
  }
  if (xc1 != x1) {
    RequestVertex(st.w, xc1 == kc.zero ? i : j, sides);
    code = vel::physics::kTriStageLead;
  }
  const int deep = s0 <= s1 ? 0 : 1;
  const float s = deep == 0 ? s0 : s1;
  if (s < float(st.out[0].separation)) return 0;
  if (s > m) return vel::physics::kTriStageSeparated;
  const Vec3 wn = Mul(n, w);
  const Vec3 gap = Sub(pts[1], pts[0]);
  if (DotXYZ(gap, gap) > piece * piece && !(s0 > m) && !(s1 > m)) {
    SetCandidate(st.out[0], s0, wn, pts[0]);
    SetCandidate(st.out[1], s1, wn, pts[1]);
    st.w.count = 2;
  } else {
    SetCandidate(st.out[0], s, wn, pts[deep]);
    st.w.count = 1;
  }
  return code;
}

}  // namespace

// (query, edge index, work, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_EdgeFaceNormal, vel::physics::kCapsuleTriEdgeFaceNormal) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::captri::Stage st(base, ctx.r3.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = CapsuleEdgeSmooth(st, vel::physics::captri::Consts(base), int(ctx.r4.u32));
}

// (query, edge index, work, contacts) -> stage code 4, 2, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_EdgeFaceNormalParallel, vel::physics::kCapsuleTriEdgeFaceNormalParallel) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::captri::Stage st(base, ctx.r3.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = CapsuleEdgeSmoothParallel(st, vel::physics::captri::Consts(base), int(ctx.r4.u32));
}
