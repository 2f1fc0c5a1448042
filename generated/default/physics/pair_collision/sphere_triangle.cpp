// Sphere against one triangle of the static collision geometry: face, edge or
// vertex contact by the centre's place against the triangle's planes.
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/vec3.h"
#include "physics/pair_collision/collision_triangle.h"
#include "physics/pair_collision/contact_candidate.h"
#include "physics/pair_collision/pair_collision.h"
#include "physics/pair_collision/vec_fields.h"

namespace {

using vel::math::Vec3;
using vel::physics::PSSphereTriQuery;


// The test proper; true with entry 0 written.
bool SphereTriangle(uint8_t* base, const PSSphereTriQuery& q, vel::physics::PSContactCandidate& out) {
  using namespace vel::math;
  using vel::physics::PSCollisionTriangle;
  const PSCollisionTriangle& tri = *vel::math::Rec<PSCollisionTriangle>(base, q.triangle);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  const Vec3 c = vel::physics::Get3(q.centre);
  const float r = q.radius, m = q.margin;
  Vec3 n = vel::physics::Get3(tri.normal);
  float dist = DotXYZ(n, c) + float(tri.offset);
  if (std::fabs(dist) >= m + r) return false;
  const uint32_t flags = tri.flags;
  if (dist < zero) {
    if (!(flags & vel::physics::kTriTwoSided)) return false;
    n = {-n.x, -n.y, -n.z};
    dist = -dist;
  }
  int lead = -1;
  float s = zero;
  for (int i = 0; i < 3; ++i) {
    const float si = DotXYZ(vel::physics::Get3(tri.edgePlane[i].normal), c) + float(tri.edgePlane[i].offset);
    if (si > s) {
      s = si;
      lead = i;
    }
  }
  if (lead < 0) {
    vel::physics::SetCandidate(out, dist - r, n, {c.x - n.x * dist, c.y - n.y * dist, c.z - n.z * dist});
    return true;
  }
  if (s > r) return false;
  const float rr = r * r;
  const bool edge_flagged = (flags & vel::physics::TriEdgeFlag(lead)) != 0;
  if (!edge_flagged && std::fmaf(dist, dist, s * s) > rr) return false;
  const int ia = lead, ib = (lead + 1) % 3;
  const Vec3 a = vel::physics::Get3(tri.vertex[ia]);
  const Vec3 e = Sub(vel::physics::Get3(tri.vertex[ib]), a);
  const float t = DotXYZ(Sub(c, a), e);
  const float ee = DotXYZ(e, e);
  if (!(t < zero) && !(t > ee)) {
    if (edge_flagged) {
      const float separation = dist - std::sqrt(rr - s * s);
      if (separation > m) return false;
      const float f = t / ee;
      vel::physics::SetCandidate(out, separation, n, {std::fmaf(e.x, f, a.x), std::fmaf(e.y, f, a.y), std::fmaf(e.z, f, a.z)});
      return true;
    }
    const float separation = std::sqrt(std::fmaf(dist, dist, s * s)) - r;
    if (separation > m) return false;
    const Vec3 en = vel::physics::Get3(tri.edgePlane[lead].normal);
    const Vec3 w = {std::fmaf(s, en.x, dist * n.x), std::fmaf(s, en.y, dist * n.y), std::fmaf(s, en.z, dist * n.z)};
    const float inv = one / Length(w);
    vel::physics::SetCandidate(out, separation, Mul(w, inv), Sub(c, w));
    return true;
  }
  const int iv = t < zero ? ia : ib;
  const Vec3 v = vel::physics::Get3(tri.vertex[iv]);
  const Vec3 cv = Sub(c, v);
  const float qd = DotXYZ(cv, cv);
  const float reach = m + r;
  if (qd > reach * reach) return false;
  if (flags & vel::physics::TriVertexFlag(iv)) {
    const float lateral = qd - dist * dist;
    if (rr - lateral < zero) return false;
    const float separation = dist - std::sqrt(rr - lateral);
    if (separation > m) return false;
    vel::physics::SetCandidate(out, separation, n, v);
    return true;
  }
  const float len = std::sqrt(qd);
  const Vec3 normal = len > zero ? Vec3{cv.x / len, cv.y / len, cv.z / len} : n;
  vel::physics::SetCandidate(out, len - r, normal, v);
  return true;
}

}  // namespace

// (query, contacts): 1 with the first entry written when the sphere lies
// within the margin of the triangle, else 0 (the entry untouched).
KILN_GUEST_FUNCTION(vel_PSCollide_SphereTriangle, 0x821F3F30) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const auto& q = *vel::math::Rec<PSSphereTriQuery>(base, ctx.r3.u32);
  auto& out = *vel::math::Rec<vel::physics::PSContactCandidate>(base, ctx.r4.u32);
  ctx.r3.u64 = SphereTriangle(base, q, out) ? 1 : 0;
}
