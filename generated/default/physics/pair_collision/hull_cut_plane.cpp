// Where a plane cuts a convex hull's surface: a walk over the hull's faces
// from the face turned against a direction until a face has vertices on both
// sides of the plane, and the segment in which the plane cuts that face.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::DotXYZ;
using vel::math::Vec3;

// Visited faces: 256 bits in the routine's guest frame. A face index of 256
// or more is never marked (the walk stays bounded by its move count), so
// nothing is written outside the set whatever the hull data holds.
struct HullCutVisited {
  uint8_t* base;
  uint32_t at;
  bool Has(uint32_t f) const {
    return f < 256 && (kiln::memory::Load<uint32_t>(base, at + 4 * (f >> 5)) >> (f & 31)) & 1;
  }
  void Mark(uint32_t f) const {
    if (f >= 256) return;
    const uint32_t word = at + 4 * (f >> 5);
    kiln::memory::Store<uint32_t>(base, word, kiln::memory::Load<uint32_t>(base, word) | (1u << (f & 31)));
  }
};

struct HullCutFace {
  int low = 0;
  float least = 0;
};

uint32_t HullCutByPlane(PPCContext& ctx, uint8_t* base, uint32_t hull_at, uint32_t plane_at, uint32_t dir_at,
                        uint32_t section_at) {
  const vel::physics::hulltri::Hull hull(base, hull_at);
  const vel::physics::hulltri::Consts kc(base);
  const float big = vel::math::k::F(base, vel::physics::k::kCapsuleUnitHigh);
  Vec3 pn = vel::math::Load3(base, plane_at);
  float po = kiln::memory::Load<float>(base, plane_at + 12);
  const Vec3 dir = vel::math::Load3(base, dir_at);
  const int a = vel::physics::hulltri::DominantAxis(dir);
  uint32_t face = hull.StartFace(vel::physics::Comp(dir, a) > kc.zero ? 2 * a : 2 * a + 1);
  const uint32_t bound = hull.PassBound();
  if (bound == 0) return 0;
  if (hull.Count(face) > 0 && DotXYZ(pn, hull.FaceVertex(face, 0)) + po < kc.zero) {
    pn = vel::physics::Neg(pn);
    po = -po;
  }
  auto dist = [&](uint32_t f, int k) { return DotXYZ(pn, hull.FaceVertex(f, k)) + po; };
  // The least distance of a face's vertices and its loop position.
  auto measure = [&](uint32_t f, HullCutFace& out) {
    out.least = big;
    out.low = 0;
    for (int k = 0; k < hull.Count(f); ++k) {
      const float d = dist(f, k);
      if (d < out.least) out.least = d, out.low = k;
    }
  };
  vel::guest::StackFrame frame(ctx, base, 32);
  const HullCutVisited visited{base, frame.local(0)};
  for (uint32_t w = 0; w < 8; ++w) kiln::memory::Store<uint32_t>(base, frame.local(4 * w), 0);
  HullCutFace cur;
  measure(face, cur);
  const uint32_t moves = bound > 1 ? bound - 1 : 1;
  for (uint32_t move = 0; !(cur.least < kc.zero); ++move) {
    if (move == moves) return 0;
    const int count = hull.Count(face);
    if (count == 0) return 0;
    const uint32_t cand[2] = {
        uint32_t(int32_t(hull.FaceEdge(face, (cur.low + count - 1) % count).neighbourFace)),
        uint32_t(int32_t(hull.FaceEdge(face, cur.low).neighbourFace))};
    HullCutFace meas[2];
    int chosen = -1;
    for (int c = 0; c < 2; ++c) {
      if (visited.Has(cand[c])) continue;
      measure(cand[c], meas[c]);
      if (meas[c].least < kc.zero) {
        chosen = c;
        break;
      }
      if (chosen < 0 || meas[c].least < meas[chosen].least) chosen = c;
    }
    if (chosen < 0) return 0;
    face = cand[chosen];
    visited.Mark(face);
    cur = meas[chosen];
  }
  // The two sign changes along the loop from the lowest vertex.
  Vec3 points[2];
  int found = 0, first_pos = 0;
  const int count = hull.Count(face);
  for (int step = 0; step < count && found < 2; ++step) {
    const int ka = (cur.low + step) % count, kb = (ka + 1) % count;
    const float da = dist(face, ka), db = dist(face, kb);
    if ((da < kc.zero) == (db < kc.zero)) continue;
    const Vec3 va = hull.FaceVertex(face, ka), vb = hull.FaceVertex(face, kb);
    if (found == 0) first_pos = ka;
    points[found++] = vel::physics::Along(va, da / (da - db), vel::math::Sub(vb, va));
  }
  if (found < 2) return 0;
  auto& section = *vel::math::Rec<vel::physics::PSHullSection>(base, section_at);
  vel::physics::Put3(section.first, points[0]);
  vel::physics::Put3(section.second, points[1]);
  section.face = face;
  section.cut = uint32_t(first_pos);
  return 2;
}

}  // namespace

// (hull data, plane, direction, section out) -> 2 with the section written,
// else 0.
KILN_GUEST_FUNCTION(vel_PSHull_CutByPlane, 0x821FAE38) {
  kiln::ppc::EnterScalarFpMode(ctx);
  ctx.r3.u64 = HullCutByPlane(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}
