// The capsule-triangle edge stage for crease edges: contacts take the
// direction from the edge to the capsule. One routine for an axis running
// along the edge, one for an axis crossing the edge's side plane, one for an
// axis parallel to the side plane above the face.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/capsule_tri_common.h"

namespace {

using vel::math::Vec3;
using vel::physics::Along;
using vel::physics::captri::RequestVertex;
using vel::physics::SetCandidate;
using vel::physics::Put3;

// The geometry of edge i that the three routines share.
struct CapCreaseEdge {
  int i, j;
  Vec3 vi, delta, side;
  float dd, e, p;
  CapCreaseEdge(const vel::physics::captri::Stage& st, int edge)
      : i(edge), j((edge + 1) % 3), vi(st.Vertex(edge)), delta(vel::math::Sub(st.Vertex(j), vi)),
        side(st.SideNormal(edge)), dd(vel::math::DotXYZ(delta, delta)), e(st.w.edgeDistance[edge]),
        p(st.w.edgeProjection[edge]) {}
};

uint32_t CapsuleEdgeAlongAxis(const vel::physics::captri::Stage& st, const vel::physics::captri::Consts& kc,
                              int edge) {
  using namespace vel::math;
  const CapCreaseEdge ed(st, edge);
  const float r = st.q.radius, m = st.q.margin, sc = st.w.centreDistance;
  const float reach = r + m;
  const float rho2 = std::fmaf(sc, sc, ed.e * ed.e);
  if (rho2 > reach * reach) return vel::physics::kTriStageSeparated;
  const Vec3 c = vel::physics::Get3(st.q.centre), a = vel::physics::Get3(st.w.halfAxis);
  const float inv = kc.t_hi / ed.dd;
  const float xc = DotXYZ(Sub(c, ed.vi), ed.delta) * inv, xa = DotXYZ(a, ed.delta) * inv;
  const float x0 = kc.Clamp(xc - xa, kc.zero, kc.t_hi), x1 = kc.Clamp(xc + xa, kc.zero, kc.t_hi);
  if (x0 == x1) {
    RequestVertex(st.w, x0 == kc.zero ? ed.i : ed.j, st.w.sidedness);
    return 0;
  }
  if (sc < kc.zero) return vel::physics::kTriStageSeparated;
  const Vec3 n = vel::physics::Get3(st.w.normal);
  const float rho = std::sqrt(rho2);
  Vec3 normal = n;
  if (rho != kc.zero) {
    const float f = kc.t_hi / rho;
    normal = Mul({std::fmaf(ed.e, ed.side.x, sc * n.x), std::fmaf(ed.e, ed.side.y, sc * n.y),
                  std::fmaf(ed.e, ed.side.z, sc * n.z)},
                 f);
  }
  const float s = rho - r;
  SetCandidate(st.out[0], s, normal, Along(ed.vi, x0, ed.delta));
  const Vec3 span = Mul(ed.delta, x1 - x0);
  const float piece = st.w.pieceLength;
  if (!(DotXYZ(span, span) < piece * piece)) {
    SetCandidate(st.out[1], s, normal, Along(ed.vi, x1, ed.delta));
    st.w.count = 2;
  } else {
    Put3(st.out[0].point, Along(ed.vi, (x0 + x1) * kc.half, ed.delta));
    st.w.count = 1;
  }
  return vel::physics::kTriStageFinal;
}

uint32_t CapsuleEdgeCrossing(const vel::physics::captri::Stage& st, const vel::physics::captri::Consts& kc,
                             int edge) {
  using namespace vel::math;
  const CapCreaseEdge ed(st, edge);
  const float r = st.q.radius, m = st.q.margin;
  const float sc = st.w.centreDistance, sa = st.w.axisProjection;
  const Vec3 c = vel::physics::Get3(st.q.centre), a = vel::physics::Get3(st.w.halfAxis);
  Vec3 w = Cross(ed.delta, a);
  w = Mul(w, kc.t_hi / Length(w));
  if (DotXYZ(w, ed.side) < kc.zero) w = Mul(w, kc.t_lo);
  const float s = DotXYZ(w, Sub(c, ed.vi));
  if (s > r + m) return vel::physics::kTriStageSeparated;
  const float t = std::fmaf(-s, DotXYZ(w, ed.side), ed.e) * (kc.t_lo / ed.p);
  const float tc = kc.Clamp(t, kc.t_lo, kc.t_hi);
  const Vec3 axis_point = Along(c, tc, a);
  const float x = DotXYZ(Sub(axis_point, ed.vi), ed.delta) / ed.dd;
  const float best = st.out[0].separation;
  if (t == tc) {
    if (x < kc.zero || x > kc.t_hi) {
      // Beside an end of the edge: the vertex there decides, unless the axis
      // meets the face plane inside the other edge at that vertex.
      const int vertex = x < kc.zero ? ed.i : ed.j;
      const int other = x < kc.zero ? (ed.i + 2) % 3 : ed.j;
      if (std::fabs(sc) - sa < kc.zero) {
        const Vec3 meet = Along(c, -(sc / sa), a);
        const auto& plane = st.tri.edgePlane[other];
        if (DotXYZ(vel::physics::Get3(plane.normal), meet) + float(plane.offset) < kc.zero) return 0;
      }
      RequestVertex(st.w, vertex, st.w.sidedness);
      return 0;
    }
    const float sep = s - r;
    if (sep < best) return 0;
    SetCandidate(st.out[0], sep, w, Along(ed.vi, x, ed.delta));
    st.w.count = 1;
    return s > kc.zero ? vel::physics::kTriStageFinal : vel::physics::kTriStageLead;
  }
  if (std::fmaf(tc, ed.p, ed.e) < kc.zero) return 0;
  if (x < kc.zero || x > kc.t_hi) {
    RequestVertex(st.w, x < kc.zero ? ed.i : ed.j, st.w.sidedness);
    return 0;
  }
  const Vec3 point = Along(ed.vi, x, ed.delta);
  const Vec3 d = Sub(axis_point, point);
  const float dd = DotXYZ(d, d);
  if (dd > (r + m) * (r + m)) return 0;
  const float len = std::sqrt(dd);
  const float sep = len - r;
  if (!(sep > best)) return 0;
  // An axis end on the edge line itself has no direction of its own: the
  // common perpendicular stands in.
  SetCandidate(st.out[0], sep, len > kc.zero ? Mul(d, kc.t_hi / len) : w, point);
  st.w.count = 1;
  return vel::physics::kTriStageFinal;
}

uint32_t CapsuleEdgeAbove(const vel::physics::captri::Stage& st, const vel::physics::captri::Consts& kc, int edge) {
  using namespace vel::math;
  const CapCreaseEdge ed(st, edge);
  const float r = st.q.radius, m = st.q.margin;
  const float sc = st.w.centreDistance, sa = st.w.axisProjection;
  if (ed.e < kc.zero && std::fabs(sc) - sa > kc.zero) return 0;
  if (r + m < ed.e) return vel::physics::kTriStageSeparated;
  if (ed.e - r < float(st.out[0].separation)) return 0;
  const Vec3 c = vel::physics::Get3(st.q.centre), a = vel::physics::Get3(st.w.halfAxis);
  const float t = -sc / sa;
  const float tc = kc.Clamp(t, kc.t_lo, kc.t_hi);
  const float x = DotXYZ(Sub(Along(c, tc, a), ed.vi), ed.delta) / ed.dd;
  if (x < kc.zero || x > kc.t_hi) {
    RequestVertex(st.w, x < kc.zero ? ed.i : ed.j, st.w.sidedness);
    return 0;
  }
  const Vec3 point = Along(ed.vi, x, ed.delta);
  if (t == tc) {
    SetCandidate(st.out[0], ed.e - r, ed.side, point);
    st.w.count = 1;
    return ed.e > kc.zero ? vel::physics::kTriStageFinal : vel::physics::kTriStageLead;
  }
  const float height = std::fmaf(tc, sa, sc);
  const float rho = std::sqrt(std::fmaf(ed.e, ed.e, height * height));
  const float sep = rho - r;
  if (sep > m) return vel::physics::kTriStageSeparated;
  if (sep < float(st.out[0].separation)) return 0;
  const Vec3 n = vel::physics::Get3(st.w.normal);
  const Vec3 dir = {std::fmaf(ed.e, ed.side.x, height * n.x), std::fmaf(ed.e, ed.side.y, height * n.y),
                    std::fmaf(ed.e, ed.side.z, height * n.z)};
  SetCandidate(st.out[0], sep, Mul(dir, kc.t_hi / rho), point);
  st.w.count = 1;
  return vel::physics::kTriStageFinal;
}

}  // namespace

// (query, edge index, work, contacts) -> stage code 4, 2 or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_EdgeAlongAxis, vel::physics::kCapsuleTriEdgeAlongAxis) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::captri::Stage st(base, ctx.r3.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = CapsuleEdgeAlongAxis(st, vel::physics::captri::Consts(base), int(ctx.r4.u32));
}

// (query, edge index, work, contacts) -> stage code 4, 2, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_EdgeCrossing, vel::physics::kCapsuleTriEdgeCrossing) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::captri::Stage st(base, ctx.r3.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = CapsuleEdgeCrossing(st, vel::physics::captri::Consts(base), int(ctx.r4.u32));
}

// (query, edge index, work, contacts) -> stage code 4, 2, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleTri_EdgeAbove, vel::physics::kCapsuleTriEdgeAbove) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::captri::Stage st(base, ctx.r3.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = CapsuleEdgeAbove(st, vel::physics::captri::Consts(base), int(ctx.r4.u32));
}
