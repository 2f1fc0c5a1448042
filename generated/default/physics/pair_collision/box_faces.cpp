// The box-triangle box face stage: the box's three face axes as separating
// axes, one contact at the triangle vertex farthest along the leading axis.
#include <cmath>
#include <initializer_list>

#include "kiln/fpcr.h"
#include "physics/pair_collision/box_tri_common.h"

namespace {

using vel::math::Vec3;
using vel::physics::Comp;

uint32_t BoxFaces(uint8_t* base, const vel::physics::boxtri::Stage& st, const vel::physics::boxtri::Consts& kc) {
  namespace pk = vel::physics::k;
  const float big = vel::math::k::F(base, pk::kSearchBig);
  const float neg_big = vel::math::k::F(base, pk::kSearchNegBig);
  const float m = st.q.margin;
  const uint32_t flags = st.tri.flags;
  const Vec3 nb = vel::physics::Get3(st.w.normal);
  float lead = float(st.w.best) + kc.eps;
  uint32_t result = 0, contact = st.w.count;
  bool positive = false;
  for (int a = 0; a < 3; ++a) {
    float lo = big, hi = neg_big;
    int far = 0;
    for (int k = 0; k < 3; ++k) {
      const float x = Comp(st.BoxVertex(k), a);
      if (lo > x) lo = x;
      if (hi < x) {
        hi = x;
        far = k;
      }
    }
    const float e = st.Extent(a);
    float sep, s;
    if (hi + lo > kc.zero) {
      sep = lo - e;
      s = kc.minus;
    } else {
      sep = -hi - e;
      s = kc.plus;
    }
    if (sep > m) return 4;
    if (sep > kc.zero) {
      if (positive) return 4;
      positive = true;
    }
    if (sep < lead) continue;
    const float before = lead;
    result = 1;
    contact = 0;
    lead = sep;
    const float na = Comp(nb, a);
    if (flags & vel::physics::TriVertexFlag(far)) {
      // Along the face normal: the far vertex moved onto the box face's plane.
      if (std::fabs(na) < kc.eps) continue;
      const float t = sep / std::fabs(na);
      if (before > t) continue;
      const float u = sep / na;
      const Vec3 wf = st.BoxVertex(far);
      bool outside = false;
      for (int j : {(a + 1) % 3, (a + 2) % 3}) {
        if (std::fabs(std::fmaf(Comp(nb, j), u, Comp(wf, j))) > st.Extent(j) + kc.eps) outside = true;
      }
      if (outside) continue;
      if (t > m) return 4;
      lead = t;
      if (!st.TwoSided() && s * na < kc.zero) continue;
      const Vec3 n = vel::physics::Get3(st.tri.normal);
      vel::physics::SetCandidate(st.out[0], t, s * na < kc.zero ? vel::physics::Neg(n) : n, st.Vertex(far));
      contact = 1;
    } else {
      if (!st.TwoSided() && s * na < kc.zero) continue;
      vel::physics::SetCandidate(st.out[0], sep, vel::math::Mul(st.Axis(a), s), st.Vertex(far));
      contact = 1;
    }
  }
  if (result == 1) {
    st.w.best = lead;
    st.w.count = contact;
  }
  return result;
}

}  // namespace

// (query, work, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSBoxTri_BoxFaces, 0x821F8020) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::boxtri::Stage st(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
  ctx.r3.u64 = BoxFaces(base, st, vel::physics::boxtri::Consts(base));
}
