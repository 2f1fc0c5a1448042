// The hull-triangle hull face stage: the hull face beyond which the triangle
// lies farthest (a climb from the face the bounding boxes pick), its contact
// at the deepest triangle vertex or along the deepest triangle edge.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Sub;
using vel::math::Vec3;
using vel::physics::Comp;
using vel::physics::hulltri::EntryNormal;
using vel::physics::hulltri::EntryPoint;
using vel::physics::hulltri::TransformInto;

struct HullFacesCall {
  PPCContext& ctx;
  uint8_t* base;
  const vel::physics::hulltri::Stage& st;
  const vel::physics::hulltri::Consts& kc;
  uint32_t query_at, out_at;

  float Sep(uint32_t f) const {
    float s = st.hull.FaceDist(f, st.Vertex(0));
    for (int k = 1; k < 3; ++k) s = std::fmin(s, st.hull.FaceDist(f, st.Vertex(k)));
    return s;
  }
  // Entry k: separation, a hull-space direction rotated into triangle space,
  // and a triangle-space point.
  void Entry(uint32_t k, float sep, Vec3 dir, Vec3 point) const {
    st.out[k].separation = sep;
    TransformInto(ctx, base, EntryNormal(out_at, k), dir, query_at, false);
    vel::physics::Put3(st.out[k].point, point);
  }
  void EntryHullPoint(uint32_t k, float sep, Vec3 dir, Vec3 hull_point) const {
    st.out[k].separation = sep;
    TransformInto(ctx, base, EntryNormal(out_at, k), dir, query_at, false);
    TransformInto(ctx, base, EntryPoint(out_at, k), hull_point, query_at, true);
  }
  Vec3 Closest(Vec3 x, Vec3 start, Vec3 vector) const {
    return vel::physics::hulltri::ClosestOnSegment(ctx, base, x, start, vector);
  }

