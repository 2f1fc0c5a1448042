// The expanding polytope: faces move between the hull and the stock lists of
// a fixed store; each expansion adds the support vertex beyond the nearest
// face and re-closes the hull over the horizon it carves.
#include <cmath>
#include <cstring>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/expanding_polytope.h"
#include "physics/pair_collision/vec_fields.h"
#include "vel/guest_call.h"

namespace {

using vel::math::Vec3;
using vel::physics::PSEpaFace;
using vel::physics::PSPenetrationEpa;

PSEpaFace& EpaFace(uint8_t* base, uint32_t at) { return *vel::math::Rec<PSEpaFace>(base, at); }
Vec3 EpaPoint(uint8_t* base, uint32_t vertex) { return vel::math::Load3(base, vertex + 12); }

void EpaAppend(uint8_t* base, vel::be<uint32_t>& head, vel::be<uint32_t>& count, uint32_t face) {
  auto& f = EpaFace(base, face);
  f.prev = 0;
  f.next = uint32_t(head);
  if (head != 0u) EpaFace(base, head).prev = face;
  head = face;
  count = count + 1;
}

void EpaRemove(uint8_t* base, vel::be<uint32_t>& head, vel::be<uint32_t>& count, uint32_t face) {
  auto& f = EpaFace(base, face);
  if (f.next != 0u) EpaFace(base, f.next).prev = uint32_t(f.prev);
  if (f.prev != 0u) EpaFace(base, f.prev).next = uint32_t(f.next);
  if (head == face) head = uint32_t(f.next);
  count = count - 1;
}

void EpaBind(uint8_t* base, uint32_t fa, uint32_t ea, uint32_t fb, uint32_t eb) {
  auto& a = EpaFace(base, fa);
  auto& b = EpaFace(base, fb);
  a.neighbour[ea] = fb;
  a.neighbourEdge[ea] = uint8_t(eb);
  b.neighbour[eb] = fa;
  b.neighbourEdge[eb] = uint8_t(ea);
}

void EpaToStock(uint8_t* base, PSPenetrationEpa& e, uint32_t face) {
  EpaRemove(base, e.hullHead, e.hullCount, face);
  EpaAppend(base, e.stockHead, e.stockCount, face);
}

uint32_t EpaNearest(PPCContext& ctx, uint8_t* base, uint32_t epa_at) {
  return vel::guest::Call<uint32_t>(&vel_PSPenetrationEpa_NearestFace, ctx, base, epa_at);
}

uint32_t EpaAdd(PPCContext& ctx, uint8_t* base, uint32_t epa_at, uint32_t a, uint32_t b, uint32_t c, uint32_t forced) {
  return vel::guest::Call<uint32_t>(&vel_PSPenetrationEpa_AddFace, ctx, base, epa_at, a, b, c, forced);
}

// The horizon record of an expansion: last and first face added, and their count.
enum : uint32_t { kHorizonLast = 0, kHorizonFirst = 4, kHorizonCount = 8, kHorizonSize = 16 };

// The fallback: no tetrahedron around the origin; the normal is the unit
// vector opposite the guess, the depth zero, the result the GJK's vertex 0.
uint32_t EpaFallback(uint8_t* base, PSPenetrationEpa& e, const vel::physics::PSSupportSimplex& s, Vec3 guess) {
  using namespace vel::math;
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  e.status = vel::physics::kEpaFallback;
  const float len = std::sqrt(DotXYZ(guess, guess));
  Vec3 n = {one, zero, zero};
  if (len > zero) n = Mul(Vec3{-guess.x, -guess.y, -guess.z}, one / len);
  vel::physics::Put3(e.normal, n);
  e.depth = zero;
  e.result.rank = 1;
  e.result.vertex[0] = uint32_t(s.vertex[0]);
  e.result.weight[0] = one;
  return vel::physics::kEpaFallback;
}

}  // namespace

