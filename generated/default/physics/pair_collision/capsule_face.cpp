// The capsule-triangle face stage: the capsule against the face plane, for an
// axis with a clear slope (one contact) and for one lying nearly in the plane
// (the axis clipped by the side planes, up to two contacts).
#include <algorithm>
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/capsule_tri_common.h"

namespace {

using vel::math::Vec3;
using vel::physics::Along;
using vel::physics::Neg;
using vel::physics::SetCandidate;
using vel::physics::Put3;

uint32_t CapsuleFace(const vel::physics::captri::Stage& st, const vel::physics::captri::Consts& kc) {
  using namespace vel::math;
  const float sc = st.w.centreDistance, sa = st.w.axisProjection, r = st.q.radius;
  float t;
  if (std::fabs(sc) - sa < kc.zero) {
    t = (kc.t_lo / sa) * sc;
  } else if (sc > kc.zero) {
    t = kc.t_lo;
  } else {
    return vel::physics::kTriStageSeparated;
  }
  uint32_t mask = 0;
  for (int i = 0; i < 3; ++i) {
    if (std::fmaf(t, st.w.edgeProjection[i], st.w.edgeDistance[i]) > kc.zero) mask |= 1u << i;
  }
  if (mask != 0) {
    st.w.edgeMask = mask;
    return 0;
  }
  if (sc < kc.zero) {
    st.out[0].separation = -sc - sa - r;
    st.w.edgeMask = ~0u;
    return 0;
  }
  // The contact lies under the axis point just tested inside every side
  // plane (the lower cap centre, or where the axis meets the plane); the
  // centre's own foot can lie off the triangle when the axis is tilted.
  const Vec3 n = vel::physics::Get3(st.w.normal), c = vel::physics::Get3(st.q.centre);
  const Vec3 a = vel::physics::Get3(st.w.halfAxis);
  SetCandidate(st.out[0], sc - sa - r, n, Along(Along(c, t, a), -std::fmaf(t, sa, sc), n));
  st.w.count = 1;
  if (sc - sa < kc.zero) {
    st.w.edgeMask = ~0u;
    return vel::physics::kTriStageLead;
  }
  return vel::physics::kTriStageFinal;
}

uint32_t CapsuleFaceParallel(uint8_t* base, const vel::physics::captri::Stage& st,
                             const vel::physics::captri::Consts& kc) {
  using namespace vel::math;
  namespace pk = vel::physics::k;
  const float sc = st.w.centreDistance, sa = st.w.axisProjection, r = st.q.radius, m = st.q.margin;
  // 1. The axis clipped by the side planes, in the unit parameter.
  float u_min = k::F(base, pk::kCapsuleUnitLow), u_max = k::F(base, pk::kCapsuleUnitHigh);
  const float u_none = k::F(base, pk::kCapsuleUnitNone);
  uint32_t mask = 0;
  for (int i = 0; i < 3; ++i) {
    const float e = st.w.edgeDistance[i], p = st.w.edgeProjection[i];
    const float e0 = e - p, g = p * kc.two;
    if (e0 > kc.zero) {
      mask |= 1u << i;
      if (g < kc.zero) {
        u_min = std::max(u_min, e0 * (kc.t_lo / g));
      } else {
        u_max = u_none;
      }
    } else if (g > kc.zero) {
      const float u = (kc.t_lo / g) * e0;
      if (u <= kc.t_hi) mask |= 1u << i;
      u_max = std::min(u_max, u);
    }
  }
  st.w.edgeMask = mask;
  if (u_min > u_max || u_min > kc.t_hi || u_max < kc.zero) return 0;
  // 3. Back to the axis parameter.
  const float t[2] = {std::fmaf(u_min, kc.two, -kc.t_hi), std::fmaf(u_max, kc.two, -kc.t_hi)};
  const float tc[2] = {kc.Clamp(t[0], kc.t_lo, kc.t_hi), kc.Clamp(t[1], kc.t_lo, kc.t_hi)};
  float dist[2] = {std::fmaf(sa, tc[0], sc), std::fmaf(sa, tc[1], sc)};
  Vec3 n = vel::physics::Get3(st.w.normal);
  if (dist[0] + dist[1] < kc.zero) {
    if (st.w.sidedness == 1u) return vel::physics::kTriStageSeparated;
    n = Neg(n);
    dist[0] = -dist[0];
    dist[1] = -dist[1];
  }
  const Vec3 c = vel::physics::Get3(st.q.centre), a = vel::physics::Get3(st.w.halfAxis);
  const Vec3 ax[2] = {Along(c, tc[0], a), Along(c, tc[1], a)};
  const float piece = st.w.pieceLength;
  if (sa < kc.eps) {
    const Vec3 span = Sub(ax[1], ax[0]);
    if (DotXYZ(span, span) > piece * piece) {
      const float s0 = dist[0] - r;
      if (s0 > m) return vel::physics::kTriStageSeparated;
      SetCandidate(st.out[0], s0, n, Along(ax[0], -dist[0], n));
      const float s1 = dist[1] - r;
      if (s1 <= m) {
        SetCandidate(st.out[1], s1, n, Along(ax[1], -dist[1], n));
        st.w.count = 2;
      } else {
        st.w.count = 1;
      }
      return vel::physics::kTriStageFinal;
    }
    const float both = dist[0] + dist[1];
    const float s = both * kc.half - r;
    if (s > m) return vel::physics::kTriStageSeparated;
    const Vec3 sum = {ax[0].x + ax[1].x, ax[0].y + ax[1].y, ax[0].z + ax[1].z};
    SetCandidate(st.out[0], s, n, Mul(Along(sum, -both, n), kc.half));
    st.w.count = 1;
    return vel::physics::kTriStageFinal;
  }
  // 7. Tilted: the end nearer the plane gives the contact unless a side plane
  // cut it (the edge stage decides then).
  const int near = dist[0] >= dist[1] ? 1 : 0, far = 1 - near;
  if (t[near] == tc[near]) return 0;
  uint32_t code = vel::physics::kTriStageFinal;
  if (!(dist[near] > kc.zero)) {
    st.w.edgeMask = ~0u;
    code = vel::physics::kTriStageLead;
  }
  const Vec3 p0 = Along(ax[near], -dist[near], n);
  SetCandidate(st.out[0], dist[near] - r, n, p0);
  const Vec3 p1 = Along(ax[far], -dist[far], n);
  Put3(st.out[1].point, p1);
  st.w.count = 1;
  const Vec3 gap = Sub(p1, p0);
  if (DotXYZ(gap, gap) > piece * piece) {
    const float aa = DotXYZ(a, a);
    const float q = dist[far] - r * std::sqrt(aa / std::fmaf(-sa, sa, aa));
    if (q < m && q > float(st.out[0].separation)) {
      st.out[1].separation = q;
      Put3(st.out[1].normal, n);
      st.w.count = 2;
    }
  }
  return code;
}

}  // namespace

// (query, work, contacts) -> stage code 4, 2, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_Face, vel::physics::kCapsuleTriFace) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::captri::Stage st(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
  ctx.r3.u64 = CapsuleFace(st, vel::physics::captri::Consts(base));
}

// (query, work, contacts) -> stage code 4, 2, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_FaceParallel, vel::physics::kCapsuleTriFaceParallel) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::captri::Stage st(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
  ctx.r3.u64 = CapsuleFaceParallel(base, st, vel::physics::captri::Consts(base));
}
