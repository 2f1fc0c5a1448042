// The simplex closest-point solver of the convex pair search: adding a
// support point, the closest point of one to four points to the origin by
// Voronoi regions, and the reduction to the points that support it.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/vec_fields.h"
#include "physics/pair_collision/gjk_simplex.h"

namespace {

using vel::math::Vec3;
using vel::physics::PSGjkSimplex;
using vel::physics::PSWeightedSimplex;

// a + s * d, one fused step per component.
Vec3 SimplexAlong(Vec3 a, Vec3 d, float s) { return {std::fmaf(d.x, s, a.x), std::fmaf(d.y, s, a.y), std::fmaf(d.z, s, a.z)}; }

struct SimplexConsts {
  float zero, one;
};

void SimplexBary(PSWeightedSimplex& r, float b0, float b1, float b2, float b3) {
  r.bary[0] = b0;
  r.bary[1] = b1;
  r.bary[2] = b2;
  r.bary[3] = b3;
}

// Closest point of triangle abc to p (always found).
void SimplexTriangle(const SimplexConsts& k, Vec3 p, Vec3 a, Vec3 b, Vec3 c, PSWeightedSimplex& r) {
  using namespace vel::math;
  r.used = 0;
  const Vec3 ab = Sub(b, a), ac = Sub(c, a);
  const Vec3 ap = Sub(p, a), bp = Sub(p, b), cp = Sub(p, c);
  const float d1 = DotXYZ(ab, ap), d2 = DotXYZ(ac, ap);
  const float d3 = DotXYZ(ab, bp), d4 = DotXYZ(ac, bp);
  const float d5 = DotXYZ(ab, cp), d6 = DotXYZ(ac, cp);
  const float vc = std::fmaf(d1, d4, -(d3 * d2));
  const float vb = std::fmaf(d5, d2, -(d1 * d6));
  const float va = std::fmaf(d3, d6, -(d5 * d4));
  Vec3 closest;
  if (d1 <= k.zero && d2 <= k.zero) {
    closest = a;
    r.used = 1;
    SimplexBary(r, k.one, k.zero, k.zero, k.zero);
  } else if (d3 >= k.zero && d4 <= d3) {
    closest = b;
    r.used = 2;
    SimplexBary(r, k.zero, k.one, k.zero, k.zero);
  } else if (vc <= k.zero && d1 >= k.zero && d3 <= k.zero && d1 - d3 > k.zero) {
    const float s = d1 / (d1 - d3);
    closest = SimplexAlong(a, ab, s);
    r.used = 3;
    SimplexBary(r, k.one - s, s, k.zero, k.zero);
  } else if (d6 >= k.zero && d5 <= d6) {
    closest = c;
    r.used = 4;
    SimplexBary(r, k.zero, k.zero, k.one, k.zero);
  } else if (vb <= k.zero && d2 >= k.zero && d6 <= k.zero && d2 - d6 > k.zero) {
    const float s = d2 / (d2 - d6);
    closest = SimplexAlong(a, ac, s);
    r.used = 5;
    SimplexBary(r, k.one - s, k.zero, s, k.zero);
  } else if (va <= k.zero && d4 - d3 > k.zero && d5 - d6 > k.zero) {
    const float s = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    closest = SimplexAlong(b, Sub(c, b), s);
    r.used = 6;
    SimplexBary(r, k.zero, k.one - s, s, k.zero);
  } else {
    const float den = k.one / (va + vb + vc);
    const float v = vb * den, w = vc * den;
    closest = SimplexAlong(SimplexAlong(a, ab, v), ac, w);
    r.used = 7;
    SimplexBary(r, k.one - v - w, v, w, k.zero);
  }
  vel::physics::Put3(r.closest, closest);
}

// 1 when p and d lie on opposite sides of plane abc, 0 when not, -1 when d
// lies within the flatness tolerance of the plane.
int SimplexOutside(uint8_t* base, const SimplexConsts& k, Vec3 p, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  using namespace vel::math;
  const Vec3 n = Cross(Sub(b, a), Sub(c, a));
  const float sd = DotXYZ(Sub(d, a), n);
  if (sd * sd < k::F(base, vel::physics::k::kSimplexFlatness)) return -1;
  const float sp = DotXYZ(Sub(p, a), n);
  return sp * sd < k.zero ? 1 : 0;
}

// Closest point of tetrahedron abcd to p over the faces p lies outside of.
uint32_t SimplexTetrahedron(uint8_t* base, const SimplexConsts& k, Vec3 p, const Vec3 (&v)[4], PSWeightedSimplex& r) {
  using namespace vel::math;
  vel::physics::Put3(r.closest, p);
  r.used = 15;
  // Faces ABC, ACD, ADB, BDC with the vertex opposite each.
  static constexpr int kFace[4][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}};
  int outside[4];
  for (int f = 0; f < 4; ++f) {
    outside[f] = SimplexOutside(base, k, p, v[kFace[f][0]], v[kFace[f][1]], v[kFace[f][2]], v[kFace[f][3]]);
  }
  for (int f = 0; f < 4; ++f) {
    if (outside[f] == -1) {
      r.degenerate = 1;
      return 0;
    }
  }
  if (!outside[0] && !outside[1] && !outside[2] && !outside[3]) return 0;
  float best = k::F(base, k::kLargeValue);
  for (int f = 0; f < 4; ++f) {
    if (outside[f] != 1) continue;
    PSWeightedSimplex t{};
    SimplexTriangle(k, p, v[kFace[f][0]], v[kFace[f][1]], v[kFace[f][2]], t);
    const Vec3 diff = Sub(vel::physics::Get3(t.closest), p);
    const float sq = DotXYZ(diff, diff);
    if (!(sq < best)) continue;
    best = sq;
    r.closest[0] = t.closest[0];
    r.closest[1] = t.closest[1];
    r.closest[2] = t.closest[2];
    // Triangle vertex j is tetrahedron vertex kFace[f][j].
    uint32_t used = 0;
    float bary[4] = {k.zero, k.zero, k.zero, k.zero};
    for (int j = 0; j < 3; ++j) {
      if (uint32_t(t.used) & (1u << j)) used |= 1u << kFace[f][j];
      bary[kFace[f][j]] = t.bary[j];
    }
    r.used = used;
    SimplexBary(r, bary[0], bary[1], bary[2], bary[3]);
  }
  return 1;
}