// (EPA record with both lists emptied): status 9, no normal or depth, every
// face on the stock with face 0 at its head.
KILN_GUEST_FUNCTION(vel_PSPenetrationEpa_Reset, 0x82200F60) {
  const uint32_t epa_at = ctx.r3.u32;
  auto& e = *vel::math::Rec<PSPenetrationEpa>(base, epa_at);
  const float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  e.status = vel::physics::kEpaReset;
  vel::physics::Put3(e.normal, {zero, zero, zero});
  e.depth = zero;
  e.nextVertex = 0;
  const uint32_t faces = epa_at + uint32_t(offsetof(PSPenetrationEpa, faces));
  for (uint32_t i = vel::physics::kEpaFaces; i-- > 0;) EpaAppend(base, e.stockHead, e.stockCount, faces + 56 * i);
}

// (EPA record) -> the hull face nearest the origin that has no worse inside
// measure than the faces before it.
KILN_GUEST_FUNCTION(vel_PSPenetrationEpa_NearestFace, 0x821FE930) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const auto& e = *vel::math::Rec<PSPenetrationEpa>(base, ctx.r3.u32);
  uint32_t best = e.hullHead;
  float best_sq = float(EpaFace(base, best).distance) * float(EpaFace(base, best).distance);
  float best_p = EpaFace(base, best).inside;
  for (uint32_t f = EpaFace(base, best).next; f != 0; f = EpaFace(base, f).next) {
    const float d = EpaFace(base, f).distance, p = EpaFace(base, f).inside;
    if (p >= best_p && d * d < best_sq) {
      best = f;
      best_sq = d * d;
      best_p = p;
    }
  }
  ctx.r3.u64 = best;
}

// (EPA record, a, b, c, forced) -> the new hull face, or 0 with the status set.
KILN_GUEST_FUNCTION(vel_PSPenetrationEpa_AddFace, 0x821FE988) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t epa_at = ctx.r3.u32, va = ctx.r4.u32, vb = ctx.r5.u32, vc = ctx.r6.u32;
  const bool forced = (ctx.r7.u32 & 0xFF) != 0;
  auto& e = *vel::math::Rec<PSPenetrationEpa>(base, epa_at);
  if (e.stockHead == 0u) {
    e.status = vel::physics::kEpaOutOfFaces;
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t face = e.stockHead;
  EpaRemove(base, e.stockHead, e.stockCount, face);
  EpaAppend(base, e.hullHead, e.hullCount, face);
  auto& f = EpaFace(base, face);
  f.pass = 0;
  f.corner[0] = va;
  f.corner[1] = vb;
  f.corner[2] = vc;
  const Vec3 a = EpaPoint(base, va), b = EpaPoint(base, vb), c = EpaPoint(base, vc);
  Vec3 n = Cross(Sub(b, a), Sub(c, a));
  const float l = std::sqrt(DotXYZ(n, n));
  const bool valid = l > k::F(base, vel::physics::k::kPenetrationTolerance);
  float p = std::fmin(std::fmin(DotXYZ(a, Cross(n, Sub(a, b))), DotXYZ(b, Cross(n, Sub(b, c)))),
                      DotXYZ(c, Cross(n, Sub(c, a))));
  p = p / (valid ? l : k::F(base, k::kOneA));
  if (p >= k::F(base, vel::physics::k::kEpaInsideTolerance)) p = k::F(base, k::kZeroA);
  f.inside = p;
  if (valid) {
    const float d = DotXYZ(a, n) / l;
    n = Mul(n, k::F(base, k::kOneA) / l);
    f.distance = d;
    vel::physics::Put3(f.normal, n);
    if (forced || d >= k::F(base, vel::physics::k::kEpaPlaneTolerance)) {
      ctx.r3.u64 = face;
      return;
    }
    e.status = vel::physics::kEpaNonConvex;
  } else {
    e.status = vel::physics::kEpaDegenerated;
  }
  EpaToStock(base, e, face);
  ctx.r3.u64 = 0;
}

