// The hull-triangle vertex test (a triangle vertex measured along the
// triangle normal against the hull, from the front and from the back) and the
// hull's ray walk to the face through which a segment enters it.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Vec3;

// The face through which the segment o + s v enters the hull: true with the
// entry parameter and the face.
bool HullRayEnter(const vel::physics::hulltri::Hull& hull, const vel::physics::hulltri::Consts& kc, Vec3 o, Vec3 v,
                  float& t_out, uint32_t& face_out) {
  const uint32_t bound = hull.PassBound();
  if (bound == 0) return false;
  const int a = vel::physics::hulltri::DominantAxis(v);
  uint32_t f = hull.StartFace(vel::physics::Comp(v, a) < kc.zero ? 2 * a + 1 : 2 * a);
  for (uint32_t visit = 0; visit < bound; ++visit) {
    const Vec3 nf = hull.FaceNormal(f);
    const float dn = DotXYZ(nf, v);
    if (!(dn < kc.zero)) return false;
    const float dist = float(hull.Face(f).offset) + DotXYZ(nf, o);
    if (dist + dn > kc.zero) return false;
    const float t = kc.minus * dist / dn;
    const Vec3 h = vel::physics::Along(o, t, v);
    float most = kc.zero;
    int across = -1;
    for (int k = 0; k < hull.Count(f); ++k) {
      const auto& edge = hull.FaceEdge(f, k);
      const float s = DotXYZ(vel::physics::Get3(edge.normal), h) + float(edge.offset);
      if (s > most) most = s, across = k;
    }
    if (across < 0) {
      t_out = t;
      face_out = f;
      return true;
    }
    f = uint32_t(int32_t(hull.FaceEdge(f, across).neighbourFace));
  }
  return false;
}

// The ray walk at its guest address, on locals of a guest frame.
bool HullVertexWalk(PPCContext& ctx, uint8_t* base, uint32_t hull, Vec3 o, Vec3 v, float& t, uint32_t& f) {
  vel::guest::StackFrame frame(ctx, base, 32);
  vel::math::Store3(base, frame.local(0), o);
  vel::math::Store3(base, frame.local(12), v);
  if (vel::guest::CallAt<uint32_t>(vel::physics::kHullRayEnterFace, ctx, base, hull, frame.local(0), frame.local(12),
                                   frame.local(24), frame.local(28)) == 0) {
    return false;
  }
  t = kiln::memory::Load<float>(base, frame.local(24));
  f = kiln::memory::Load<uint32_t>(base, frame.local(28));
  return true;
}

uint32_t HullVertex(PPCContext& ctx, uint8_t* base, const vel::physics::hulltri::Stage& st,
                    const vel::physics::hulltri::Consts& kc, int j) {
  const float m = st.q.margin, reach = m + kc.one;
  const Vec3 p = st.Vertex(j), n = st.Normal();
  const Vec3 next = st.Vertex((j + 1) % 3), prev = st.Vertex((j + 2) % 3);
  auto deepest = [&](uint32_t f) {
    const Vec3 nf = st.hull.FaceNormal(f);
    return DotXYZ(nf, next) >= DotXYZ(nf, p) && DotXYZ(nf, prev) >= DotXYZ(nf, p);
  };
  float t;
  uint32_t f;
  bool lead = false;
  if (!HullVertexWalk(ctx, base, st.q.hull, p, vel::math::Mul(n, reach), t, f)) return 0;
  const float sep = reach * t;
  if (deepest(f) && sep > float(st.w.best)) {
    if (sep > m) return 4;
    st.w.best = sep;
    vel::physics::SetCandidate(st.out[0], sep, vel::physics::Get3(st.tri.normal), st.TriVertex(j));
    st.w.count = 1;
    lead = true;
  }
  if (!HullVertexWalk(ctx, base, st.q.hull, p, vel::math::Mul(n, -reach), t, f)) return lead ? 1 : 0;
  const float back = reach * t;
  if (deepest(f) && back > float(st.w.best)) {
    if (back > m) return 4;
    st.w.best = back;
    if (st.TwoSided()) {
      vel::physics::SetCandidate(st.out[0], back, vel::physics::Neg(vel::physics::Get3(st.tri.normal)),
                                 st.TriVertex(j));
      st.w.count = 1;
    } else {
      st.w.count = 0;
    }
    return 1;
  }
  return lead ? 1 : 0;
}

}  // namespace

// (hull data, start, vector, fraction out, face out) -> 1 with both written,
// else 0.
KILN_GUEST_FUNCTION(vel_PSConvexHull_RayEnterFace, 0x821FC450) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::hulltri::Hull hull(base, ctx.r3.u32);
  float t;
  uint32_t f;
  const bool hit = HullRayEnter(hull, vel::physics::hulltri::Consts(base), vel::math::Load3(base, ctx.r4.u32),
                                vel::math::Load3(base, ctx.r5.u32), t, f);
  if (hit) {
    kiln::memory::Store<float>(base, ctx.r6.u32, t);
    kiln::memory::Store<uint32_t>(base, ctx.r7.u32, f);
  }
  ctx.r3.u64 = hit ? 1 : 0;
}

// (query, work, vertex index, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSHullTri_Vertex, 0x821FC708) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::hulltri::Stage st(base, ctx.r3.u32, ctx.r4.u32, ctx.r6.u32);
  ctx.r3.u64 = HullVertex(ctx, base, st, vel::physics::hulltri::Consts(base), int(ctx.r5.u32 & 0xFF) % 3);
}