void SimplexRemove(PSGjkSimplex& s, uint32_t i) {
  const uint32_t last = s.count - 1;
  s.count = last;
  for (int c = 0; c < 3; ++c) {
    s.w[i][c] = float(s.w[last][c]);
    s.p[i][c] = float(s.p[last][c]);
    s.q[i][c] = float(s.q[last][c]);
  }
}

void SimplexReduce(PSGjkSimplex& s, uint32_t used) {
  for (uint32_t i = 4; i-- > 0;) {
    if (s.count >= i + 1 && !(used & (1u << i))) SimplexRemove(s, i);
  }
}

// The closest points on A and B as the weighted sums of the first n vertices.
void SimplexWeighted(const SimplexConsts& k, PSGjkSimplex& s, uint32_t n) {
  Vec3 a{k.zero, k.zero, k.zero}, b = a;
  for (uint32_t i = 0; i < n; ++i) {
    const float bi = s.result.bary[i];
    const Vec3 pi = vel::physics::Get3(s.p[i]), qi = vel::physics::Get3(s.q[i]);
    if (i == 0) {
      a = vel::math::Mul(pi, bi);
      b = vel::math::Mul(qi, bi);
    } else {
      a = SimplexAlong(a, pi, bi);
      b = SimplexAlong(b, qi, bi);
    }
  }
  vel::physics::Put3(s.closestA, a);
  vel::physics::Put3(s.closestB, b);
  vel::physics::Put3(s.v, vel::math::Sub(a, b));
}

