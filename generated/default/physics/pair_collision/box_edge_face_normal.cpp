// The box-triangle edge stage for edges inside a smooth surface: the box cut
// by the edge's side plane; the deepest section points along the face normal
// (front or back) become contacts on the edge.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/box_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Vec3;

struct BoxSectionPoint {
  Vec3 x;
  float depth;  // n . x + d
};

uint32_t BoxEdgeFaceNormal(uint8_t* base, const vel::physics::boxtri::Stage& st,
                           const vel::physics::boxtri::Consts& kc, int i) {
  namespace pk = vel::physics::k;
  const float lo = vel::math::k::F(base, pk::kSearchLow), hi = vel::math::k::F(base, pk::kSearchHigh);
  const auto& plane = st.tri.edgePlane[i];
  const Vec3 s = vel::physics::Get3(plane.normal);
  const float ds = plane.offset;
  const Vec3 n = vel::physics::Get3(st.tri.normal);
  const float d = st.tri.offset, m = st.q.margin;
  const Vec3 c = st.Centre();
  float q[3];
  for (int a = 0; a < 3; ++a) q[a] = st.Extent(a) * DotXYZ(s, st.Axis(a));
  const float tc = DotXYZ(s, c) + ds;
  if (tc - (std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2])) > kc.zero) return 4;

  // 2. Where the box edges cross the side plane (at most one per edge).
  BoxSectionPoint section[12];
  int count = 0;
  float greatest = lo, least = hi;
  const float signs[2] = {kc.minus, kc.plus};
  for (int a = 0; a < 3; ++a) {
    if (q[a] == kc.zero) continue;
    const int b = (a + 1) % 3, b2 = (a + 2) % 3;
    for (int corner = 0; corner < 4; ++corner) {
      const float sb = signs[corner & 1], sb2 = signs[corner >> 1];
      const float h = std::fmaf(sb2, q[b2], std::fmaf(sb, q[b], tc));
      const float kappa = h * (kc.plus / q[a]);
      if (std::fabs(kappa) > kc.plus) continue;
      Vec3 x = vel::physics::Along(c, sb * st.Extent(b), st.Axis(b));
      x = vel::physics::Along(x, sb2 * st.Extent(b2), st.Axis(b2));
      x = vel::physics::Along(x, -kappa * st.Extent(a), st.Axis(a));
      const float depth = DotXYZ(n, x) + d;
      section[count++] = {x, depth};
      if (depth > greatest) greatest = depth;
      if (depth < least) least = depth;
    }
  }
  if (count == 0) return 0;

  // 4. The side-plane offset of the box corner lowest along n.
  float f = 0;
  for (int a = 0; a < 3; ++a) f += float(st.w.projection[a]) > kc.zero ? -q[a] : q[a];
  const float side_sep[2] = {least, -greatest};
  const float side_sign[2] = {kc.plus, kc.minus};
  float lead = float(st.w.best) + kc.eps;
  uint32_t result = 0, written = 0;
  const int j = (i + 1) % 3;
  const Vec3 pi = st.Vertex(i), dv = vel::math::Sub(st.Vertex(j), pi);
  const float dd = DotXYZ(dv, dv);
  for (int k = 0; k < 2; ++k) {
    const float sigma = side_sign[k], sep = side_sep[k];
    if (std::fmaf(sigma, f, tc) < kc.zero || lead > sep) continue;
    if (sep > m) return 4;
    float cand_sep[7], cand_t[7];
    int chosen = 0;
    bool dropped = false;
    for (int p = 0; p < count && chosen < 7; ++p) {
      const float depth = sigma * section[p].depth;
      if (depth > sep + kc.eps) continue;
      const float num = DotXYZ(vel::math::Sub(section[p].x, pi), dv);
      const float t = num * (kc.plus / dd);
      if (num < kc.zero || t > kc.plus) {
        dropped = true;
        break;
      }
      cand_sep[chosen] = depth;
      cand_t[chosen] = t;
      ++chosen;
    }
    if (dropped) continue;
    result = 1;
    lead = sep;
    if (k == 1 && !st.TwoSided()) {
      written = 0;
      continue;
    }
    for (int p = 0; p < chosen; ++p) {
      vel::physics::SetCandidate(st.out[p], cand_sep[p], vel::math::Mul(n, sigma), vel::physics::Along(pi, cand_t[p], dv));
    }
    written = uint32_t(chosen);
  }
  if (result == 1) {
    st.w.best = lead;
    st.w.count = written;
  }
  return result;
}

}  // namespace

// (query, work, edge index, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSBoxTri_EdgeFaceNormal, 0x821F8780) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::boxtri::Stage st(base, ctx.r3.u32, ctx.r4.u32, ctx.r6.u32);
  ctx.r3.u64 = BoxEdgeFaceNormal(base, st, vel::physics::boxtri::Consts(base), int(ctx.r5.u32));
}
