// The box-triangle face stage: the box feature nearest the triangle's plane
// (a vertex, an edge or a face, by how nearly the box axes lie in the plane)
// clipped to the triangle, and for a face the triangle vertices under it.
#include <cmath>
#include <initializer_list>

#include "kiln/fpcr.h"
#include "physics/pair_collision/box_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Vec3;
using vel::physics::Comp;

// n' . x + d', summed z, y, then x.
float BoxFacePlane(Vec3 n, float d, Vec3 x) { return std::fmaf(n.x, x.x, std::fmaf(n.y, x.y, n.z * x.z)) + d; }

uint32_t BoxFace(uint8_t* base, const vel::physics::boxtri::Stage& st, const vel::physics::boxtri::Consts& kc) {
  namespace pk = vel::physics::k;
  const float lo = vel::math::k::F(base, pk::kSearchLow), hi = vel::math::k::F(base, pk::kSearchHigh);
  const float kappa = vel::math::k::F(base, vel::math::k::kWordAE8);
  const float m = st.q.margin, sc = st.w.centreDistance;
  // 1. The plane turned to face the box.
  Vec3 n = vel::physics::Get3(st.tri.normal);
  float d = st.tri.offset, sigma = kc.plus;
  if (sc < kc.zero) {
    n = vel::physics::Neg(n);
    d = -d;
    sigma = kc.minus;
  }
  // 2. The main axis: the greatest |p_a|, ties to the later axis.
  const float p[3] = {st.w.projection[0], st.w.projection[1], st.w.projection[2]};
  const float ax = std::fabs(p[0]), ay = std::fabs(p[1]), az = std::fabs(p[2]);
  int main;
  if (ay < ax) {
    main = az < ax ? 0 : 2;
  } else {
    main = ay <= az ? 2 : 1;
  }
  const int b1 = (main + 1) % 3, b2 = (main + 2) % 3;
  // 3. The feature.
  const float tau = (float(st.Extent(2)) + float(st.Extent(1)) + float(st.Extent(0))) * kappa;
  Vec3 pts[4];
  int np = 1;
  const Vec3 ed = vel::math::Mul(st.Axis(main), st.Extent(main));
  pts[0] = sigma * p[main] < kc.zero ? vel::math::Vec3{st.Centre().x + ed.x, st.Centre().y + ed.y, st.Centre().z + ed.z}
                                     : vel::math::Sub(st.Centre(), ed);
  for (int b : {b1, b2}) {
    const Vec3 eb = vel::math::Mul(st.Axis(b), st.Extent(b));
    const Vec3 plus = eb, minus = vel::physics::Neg(eb);
    auto shift = [](Vec3 v, Vec3 by) { return Vec3{v.x + by.x, v.y + by.y, v.z + by.z}; };
    if (std::fabs(p[b]) < tau) {
      if (np == 1) {
        const Vec3 q0 = pts[0];
        pts[0] = shift(q0, minus);
        pts[1] = shift(q0, plus);
        np = 2;
      } else {
        const Vec3 q0 = pts[0], q1 = pts[1];
        pts[0] = shift(q0, minus);
        pts[1] = shift(q1, minus);
        pts[2] = shift(q1, plus);
        pts[3] = shift(q0, plus);
        np = 4;
      }
    } else {
      const Vec3 by = sigma * p[b] < kc.zero ? plus : minus;
      for (int k = 0; k < np; ++k) pts[k] = shift(pts[k], by);
    }
  }
  Vec3 side[3];
  float side_d[3];
  for (int j = 0; j < 3; ++j) {
    side[j] = vel::physics::Get3(st.tri.edgePlane[j].normal);
    side_d[j] = st.tri.edgePlane[j].offset;
  }
  auto emit = [&](uint32_t& count, Vec3 x) {
    const float sep = BoxFacePlane(n, d, x);
    if (sep <= m) {
      vel::physics::SetCandidate(st.out[count], sep, n, vel::physics::Along(x, -sep, n));
      ++count;
    }
  };
  if (np == 1) {
    // 4. A vertex.
    const float best = st.w.best;
    vel::physics::SetCandidate(st.out[0], best, n, vel::physics::Along(pts[0], -best, n));
    if (best <= kc.eps) return 1;
    for (int j = 0; j < 3; ++j) {
      if (DotXYZ(side[j], pts[0]) + side_d[j] > kc.eps) return 0;
    }
    return 1;
  }
  if (np == 2) {
    // 5. An edge clipped by the three edge planes.
    float tmin = lo, tmax = hi;
    for (int j = 0; j < 3; ++j) {
      const float a = DotXYZ(side[j], pts[0]) + side_d[j], b = DotXYZ(side[j], pts[1]) + side_d[j];
      if (a > kc.zero && b > kc.zero) return 0;
      if (a > kc.zero) {
        const float t = a / (a - b);
        if (tmin < t) tmin = t;
      } else if (b > kc.zero) {
        const float t = a / (a - b);
        if (tmax > t) tmax = t;
      }
    }
    tmin = tmin < kc.zero ? kc.zero : (tmin > kc.plus ? kc.plus : tmin);
    tmax = tmax < kc.zero ? kc.zero : (tmax > kc.plus ? kc.plus : tmax);
    if (tmin > tmax) return 0;
    const Vec3 span = vel::math::Sub(pts[1], pts[0]);
    uint32_t count = 0;
    emit(count, vel::physics::Along(pts[0], tmin, span));
    emit(count, vel::physics::Along(pts[0], tmax, span));
    return count;
  }
  // 6. A face: its corners inside the triangle, the crossings of the
  // outside corners' edges, then the triangle vertices under the face.
  float dist[4][3];
  uint32_t code[4] = {0, 0, 0, 0}, outside = 0;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 3; ++j) {
      dist[k][j] = DotXYZ(side[j], pts[k]) + side_d[j];
      if (dist[k][j] <= kc.zero) {
        code[k] |= 1u << j;
      } else {
        outside |= 1u << j;
      }
    }
  }
  Vec3 clipped[8];
  int nc = 0;
  for (int k = 0; k < 4; ++k) {
    if (code[k] == 7) {
      clipped[nc++] = pts[k];
      continue;
    }
    const int j = (code[k] & 1) == 0 ? 0 : ((code[k] & 2) == 0 ? 1 : 2);
    for (int mm : {(k + 3) % 4, (k + 1) % 4}) {
      if ((code[k] | code[mm]) != 7) continue;
      const float t = dist[k][j] / (dist[k][j] - dist[mm][j]);
      bool inside = true;
      for (int jj : {(j + 1) % 3, (j + 2) % 3}) {
        if (std::fmaf(dist[mm][jj], t, dist[k][jj] * (kc.plus - t)) > kc.zero) inside = false;
      }
      if (!inside) continue;
      if (nc < 8) clipped[nc++] = vel::physics::Along(pts[k], t, vel::math::Sub(pts[mm], pts[k]));
    }
  }
  uint32_t count = 0;
  for (int k = 0; k < nc; ++k) emit(count, clipped[k]);
  const Vec3 nb = vel::physics::Get3(st.w.normal);
  const float e_main = st.Extent(main);
  for (int i = 0; i < 3; ++i) {
    const uint32_t meet = (1u << ((i + 2) % 3)) | (1u << i);
    if ((outside & meet) != meet) continue;
    const Vec3 wi = st.BoxVertex(i);
    const float v = sigma * Comp(nb, main);
    const float num = v > kc.zero ? -e_main - Comp(wi, main) : e_main - Comp(wi, main);
    const float t = num / v;
    if (t > m) continue;
    bool under = true;
    for (int b : {b1, b2}) {
      if (std::fabs(Comp(wi, b) + (t * Comp(nb, b)) * sigma) > st.Extent(b)) under = false;
    }
    if (!under) continue;
    vel::physics::SetCandidate(st.out[count], t, n, st.Vertex(i));
    ++count;
  }
  return count;
}

}  // namespace

// (query, work, contacts) -> number of entries written (at most eleven).
KILN_GUEST_FUNCTION(vel_PSBoxTri_Face, 0x821F71E0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::boxtri::Stage st(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
  ctx.r3.u64 = BoxFace(base, st, vel::physics::boxtri::Consts(base));
}
