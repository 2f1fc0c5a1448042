// The hull's face search along a direction (a climb over neighbouring faces
// from the start-face table) and the triangle plane as a separating axis of
// the hull-triangle test.
#include <cmath>

#include "kiln/fpcr.h"
#include "physics/pair_collision/hull_tri_common.h"

namespace {

using vel::math::Vec3;

// n . d summed y, z, then x.
float HullAlong(Vec3 n, Vec3 d) { return std::fmaf(n.x, d.x, std::fmaf(n.z, d.z, n.y * d.y)); }

uint32_t HullFindFaceAlong(const vel::physics::hulltri::Hull& hull, Vec3 d, float zero) {
  int a = 0;
  if (std::fabs(d.y) > std::fabs(d.x)) a = 1;
  if (std::fabs(d.z) > std::fabs(vel::physics::Comp(d, a))) a = 2;
  uint32_t f = hull.StartFace(vel::physics::Comp(d, a) > zero ? 2 * a + 1 : 2 * a);
  float best = HullAlong(hull.FaceNormal(f), d);
  for (uint32_t pass = hull.PassBound(); pass > 0; --pass) {
    const uint32_t at = f;
    const int count = hull.Count(at);
    for (int k = 0; k < count; ++k) {
      const uint32_t g = uint32_t(int32_t(hull.FaceEdge(at, k).neighbourFace));
      const float value = HullAlong(hull.FaceNormal(g), d);
      if (best < value) {
        best = value;
        f = g;
      }
    }
    if (f == at) break;
  }
  return f;
}

}  // namespace

// (hull data, direction) -> face index.
KILN_GUEST_FUNCTION(vel_PSConvexHull_FindFaceAlong, 0x821F9198) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const vel::physics::hulltri::Hull hull(base, ctx.r3.u32);
  const Vec3 d = vel::math::Load3(base, ctx.r4.u32);
  ctx.r3.u64 = HullFindFaceAlong(hull, d, vel::math::k::F(base, vel::math::k::kZeroA));
}

// (query, work, plane) -> 4 separated, 1 the plane took the lead, 0 no change.
KILN_GUEST_FUNCTION(vel_PSHullTri_TrianglePlane, 0x821F9430) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, work_at = ctx.r4.u32, plane_at = ctx.r5.u32;
  const auto& q = *vel::math::Rec<vel::physics::PSHullTriQuery>(base, query_at);
  auto& w = *vel::math::Rec<vel::physics::PSHullTriWork>(base, work_at);
  const Vec3 n = vel::math::Load3(base, plane_at);
  const float off = kiln::memory::Load<float>(base, plane_at + 12);
  uint32_t face;
  {
    vel::guest::StackFrame frame(ctx, base, 16);
    vel::math::Store3(base, frame.local(0), vel::physics::Neg(n));
    face = vel::guest::CallAt<uint32_t>(vel::physics::kHullFindFaceAlong, ctx, base, uint32_t(q.hull), frame.local(0));
  }
  const vel::physics::hulltri::Hull hull(base, q.hull);
  float least = vel::math::k::F(base, vel::physics::k::kSearchBig);
  for (int k = 0; k < hull.Count(face); ++k) {
    const float dist = HullAlong(n, hull.FaceVertex(face, k)) + off;
    if (least > dist) least = dist;
  }
  if (least > float(q.margin)) {
    ctx.r3.u64 = 4;
  } else if (least < float(w.best)) {
    ctx.r3.u64 = 0;
  } else {
    w.face = face;
    w.best = least;
    ctx.r3.u64 = 1;
  }
}
