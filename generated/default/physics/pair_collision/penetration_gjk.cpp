// The penetration GJK: does the origin lie inside the margin-inflated
// Minkowski difference, and the growth of its final simplex into a
// tetrahedron around the origin for the expanding polytope.
#include <cmath>
#include <cstring>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/minkowski_pair.h"
#include "physics/pair_collision/simplex_origin.h"
#include "physics/pair_collision/vec_fields.h"
#include "vel/guest_call.h"

namespace {

using vel::physics::PSPenetrationGjk;
using vel::physics::PSSupportSimplex;

// Returns the simplex's last vertex to the record's free list.
void PenPop(PSPenetrationGjk& g, PSSupportSimplex& s) {
  s.rank = s.rank - 1;
  g.freeVertex[g.freeCount] = uint32_t(s.vertex[s.rank]);
  g.freeCount = g.freeCount + 1;
}

vel::math::Vec3 PenPoint(uint8_t* base, uint32_t vertex) { return vel::math::Load3(base, vertex + 12); }

enum : uint32_t { kPenDir = 0, kPenWeights = 16, kPenMask = 32, kPenLocals = 48 };

// Pushes a vertex for direction `d`, recurses, and pops it again unless the
// recursion reached a tetrahedron.
bool PenTry(PPCContext& ctx, uint8_t* base, uint32_t gjk_at, uint32_t s_at, vel::math::Vec3 d) {
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t dir = frame.local(0);
  vel::math::Store3(base, dir, d);
  vel::guest::Call(&vel_PSPenetrationGjk_PushVertex, ctx, base, gjk_at, s_at, dir);
  if (vel::guest::Call<uint32_t>(&vel_PSPenetrationGjk_GrowToTetrahedron, ctx, base, gjk_at) & 0xFF) return true;
  PenPop(*vel::math::Rec<PSPenetrationGjk>(base, gjk_at), *vel::math::Rec<PSSupportSimplex>(base, s_at));
  return false;
}

}  // namespace

// (GJK record, pair, guess) -> status: 0 separated, 1 inside, 2 failed.
KILN_GUEST_FUNCTION(vel_PSPenetrationGjk_Run, 0x821FF698) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t g_at = ctx.r3.u32, pair_at = ctx.r4.u32;
  auto& g = *vel::math::Rec<PSPenetrationGjk>(base, g_at);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  const float tol = k::F(base, vel::physics::k::kPenetrationTolerance);
  const Vec3 guess = Load3(base, ctx.r5.u32);
  for (uint32_t i = 0; i < 4; ++i) g.freeVertex[i] = g_at + uint32_t(offsetof(PSPenetrationGjk, vertices)) + 24 * i;
  g.freeCount = 4;
  g.current = 0;
  g.status = 0;
  std::memcpy(&g.pair, vel::math::Rec<uint8_t>(base, pair_at), sizeof(g.pair));
  g.distance = zero;
  g.simplex[0].rank = 0;
  const uint32_t simplex_at[2] = {g_at + uint32_t(offsetof(PSPenetrationGjk, simplex)),
                                  g_at + uint32_t(offsetof(PSPenetrationGjk, simplex)) + 36};
  Vec3 ray = guess;
  vel::guest::StackFrame frame(ctx, base, kPenLocals);
  const uint32_t dir = frame.local(kPenDir), weights = frame.local(kPenWeights), mask_at = frame.local(kPenMask);
  const float sqrl = DotXYZ(ray, ray);
  Store3(base, dir, sqrl > zero ? Vec3{-ray.x, -ray.y, -ray.z} : Vec3{one, zero, zero});
  vel::guest::Call(&vel_PSPenetrationGjk_PushVertex, ctx, base, g_at, simplex_at[0], dir);
  g.simplex[0].weight[0] = one;
  ray = PenPoint(base, g.simplex[0].vertex[0]);
  Vec3 lastw[4] = {ray, ray, ray, ray};
  uint32_t ring = 0, iterations = 0;
  float alpha = zero;
  while (g.status == 0) {
    const uint32_t cur = g.current, next = 1 - cur;
    auto& cs = g.simplex[cur];
    auto& ns = g.simplex[next];
    const float rl = std::sqrt(DotXYZ(ray, ray));
    if (rl < tol) {
      g.status = 1;
      break;
    }
    Store3(base, dir, {-ray.x, -ray.y, -ray.z});
    vel::guest::Call(&vel_PSPenetrationGjk_PushVertex, ctx, base, g_at, simplex_at[cur], dir);
    const Vec3 w = PenPoint(base, cs.vertex[cs.rank - 1]);
    bool repeated = false;
    for (const Vec3& l : lastw) {
      const Vec3 e = Sub(w, l);
      if (DotXYZ(e, e) < tol) repeated = true;
    }
    if (repeated) {
      PenPop(g, cs);
      break;
    }
    ring = (ring + 1) & 3;
    lastw[ring] = w;
    const float omega = DotXYZ(ray, w) / rl;
    if (alpha < omega) alpha = omega;
    if ((rl - alpha) - tol * rl <= zero) {
      PenPop(g, cs);
      break;
    }
    kiln::memory::Store<uint32_t>(base, mask_at, 0);
    const uint32_t rank = cs.rank;
    uint32_t p[4];
    for (uint32_t i = 0; i < 4; ++i) p[i] = i < rank ? uint32_t(cs.vertex[i]) + 12 : 0;
    float sqdist;
    if (rank == 2) {
      sqdist = float(vel::guest::Call<double>(&vel_PSSimplex_ClosestToOriginSegment, ctx, base, p[0], p[1], weights, mask_at));
    } else if (rank == 3) {
      sqdist = float(vel::guest::Call<double>(&vel_PSSimplex_ClosestToOriginTriangle, ctx, base, p[0], p[1], p[2], weights,
                                              mask_at));
    } else {
      sqdist = float(vel::guest::Call<double>(&vel_PSSimplex_ClosestToOriginTetrahedron, ctx, base, p[0], p[1], p[2],
                                              p[3], weights, mask_at));
    }
    if (!(sqdist < zero)) {  // a NaN counts as accepted
      const uint32_t mask = kiln::memory::Load<uint32_t>(base, mask_at);
      ns.rank = 0;
      ray = {zero, zero, zero};
      g.current = next;
      for (uint32_t i = 0; i < rank; ++i) {
        const uint32_t v = cs.vertex[i];
        if (mask & (1u << i)) {
          const float wi = kiln::memory::Load<float>(base, weights + 4 * i);
          ns.vertex[ns.rank] = v;
          ns.weight[ns.rank] = wi;
          ns.rank = ns.rank + 1;
          const Vec3 pt = PenPoint(base, v);
          ray = {std::fmaf(pt.x, wi, ray.x), std::fmaf(pt.y, wi, ray.y), std::fmaf(pt.z, wi, ray.z)};
        } else {
          g.freeVertex[g.freeCount] = v;
          g.freeCount = g.freeCount + 1;
        }
      }
      cs.rank = 0;
      if (mask == 15) g.status = 1;
    } else {
      PenPop(g, cs);
      break;
    }
    if (++iterations == 128) g.status = 2;
  }
  g.finalSimplex = simplex_at[g.current];
  vel::physics::Put3(g.ray, ray);
  if (g.status == 0) g.distance = std::sqrt(DotXYZ(ray, ray));
  if (g.status == 1) g.distance = zero;
  ctx.r3.u64 = g.status;
}