  uint32_t Run() const {
    const auto& hull = st.hull;
    const float m = st.q.margin;
    // 1. Start face from the two bounding boxes.
    Vec3 lo = st.Vertex(0), hi = lo;
    for (int k = 1; k < 3; ++k) {
      const Vec3 v = st.Vertex(k);
      lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z)};
      hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z)};
    }
    const Vec3 c = vel::math::Mul({lo.x + hi.x, lo.y + hi.y, lo.z + hi.z}, kc.half), e = Sub(hi, c);
    const Vec3 hc = vel::physics::Get3(hull.data.boxCentre), he = hull.HalfExtents();
    float sa[3];
    for (int a = 0; a < 3; ++a) sa[a] = std::fabs(Comp(c, a) - Comp(hc, a)) - Comp(e, a) - Comp(he, a);
    int a = sa[1] > sa[0] ? 1 : 0;
    if (sa[2] > sa[a]) a = 2;
    uint32_t f = hull.StartFace(Comp(c, a) - Comp(hc, a) < kc.zero ? 2 * a : 2 * a + 1);
    // 2-3. Separation of the start face and the climb.
    float best = Sep(f);
    if (best > m) return 4;
    for (uint32_t pass = hull.PassBound(); pass > 0; --pass) {
      const uint32_t at = f;
      const int count = hull.Count(at);
      if (count == 0) break;
      for (int k = 0; k < count; ++k) {
        const uint32_t g = uint32_t(int32_t(hull.FaceEdge(at, k).neighbourFace));
        const float sg = Sep(g);
        if (sg > best) {
          if (sg > m) return 4;
          best = sg;
          f = g;
        }
      }
      if (f == at) break;
    }
    if (best < float(st.w.best) + kc.eps) return 0;
    // 5. The deepest vertex and the next deepest.
    float d[3];
    for (int k = 0; k < 3; ++k) d[k] = hull.FaceDist(f, st.Vertex(k));
    const float big = vel::math::k::F(base, vel::physics::k::kCapsuleUnitHigh);
    float least = std::fmin(big, d[0]);
    int p = 0;
    if (d[1] < least) least = d[1], p = 1;
    if (d[2] < least) least = d[2], p = 2;
    const int p1 = (p + 1) % 3, p2 = (p + 2) % 3;
    const int q = d[p2] < d[p1] ? p2 : p1;
    const float size = vel::math::k::F(base, vel::physics::k::kHullSizeFactor) * vel::math::Length(he);
    const Vec3 nf = hull.FaceNormal(f);
    const uint32_t flags = st.tri.flags;
    if (d[q] > d[p] + size) {
      // 7. The vertex p alone.
      if (flags & vel::physics::TriVertexFlag(p)) {
        st.w.request[p] = 1;
        st.w.requestFace[p] = f;
        return 0;
      }
      const Vec3 vp = st.Vertex(p);
      const int count = hull.Count(f);
      int outside = -1;
      for (int n = 0; n < count; ++n) {
        const int k = (n + count - 1) % count;
        const auto& edge = hull.FaceEdge(f, k);
        if (DotXYZ(vel::physics::Get3(edge.normal), vp) + float(edge.offset) > kc.zero) {
          outside = k;
          break;
        }
      }
      if (outside < 0) {
        Entry(0, best, vel::physics::Neg(nf), st.TriVertex(p));
      } else {
        const Vec3 w1 = hull.FaceVertex(f, outside), w2 = hull.FaceVertex(f, (outside + 1) % count);
        const Vec3 v = Sub(Closest(vp, w1, Sub(w2, w1)), vp);
        const float vv = DotXYZ(v, v);
        if (vv > m * m) return 4;
        const float len = std::sqrt(vv);
        if (len < float(st.w.best)) return 0;
        // A vertex on the boundary itself: the face normal stands in.
        Entry(0, len, len > kc.zero ? vel::math::Mul(v, kc.one / len) : vel::physics::Neg(nf), st.TriVertex(p));
        best = len;
      }
      st.w.best = best;
      st.w.face = f;
      st.w.count = 1;
      return 1;
    }
    // 8. The edge from p to q.
    const int edge_index = kiln::memory::Load<uint8_t>(base, vel::physics::k::kEdgeJoiningTable + uint32_t(p + q));
    if (flags & vel::physics::TriEdgeFlag(edge_index)) return 0;
    const Vec3 va = st.Vertex(p), dv = Sub(st.Vertex(q), va);
    const Vec3 ta = st.TriVertex(p), td = Sub(st.TriVertex(q), ta);
    float tmin = kc.zero, tmax = kc.one;
    const int count = hull.Count(f);
    for (int k = 0; k < count; ++k) {
      const auto& edge = hull.FaceEdge(f, k);
      const Vec3 s = vel::physics::Get3(edge.normal);
      const float ea = DotXYZ(s, va) + float(edge.offset), eb = DotXYZ(s, dv);
      if (eb == kc.zero) {
        if (ea >= kc.zero) return Parallel(f, k, va, dv, size);
        continue;
      }
      const float t = kc.minus * ea / eb;
      if (eb > kc.zero) {
        tmax = std::fmin(tmax, t);
      } else {
        tmin = std::fmax(tmin, t);
      }
      if (tmin > tmax) return Miss(f, k, va, dv, tmin, tmax);
    }
    const float s0 = float(hull.Face(f).offset) + DotXYZ(nf, vel::physics::Along(va, tmin, dv));
    const float delta = (tmax - tmin) * DotXYZ(nf, dv);
    st.w.best = s0;
    st.out[0].separation = s0;
    TransformInto(ctx, base, EntryNormal(out_at, 0), vel::physics::Neg(nf), query_at, false);
    const Vec3 piece = vel::math::Mul(dv, tmax - tmin);
    if (DotXYZ(piece, piece) < size * size) {
      if (delta < kc.eps) tmin = (tmin + tmax) * kc.half;
      vel::physics::Put3(st.out[0].point, vel::physics::Along(ta, tmin, td));
      st.w.count = 1;
    } else {
      vel::physics::Put3(st.out[0].point, vel::physics::Along(ta, tmin, td));
      st.out[1].separation = s0 + delta;
      for (int i = 0; i < 3; ++i) st.out[1].normal[i] = float(st.out[0].normal[i]);
      vel::physics::Put3(st.out[1].point, vel::physics::Along(ta, tmax, td));
      st.w.count = 2;
    }
    return 1;
  }

  // 8.5: the triangle edge runs outside record k parallel to it: the two
  // hull end points against the triangle edge and back.
  uint32_t Parallel(uint32_t f, int k, Vec3 va, Vec3 dv, float size) const {
    const auto& hull = st.hull;
    const float m = st.q.margin;
    const int count = hull.Count(f);
    const Vec3 w1 = hull.FaceVertex(f, k), w2 = hull.FaceVertex(f, (k + 1) % count), wd = Sub(w2, w1);
    const Vec3 p1 = Closest(w1, va, dv), p2 = Closest(w2, va, dv);
    const Vec3 h1 = Closest(p1, w1, wd), h2 = Closest(p2, w1, wd);
    const float d1 = vel::math::Length(Sub(h1, p1)), d2 = vel::math::Length(Sub(h2, p2));
    const bool first = !(d2 < d1);
    const float s = first ? d1 : d2;
    if (s > m) return 4;
    if (s < float(st.w.best)) return 0;
    const Vec3 nf = hull.FaceNormal(f);
    auto dir = [&](Vec3 h, Vec3 p, float len) {
      return len > kc.zero ? vel::math::Mul(Sub(h, p), kc.one / len) : vel::physics::Neg(nf);
    };
    const Vec3 hp = first ? h1 : h2, pp = first ? p1 : p2, ho = first ? h2 : h1, po = first ? p2 : p1;
    const float other = first ? d2 : d1;
    EntryHullPoint(0, s, dir(hp, pp, s), pp);
    uint32_t n = 1;
    // The other pair is a contact of its own when its triangle point lies
    // apart from the first by the hull's size and its distance stays within
    // that size of the smaller one (and within the margin).
    const Vec3 gap = Sub(po, pp);
    if (DotXYZ(gap, gap) >= size * size && other - s <= size && !(other > m)) {
      EntryHullPoint(1, other, dir(ho, po, other), po);
      n = 2;
    }
    st.w.best = s;
    st.w.count = n;
    return 1;
  }

  // 8.6: the triangle edge misses the face at record k.
  uint32_t Miss(uint32_t f, int k, Vec3 va, Vec3 dv, float tmin, float tmax) const {
    const auto& hull = st.hull;
    const float m = st.q.margin;
    float t = (tmin + tmax) * kc.half;
    t = t < kc.zero ? kc.zero : (t > kc.one ? kc.one : t);
    const int count = hull.Count(f);
    const Vec3 w1 = hull.FaceVertex(f, k), w2 = hull.FaceVertex(f, (k + 1) % count);
    const Vec3 h = Closest(vel::physics::Along(va, t, dv), w1, Sub(w2, w1));
    const Vec3 p = Closest(h, va, dv);
    const Vec3 v = Sub(h, p);
    const float vv = DotXYZ(v, v);
    if (vv > m * m) return 4;
    const float len = std::sqrt(vv);
    if (len < float(st.w.best)) return 0;
    EntryHullPoint(0, len, len > kc.zero ? vel::math::Mul(v, kc.one / len) : vel::physics::Neg(hull.FaceNormal(f)), p);
    st.w.best = len;
    st.w.count = 1;
    return 1;
  }
};

}  // namespace

// (query, work, contacts) -> stage code 4, 1 or 0.
KILN_GUEST_FUNCTION(vel_PSHullTri_HullFaces, 0x821F9690) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, out_at = ctx.r5.u32;
  const vel::physics::hulltri::Stage st(base, query_at, ctx.r4.u32, out_at);
  const vel::physics::hulltri::Consts kc(base);
  ctx.r3.u64 = HullFacesCall{ctx, base, st, kc, query_at, out_at}.Run();
}