// (EPA record, pass, new vertex, face, edge, horizon) -> 1 when the faces
// that the vertex sees, reached through the edge, are replaced by faces on it.
KILN_GUEST_FUNCTION(vel_PSPenetrationEpa_CarveHorizon, 0x821FED18) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t epa_at = ctx.r3.u32, w = ctx.r5.u32, face = ctx.r6.u32, e = ctx.r7.u32, hz = ctx.r8.u32;
  const uint8_t pass = uint8_t(ctx.r4.u32 & 0xFF);
  auto& f = EpaFace(base, face);
  if (f.pass == pass) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t e1 = kiln::memory::Load<uint32_t>(base, vel::physics::k::kNextVertexTable + 4 * e);
  if (DotXYZ(vel::physics::Get3(f.normal), EpaPoint(base, w)) - float(f.distance) <
      k::F(base, vel::physics::k::kEpaPlaneTolerance)) {
    const uint32_t nf = EpaAdd(ctx, base, epa_at, f.corner[e1], f.corner[e], w, 0);
    if (nf == 0) {
      ctx.r3.u64 = 0;
      return;
    }
    EpaBind(base, nf, 0, face, e);
    const uint32_t last = kiln::memory::Load<uint32_t>(base, hz + kHorizonLast);
    if (last != 0) {
      EpaBind(base, last, 1, nf, 2);
    } else {
      kiln::memory::Store<uint32_t>(base, hz + kHorizonFirst, nf);
    }
    kiln::memory::Store<uint32_t>(base, hz + kHorizonLast, nf);
    kiln::memory::Store<uint32_t>(base, hz + kHorizonCount, kiln::memory::Load<uint32_t>(base, hz + kHorizonCount) + 1);
    ctx.r3.u64 = 1;
    return;
  }
  const uint32_t e2 = kiln::memory::Load<uint32_t>(base, vel::physics::k::kEdgeAfterNextTable + 4 * e);
  f.pass = pass;
  const uint32_t n1 = f.neighbour[e1], n1e = f.neighbourEdge[e1];
  bool ok = vel::guest::Call<uint32_t>(&vel_PSPenetrationEpa_CarveHorizon, ctx, base, epa_at, uint32_t(pass), w, n1,
                                       n1e, hz) & 0xFF;
  if (ok) {
    const uint32_t n2 = EpaFace(base, face).neighbour[e2], n2e = EpaFace(base, face).neighbourEdge[e2];
    ok = vel::guest::Call<uint32_t>(&vel_PSPenetrationEpa_CarveHorizon, ctx, base, epa_at, uint32_t(pass), w, n2, n2e,
                                    hz) & 0xFF;
  }
  if (ok) EpaToStock(base, *vel::math::Rec<PSPenetrationEpa>(base, epa_at), face);
  ctx.r3.u64 = ok ? 1 : 0;
}