// (GJK record) -> 1 when its final simplex now is a tetrahedron of non-zero
// volume around the origin; otherwise the simplex is left as found.
KILN_GUEST_FUNCTION(vel_PSPenetrationGjk_GrowToTetrahedron, 0x82200290) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t g_at = ctx.r3.u32;
  const auto& g = *vel::math::Rec<PSPenetrationGjk>(base, g_at);
  const uint32_t s_at = g.finalSimplex;
  const auto& s = *vel::math::Rec<PSSupportSimplex>(base, s_at);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  const Vec3 axes[3] = {{one, zero, zero}, {zero, one, zero}, {zero, zero, one}};
  auto neg = [](Vec3 v) { return Vec3{-v.x, -v.y, -v.z}; };
  bool grown = false;
  switch (uint32_t(s.rank)) {
    case 1:
      for (int i = 0; i < 3 && !grown; ++i)
        grown = PenTry(ctx, base, g_at, s_at, axes[i]) || PenTry(ctx, base, g_at, s_at, neg(axes[i]));
      break;
    case 2: {
      const Vec3 d = Sub(PenPoint(base, s.vertex[1]), PenPoint(base, s.vertex[0]));
      for (int i = 0; i < 3 && !grown; ++i) {
        const Vec3 p = Cross(d, axes[i]);
        if (DotXYZ(p, p) > zero) grown = PenTry(ctx, base, g_at, s_at, p) || PenTry(ctx, base, g_at, s_at, neg(p));
      }
      break;
    }
    case 3: {
      const Vec3 p0 = PenPoint(base, s.vertex[0]);
      const Vec3 n = Cross(Sub(PenPoint(base, s.vertex[1]), p0), Sub(PenPoint(base, s.vertex[2]), p0));
      if (DotXYZ(n, n) > zero) grown = PenTry(ctx, base, g_at, s_at, n) || PenTry(ctx, base, g_at, s_at, neg(n));
      break;
    }
    case 4: {
      const Vec3 p3 = PenPoint(base, s.vertex[3]);
      const Vec3 a = Sub(PenPoint(base, s.vertex[0]), p3), b = Sub(PenPoint(base, s.vertex[1]), p3),
                 c = Sub(PenPoint(base, s.vertex[2]), p3);
      grown = std::fabs(DotXYZ(a, Cross(b, c))) > zero;
      break;
    }
    default:
      break;
  }
  ctx.r3.u64 = grown ? 1 : 0;
}
