// The hull-triangle face contacts: the vertices of the hull face turned to
// the triangle that lie within a band of its plane, reduced to four, each
// projected onto the triangle or replaced by the nearest point of the
// triangle edge it lies beyond.
#include <cmath>
#include <vector>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Sub;
using vel::math::Vec3;

struct HullFaceCandidate {
  Vec3 p;
  float dist;
};

uint32_t HullFaceContacts(PPCContext& ctx, uint8_t* base, const vel::physics::hulltri::Stage& st,
                          const vel::physics::hulltri::Consts& kc, float side, uint32_t query_at, uint32_t out_at) {
  const auto& hull = st.hull;
  const Vec3 n = st.Normal();
  const float d = st.w.offset;
  const uint32_t f = st.w.face;
  // 1. The band.
  float band = std::fmaf(vel::math::Length(hull.HalfExtents()),
                         vel::math::k::F(base, vel::physics::k::kHullSizeFactor), float(st.w.best));
  if (!(band < float(st.q.margin))) band = st.q.margin;
  // 2. The face's vertices within it; the candidate list is sized by the
  // face's edge count.
  const int count = hull.Count(f);
  std::vector<HullFaceCandidate> cand;
  cand.reserve(size_t(count > 0 ? count : 0));
  float least = vel::math::k::F(base, vel::physics::k::kSearchHigh);
  int deepest = 0;
  for (int k = 0; k < count; ++k) {
    const Vec3 p = hull.FaceVertex(f, k);
    const float dist = side * (DotXYZ(n, p) + d);
    if (!(dist <= band)) continue;
    if (dist < least) least = dist, deepest = int(cand.size());
    cand.push_back({p, dist});
  }
  if (cand.empty()) return 0;
  // 3. The triangle's edge planes in hull space.
  Vec3 m[3];
  float mo[3];
  for (int i = 0; i < 3; ++i) {
    const Vec3 e = Sub(st.Vertex((i + 1) % 3), st.Vertex(i));
    const Vec3 c = vel::math::Cross(e, n);
    m[i] = vel::math::Mul(c, kc.one / vel::math::Length(c));
    mo[i] = -DotXYZ(m[i], st.Vertex(i));
  }
  // 4. Four of five or more: the deepest, then the farthest beyond each edge.
  if (cand.size() >= 5) {
    std::vector<bool> taken(cand.size(), false);
    std::vector<HullFaceCandidate> kept{cand[size_t(deepest)]};
    taken[size_t(deepest)] = true;
    for (int i = 0; i < 3; ++i) {
      float most = vel::math::k::F(base, vel::physics::k::kSearchLow);
      int pick = -1;
      for (size_t c = 0; c < cand.size(); ++c) {
        if (taken[c]) continue;
        const float v = DotXYZ(m[i], cand[c].p) + mo[i];
        if (pick < 0 || v > most) most = v, pick = int(c);
      }
      taken[size_t(pick)] = true;
      kept.push_back(cand[size_t(pick)]);
    }
    cand = kept;
  }
  // 5-6. Inside the triangle: projected; beyond an edge: the nearest edge
  // point (each triangle vertex at most once), measured to the face plane.
  HullFaceCandidate emitted[8];
  int ne = 0;
  std::vector<Vec3> beyond;
  bool used[3] = {false, false, false};
  for (const HullFaceCandidate& c : cand) {
    int edge = -1;
    for (int i = 0; i < 3 && edge < 0; ++i) {
      if (DotXYZ(m[i], c.p) + mo[i] > kc.zero) edge = i;
    }
    if (edge < 0) {
      emitted[ne++] = {Sub(c.p, vel::math::Mul(n, side * c.dist)), c.dist};
      continue;
    }
    const int nx = (edge + 1) % 3;
    const Vec3 vi = st.Vertex(edge), e = Sub(st.Vertex(nx), vi);
    const float t = DotXYZ(e, Sub(c.p, vi)), ee = DotXYZ(e, e);
    int corner = -1;
    if (t < kc.zero) corner = edge;
    if (t > ee) corner = nx;
    if (corner >= 0) {
      if (used[corner]) continue;
      used[corner] = true;
      beyond.push_back(st.Vertex(corner));
    } else {
      beyond.push_back(vel::physics::Along(vi, t / ee, e));
    }
  }
  const Vec3 nf = hull.FaceNormal(f);
  const float df = hull.Face(f).offset;
  const float toward = DotXYZ(nf, vel::math::Mul(n, side));
  for (const Vec3& q : beyond) {
    const float sep = -(DotXYZ(nf, q) + df) / toward;
    if (sep > band) continue;
    bool outside = false;
    for (int k = 0; k < count && !outside; ++k) {
      const auto& edge = hull.FaceEdge(f, k);
      outside = DotXYZ(vel::physics::Get3(edge.normal), q) + float(edge.offset) > kc.zero;
    }
    if (outside) continue;
    emitted[ne++] = {q, sep};
  }
  // 7. Written in triangle space with the side's normal.
  const Vec3 normal = vel::math::Mul(vel::physics::Get3(st.tri.normal), side);
  for (int k = 0; k < ne; ++k) {
    st.out[k].separation = emitted[k].dist;
    vel::physics::Put3(st.out[k].normal, normal);
    vel::physics::hulltri::TransformInto(ctx, base, vel::physics::hulltri::EntryPoint(out_at, uint32_t(k)),
                                         emitted[k].p, query_at, true);
  }
  return uint32_t(ne);
}

}  // namespace

// (query, work, -, contacts, f1 side) -> number of contacts written (0 to 4).
KILN_GUEST_FUNCTION(vel_PSHullTri_Face, 0x821FCA90) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r6.u32;
  const vel::physics::hulltri::Stage st(base, query_at, ctx.r4.u32, out_at);
  ctx.r3.u64 = HullFaceContacts(ctx, base, st, vel::physics::hulltri::Consts(base), float(ctx.f1), query_at, out_at);
}