// (EPA record, GJK record after an inside run, guess) -> status; the result
// simplex, normal and depth are valid whatever the status.
KILN_GUEST_FUNCTION(vel_PSPenetrationEpa_Run, 0x821FEF38) {
  using namespace vel::math;
  using vel::physics::PSSupportSimplex;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t epa_at = ctx.r3.u32, gjk_at = ctx.r4.u32;
  auto& e = *vel::math::Rec<PSPenetrationEpa>(base, epa_at);
  const Vec3 guess = Load3(base, ctx.r5.u32);
  const auto& gjk = *vel::math::Rec<vel::physics::PSPenetrationGjk>(base, gjk_at);
  auto& s = *vel::math::Rec<PSSupportSimplex>(base, gjk.finalSimplex);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  const float tol = k::F(base, vel::physics::k::kPenetrationTolerance);
  if (s.rank < 2u || !(vel::guest::Call<uint32_t>(&vel_PSPenetrationGjk_GrowToTetrahedron, ctx, base, gjk_at) & 0xFF)) {
    ctx.r3.u64 = EpaFallback(base, e, s, guess);
    return;
  }
  while (e.hullHead != 0u) EpaToStock(base, e, e.hullHead);
  e.status = vel::physics::kEpaRunning;
  e.nextVertex = 0;
  const Vec3 p3 = EpaPoint(base, s.vertex[3]);
  const Vec3 d0 = Sub(EpaPoint(base, s.vertex[0]), p3), d1 = Sub(EpaPoint(base, s.vertex[1]), p3),
             d2 = Sub(EpaPoint(base, s.vertex[2]), p3);
  if (DotXYZ(d0, Cross(d1, d2)) < zero) {
    const uint32_t v = s.vertex[0];
    s.vertex[0] = uint32_t(s.vertex[1]);
    s.vertex[1] = v;
    const float w = s.weight[0];
    s.weight[0] = float(s.weight[1]);
    s.weight[1] = w;
  }
  const uint32_t v[4] = {s.vertex[0], s.vertex[1], s.vertex[2], s.vertex[3]};
  const uint32_t t0 = EpaAdd(ctx, base, epa_at, v[0], v[1], v[2], 1);
  const uint32_t t1 = EpaAdd(ctx, base, epa_at, v[1], v[0], v[3], 1);
  const uint32_t t2 = EpaAdd(ctx, base, epa_at, v[2], v[1], v[3], 1);
  const uint32_t t3 = EpaAdd(ctx, base, epa_at, v[0], v[2], v[3], 1);
  if (e.hullCount != 4u) {
    ctx.r3.u64 = EpaFallback(base, e, s, guess);
    return;
  }
  uint32_t best = EpaNearest(ctx, base, epa_at);
  PSEpaFace outer = EpaFace(base, best);
  uint8_t pass = 0;
  EpaBind(base, t0, 0, t1, 0);
  EpaBind(base, t0, 1, t2, 0);
  EpaBind(base, t0, 2, t3, 0);
  EpaBind(base, t1, 1, t3, 2);
  EpaBind(base, t1, 2, t2, 1);
  EpaBind(base, t2, 2, t3, 1);
  e.status = vel::physics::kEpaRunning;
  vel::guest::StackFrame frame(ctx, base, kHorizonSize);
  const uint32_t hz = frame.local(0);
  for (;;) {
    if (e.nextVertex > 63u) {
      e.status = vel::physics::kEpaOutOfVertices;
      break;
    }
    for (uint32_t i = 0; i < 12; i += 4) kiln::memory::Store<uint32_t>(base, hz + i, 0);
    const uint32_t w = epa_at + uint32_t(offsetof(PSPenetrationEpa, vertices)) + 24 * e.nextVertex;
    e.nextVertex = e.nextVertex + 1;
    pass = uint8_t(pass + 1);
    EpaFace(base, best).pass = pass;
    vel::guest::Call(&vel_PSPenetrationGjk_SupportVertex, ctx, base, gjk_at, best, w);
    const PSEpaFace& bf = EpaFace(base, best);
    if (!(DotXYZ(vel::physics::Get3(bf.normal), EpaPoint(base, w)) - float(bf.distance) > tol)) {
      e.status = vel::physics::kEpaAccuracyReached;
      break;
    }
    bool ok = true;
    for (uint32_t j = 0; j < 3 && ok; ++j) {
      const uint32_t nb = EpaFace(base, best).neighbour[j], ne = EpaFace(base, best).neighbourEdge[j];
      ok = vel::guest::Call<uint32_t>(&vel_PSPenetrationEpa_CarveHorizon, ctx, base, epa_at, uint32_t(pass), w, nb, ne,
                                      hz) & 0xFF;
    }
    if (!ok || kiln::memory::Load<uint32_t>(base, hz + kHorizonCount) < 3) {
      e.status = vel::physics::kEpaInvalidHull;
      break;
    }
    EpaBind(base, kiln::memory::Load<uint32_t>(base, hz + kHorizonLast), 1,
            kiln::memory::Load<uint32_t>(base, hz + kHorizonFirst), 2);
    EpaToStock(base, e, best);
    best = EpaNearest(ctx, base, epa_at);
    if (float(EpaFace(base, best).inside) >= float(outer.inside)) outer = EpaFace(base, best);
  }
  const Vec3 n = vel::physics::Get3(outer.normal);
  const float depth = outer.distance;
  vel::physics::Put3(e.normal, n);
  e.depth = depth;
  e.result.rank = 3;
  const Vec3 q = Mul(n, depth);
  Vec3 c[3];
  for (int i = 0; i < 3; ++i) {
    e.result.vertex[i] = uint32_t(outer.corner[i]);
    c[i] = Sub(EpaPoint(base, outer.corner[i]), q);
  }
  float w[3] = {Length(Cross(c[1], c[2])), Length(Cross(c[2], c[0])), Length(Cross(c[0], c[1]))};
  const float scale = one / (w[0] + w[1] + w[2]);
  for (int i = 0; i < 3; ++i) e.result.weight[i] = w[i] * scale;
  ctx.r3.u64 = e.status;
}
