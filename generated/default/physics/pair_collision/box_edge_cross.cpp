// The box-triangle edge stage for true edges: the crosses of the triangle
// edge with the box axes as separating axes, one edge-edge contact where the
// nearest box edge crosses the triangle's plane over the triangle edge.
#include <cmath>
#include <initializer_list>

#include "d3dx/d3dx_transforms.h"
#include "kiln/fpcr.h"
#include "physics/pair_collision/box_tri_common.h"
#include "vel/guest_call.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Vec3;
using vel::physics::Comp;

uint32_t BoxEdgeCross(PPCContext& ctx, uint8_t* base, const vel::physics::boxtri::Stage& st,
                      const vel::physics::boxtri::Consts& kc, int i, uint32_t query_at, uint32_t out_at) {
  const int j = (i + 1) % 3, k = (i + 2) % 3;
  const Vec3 wi = st.BoxVertex(i);
  const Vec3 d = vel::math::Sub(st.BoxVertex(j), wi), e = vel::math::Sub(st.BoxVertex(k), wi);
  const Vec3 nb = vel::physics::Get3(st.w.normal);
  const float m = st.q.margin, sc = st.w.centreDistance;
  float lead = float(st.w.best) + kc.eps;
  uint32_t written = 0;
  bool any = false;
  Vec3 contact_axis{};
  float contact_t = 0;
  const Vec3 axes[3] = {{0, -d.z, d.y}, {d.z, 0, -d.x}, {-d.y, d.x, 0}};
  for (int a = 0; a < 3; ++a) {
    const Vec3 axis = axes[a];
    const float ae = DotXYZ(axis, e);
    if (std::fabs(ae) < kc.eps) continue;
    const float len = std::sqrt(DotXYZ(axis, axis));
    const float divisor = ae > kc.zero ? -len : len;
    const Vec3 u = vel::math::Mul(axis, kc.plus / divisor);
    const float rho = std::fabs(u.x * float(st.q.halfExtents[0])) + std::fabs(u.y * float(st.q.halfExtents[1])) +
                      std::fabs(u.z * float(st.q.halfExtents[2]));
    const float sigma = -DotXYZ(u, wi) - rho;
    if (lead > sigma) continue;
    if (sigma > m) return 4;
    lead = sigma;
    written = 0;
    any = true;
    if (!st.TwoSided() && DotXYZ(u, nb) < kc.zero) continue;
    // The box edge along axis a nearest the triangle along u, and the height
    // of its midpoint over the triangle's plane.
    float h = sc;
    float coord[3] = {0, 0, 0};
    for (int b : {(a + 1) % 3, (a + 2) % 3}) {
      const float eb = st.Extent(b);
      const bool plus = Comp(u, b) < kc.zero;
      coord[b] = plus ? eb : -eb;
      h = plus ? h + float(st.w.projection[b]) : h - float(st.w.projection[b]);
    }
    const float pa = st.w.projection[a];
    if (std::fabs(pa) < std::fabs(h)) continue;
    coord[a] = -h / (pa / st.Extent(a));
    const Vec3 x = {coord[0], coord[1], coord[2]};
    const float num = DotXYZ(vel::math::Sub(x, wi), d);
    const float dd = DotXYZ(d, d);
    if (num < kc.zero || num > dd) continue;
    written = 1;
    contact_axis = u;
    contact_t = num / dd;
  }
  if (!any) return 0;
  st.w.best = lead;
  st.w.count = written;
  if (written == 1) {
    vel::guest::StackFrame frame(ctx, base, 16);
    vel::math::Store3(base, frame.local(0), contact_axis);
    const uint32_t entry_at = out_at;
    st.out[0].separation = lead;
    vel::guest::Call(&xdk::D3DXVec3TransformNormal, ctx, base, entry_at + uint32_t(offsetof(vel::physics::PSContactCandidate, normal)),
                     frame.local(0), query_at + uint32_t(offsetof(vel::physics::PSBoxTriQuery, matrix)));
    const Vec3 pi = st.Vertex(i);
    vel::physics::Put3(st.out[0].point, vel::physics::Along(pi, contact_t, vel::math::Sub(st.Vertex(j), pi)));
  }
  return 1;
}

}  // namespace

// (query, work, edge index, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSBoxTri_EdgeCross, 0x821F8338) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r6.u32;
  const vel::physics::boxtri::Stage st(base, query_at, ctx.r4.u32, out_at);
  ctx.r3.u64 = BoxEdgeCross(ctx, base, st, vel::physics::boxtri::Consts(base), int(ctx.r5.u32), query_at, out_at);
}