bool SimplexBaryValid(const SimplexConsts& k, const PSWeightedSimplex& r) {
  return r.bary[0] >= k.zero && r.bary[1] >= k.zero && r.bary[2] >= k.zero && r.bary[3] >= k.zero;
}

uint8_t SimplexUpdate(uint8_t* base, const SimplexConsts& k, PSGjkSimplex& s) {
  using namespace vel::math;
  if (!s.needsUpdate) return s.valid;
  PSWeightedSimplex& r = s.result;
  r.degenerate = 0;
  r.used = 0;
  s.needsUpdate = 0;
  SimplexBary(r, k.zero, k.zero, k.zero, k.zero);
  const Vec3 origin{k.zero, k.zero, k.zero};
  uint8_t valid = 0;
  switch (uint32_t(s.count)) {
    case 1: {
      vel::physics::Put3(s.closestA, vel::physics::Get3(s.p[0]));
      vel::physics::Put3(s.closestB, vel::physics::Get3(s.q[0]));
      vel::physics::Put3(s.v, Sub(vel::physics::Get3(s.p[0]), vel::physics::Get3(s.q[0])));
      SimplexBary(r, k.one, k.zero, k.zero, k.zero);
      valid = 1;
      break;
    }
    case 2: {
      const Vec3 w0 = vel::physics::Get3(s.w[0]);
      const Vec3 d = Sub(vel::physics::Get3(s.w[1]), w0);
      float t = -DotXYZ(w0, d);
      uint32_t used;
      if (t > k.zero) {
        const float dd = DotXYZ(d, d);
        if (t < dd) {
          t = t / dd;
          used = 3;
        } else {
          t = k.one;
          used = 2;
        }
      } else {
        t = k.zero;
        used = 1;
      }
      r.used = used;
      SimplexBary(r, k.one - t, t, k.zero, k.zero);
      const Vec3 a = SimplexAlong(vel::physics::Get3(s.p[0]), Sub(vel::physics::Get3(s.p[1]), vel::physics::Get3(s.p[0])), t);
      const Vec3 b = SimplexAlong(vel::physics::Get3(s.q[0]), Sub(vel::physics::Get3(s.q[1]), vel::physics::Get3(s.q[0])), t);
      vel::physics::Put3(s.closestA, a);
      vel::physics::Put3(s.closestB, b);
      vel::physics::Put3(s.v, Sub(a, b));
      SimplexReduce(s, used);
      valid = SimplexBaryValid(k, r);
      break;
    }
    case 3: {
      SimplexTriangle(k, origin, vel::physics::Get3(s.w[0]), vel::physics::Get3(s.w[1]), vel::physics::Get3(s.w[2]), r);
      SimplexWeighted(k, s, 3);
      SimplexReduce(s, r.used);
      valid = SimplexBaryValid(k, r);
      break;
    }
    case 4: {
      const Vec3 v[4] = {vel::physics::Get3(s.w[0]), vel::physics::Get3(s.w[1]), vel::physics::Get3(s.w[2]), vel::physics::Get3(s.w[3])};
      if (SimplexTetrahedron(base, k, origin, v, r)) {
        SimplexWeighted(k, s, 4);
        SimplexReduce(s, r.used);
        valid = SimplexBaryValid(k, r);
      } else if (r.degenerate) {
        valid = 0;
      } else {
        valid = 1;
        vel::physics::Put3(s.v, origin);
      }
      break;
    }
    default:
      valid = 0;
      break;
  }
  s.valid = valid;
  return valid;
}

SimplexConsts SimplexConstsOf(uint8_t* base) {
  return {vel::math::k::F(base, vel::math::k::kZeroA), vel::math::k::F(base, vel::math::k::kOneA)};
}

}  // namespace

// (solver, w, point on A, point on B): appends the vertex; the count is not
// limited here (the record has room for a fifth).
KILN_GUEST_FUNCTION(vel_PSGjkSimplex_AddVertex, 0x822076D0) {
  auto& s = *vel::math::Rec<PSGjkSimplex>(base, ctx.r3.u32);
  const Vec3 w = vel::math::Load3(base, ctx.r4.u32);
  vel::physics::Put3(s.lastAdded, w);
  s.needsUpdate = 1;
  const uint32_t n = s.count;
  vel::physics::Put3(s.w[n], w);
  vel::physics::Put3(s.p[n], vel::math::Load3(base, ctx.r5.u32));
  vel::physics::Put3(s.q[n], vel::math::Load3(base, ctx.r6.u32));
  s.count = n + 1;
}

// (solver) -> valid byte: the closest point of the simplex to the origin and
// the matching points on A and B, the simplex reduced to the vertices that
// support it.
KILN_GUEST_FUNCTION(vel_PSGjkSimplex_UpdateClosestPoints, 0x82207790) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.r3.u64 = SimplexUpdate(base, SimplexConstsOf(base), *vel::math::Rec<PSGjkSimplex>(base, ctx.r3.u32));
}

// (p, a, b, c, d, result) -> 1 with the closest point of the faces p lies
// outside of; 0 when p is inside or the tetrahedron is flat (degenerate set).
KILN_GUEST_FUNCTION(vel_PSGjkSimplex_ClosestPtPointTetrahedron, 0x82207ED8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  using vel::math::Load3;
  const Vec3 v[4] = {Load3(base, ctx.r4.u32), Load3(base, ctx.r5.u32), Load3(base, ctx.r6.u32), Load3(base, ctx.r7.u32)};
  auto& r = *vel::math::Rec<PSWeightedSimplex>(base, ctx.r8.u32);
  ctx.r3.u64 = SimplexTetrahedron(base, SimplexConstsOf(base), Load3(base, ctx.r3.u32), v, r);
}

// (p, a, b, c, d) -> 1 opposite sides of plane abc, 0 not, -1 flat.
KILN_GUEST_FUNCTION(vel_PSGjkSimplex_PointOutsideOfPlane, 0x82208360) {
  kiln::ppc::EnterScalarFpMode(ctx);
  using vel::math::Load3;
  const int r = SimplexOutside(base, SimplexConstsOf(base), Load3(base, ctx.r3.u32), Load3(base, ctx.r4.u32),
                               Load3(base, ctx.r5.u32), Load3(base, ctx.r6.u32), Load3(base, ctx.r7.u32));
  ctx.r3.s64 = r;
}

// (p, a, b, c, result) -> 1: the closest point of triangle abc to p.
KILN_GUEST_FUNCTION(vel_PSGjkSimplex_ClosestPtPointTriangle, 0x82208468) {
  kiln::ppc::EnterScalarFpMode(ctx);
  using vel::math::Load3;
  auto& r = *vel::math::Rec<PSWeightedSimplex>(base, ctx.r7.u32);
  SimplexTriangle(SimplexConstsOf(base), Load3(base, ctx.r3.u32), Load3(base, ctx.r4.u32), Load3(base, ctx.r5.u32),
                  Load3(base, ctx.r6.u32), r);
  r.bary[3] = vel::math::k::F(base, vel::math::k::kZeroA);
  ctx.r3.u64 = 1;
}

// (solver, used bits): drops the vertices whose bit is clear, from 3 down to 0.
KILN_GUEST_FUNCTION(vel_PSGjkSimplex_ReduceVertices, 0x822088F8) {
  SimplexReduce(*vel::math::Rec<PSGjkSimplex>(base, ctx.r3.u32), ctx.r4.u32);
}

// (solver, index): the last vertex moves into the freed slot.
KILN_GUEST_FUNCTION(vel_PSGjkSimplex_RemoveVertex, 0x822089A0) {
  SimplexRemove(*vel::math::Rec<PSGjkSimplex>(base, ctx.r3.u32), ctx.r4.u32);
}

// The names of the shape code's own closest-point search.
KILN_GUEST_ALIAS(vel_PSSimplex_AddPoint, vel_PSGjkSimplex_AddVertex);
KILN_GUEST_ALIAS(vel_PSSimplex_Solve, vel_PSGjkSimplex_UpdateClosestPoints);
