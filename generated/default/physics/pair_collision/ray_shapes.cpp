// Ray against a sphere at the origin, an infinite cylinder through the origin,
// and a capsule from the origin along an axis (the capsule shape's ray test).
#include <cmath>

#include "kiln/fpcr.h"
#include "math/constants.h"
#include "math/math.h"
#include "math/vec3.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/pair_collision.h"
#include "physics/pair_collision/vec_fields.h"
#include "vel/guest_call.h"

using vel::physics::PSRayHit;
using vel::physics::PSRayQuery;

namespace {


// The sphere test on a query; t receives the parameter for codes 32, 8, 16, 1.
uint32_t RaySphere(uint8_t* base, const PSRayQuery& q, float* t) {
  using namespace vel::math;
  const float zero = k::F(base, k::kZeroA);
  const Vec3 P = vel::physics::Get3(q.origin), D = vel::physics::Get3(q.direction);
  const float r = q.radius;
  const float rr = r * r;
  const float pp = DotXYZ(P, P);
  if (rr > pp) {
    *t = zero;
    return vel::physics::kRayInside;
  }
  const float dd = DotXYZ(D, D);
  if (dd == zero) return vel::physics::kRayNone;
  const float pd = DotXYZ(P, D);
  const float disc = std::fmaf(pd, pd, (rr - pp) * dd);
  if (disc < zero) return vel::physics::kRayNone;
  *t = (-pd - std::sqrt(disc)) / dd;
  if (*t < zero) return vel::physics::kRayBehind;
  if (*t > float(q.tmax)) return vel::physics::kRayBeyond;
  return vel::physics::kRayHit;
}

// The cylinder test; t receives the parameter for codes 32 and 1.
uint32_t RayCylinder(uint8_t* base, const PSRayQuery& q, float* t) {
  using namespace vel::math;
  const float zero = k::F(base, k::kZeroA);
  const Vec3 P = vel::physics::Get3(q.origin), D = vel::physics::Get3(q.direction), a = vel::physics::Get3(q.axis);
  const float r = q.radius;
  const Vec3 c = Cross(P, a);
  const float cc = DotXYZ(c, c), aa = DotXYZ(a, a);
  const float rraa = (r * r) * aa;
  if (rraa > cc) {
    *t = zero;
    return vel::physics::kRayInside;
  }
  const Vec3 e = Cross(D, a);
  const float ee = DotXYZ(e, e);
  if (ee == zero) return vel::physics::kRayNone;
  const float B = DotXYZ(e, c);
  const float disc = std::fmaf(B, B, -(ee * (cc - rraa)));
  if (disc < zero) return vel::physics::kRayNone;
  const float root = std::sqrt(disc);
  const float near = (-B - root) / ee;
  if (near < zero) {
    if (root - B > zero) {
      *t = zero;
      return vel::physics::kRayHit;
    }
    return vel::physics::kRayBehind;
  }
  if (near > float(q.tmax)) return vel::physics::kRayBeyond;
  *t = near;
  return vel::physics::kRayHit;
}

constexpr uint32_t kRayMissBits = vel::physics::kRayNone | vel::physics::kRayBehind | vel::physics::kRayBeyond;

// The hit's normal and depth from a radial vector R (from the axis or an end
// centre to the reference point): R / |R| and r - |R|, or, when R is too
// short to give a direction, a unit vector perpendicular to the axis and r.
void RayRadialNormal(PPCContext& ctx, uint8_t* base, uint32_t query_at, uint32_t hit_at, vel::math::Vec3 R) {
  using namespace vel::math;
  const PSRayQuery& q = *vel::math::Rec<PSRayQuery>(base, query_at);
  PSRayHit& hit = *vel::math::Rec<PSRayHit>(base, hit_at);
  const float r = q.radius;
  vel::physics::Put3(hit.normal, R);
  const float RR = DotXYZ(R, R);
  if (RR < k::F(base, vel::physics::k::kMinRadialSqr)) {
    vel::guest::Call(&vel_BUVector3_BuildPerpendicularUnitVector, ctx, base, query_at + offsetof(PSRayQuery, axis),
                     hit_at + offsetof(PSRayHit, normal));
    hit.depth = r;
  } else {
    const float l = std::sqrt(RR);
    hit.depth = r - l;
    vel::physics::Put3(hit.normal, Mul(R, k::F(base, k::kOneA) / l));
  }
}

}  // namespace

// (query, &t): the nearer root of |P + tD| = r.
KILN_GUEST_FUNCTION(vel_PSShape_IntersectRaySphere, 0x822017E8) {
  kiln::ppc::EnterScalarFpMode(ctx);
  float t = 0;
  const uint32_t code = RaySphere(base, *vel::math::Rec<PSRayQuery>(base, ctx.r3.u32), &t);
  if (code != vel::physics::kRayNone) kiln::memory::Store<float>(base, ctx.r4.u32, t);
  ctx.r3.u64 = code;
}

// (query, &t): the nearer root of the distance from the axis line = r.
KILN_GUEST_FUNCTION(vel_PSShape_IntersectRayCylinder, 0x822018D0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  float t = 0;
  const uint32_t code = RayCylinder(base, *vel::math::Rec<PSRayQuery>(base, ctx.r3.u32), &t);
  if (code == vel::physics::kRayHit || code == vel::physics::kRayInside) {
    kiln::memory::Store<float>(base, ctx.r4.u32, t);
  }
  ctx.r3.u64 = code;
}

// (query, hit, earlier cylinder status or 0, f1 = its t): the capsule of
// radius r around the segment from the origin to a. The straight part takes
// the cylinder's hit; a reference point beyond either end goes to that end's
// sphere.
KILN_GUEST_FUNCTION(vel_PSShape_IntersectRayCapsule, 0x82201D90) {
  using namespace vel::math;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t query_at = ctx.r3.u32, hit_at = ctx.r4.u32;
  uint32_t status = ctx.r5.u32;
  float t = static_cast<float>(ctx.f1);
  const PSRayQuery& q = *vel::math::Rec<PSRayQuery>(base, query_at);
  PSRayHit& hit = *vel::math::Rec<PSRayHit>(base, hit_at);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA);
  if (status == 0) {
    status = RayCylinder(base, q, &t);
    if (status & kRayMissBits) {
      ctx.r3.u64 = status;
      return;
    }
  }
  const Vec3 P = vel::physics::Get3(q.origin), D = vel::physics::Get3(q.direction), a = vel::physics::Get3(q.axis);
  const float r = q.radius;
  Vec3 X = P;
  if (status & 1) X = {std::fmaf(D.x, t, P.x), std::fmaf(D.y, t, P.y), std::fmaf(D.z, t, P.z)};
  vel::physics::Put3(hit.normal, X);
  const float s = DotXYZ(X, a), aa = DotXYZ(a, a);
  if (s > zero && s <= aa) {
    const float f = s / aa;
    const Vec3 R = {X.x - f * a.x, X.y - f * a.y, X.z - f * a.z};
    RayRadialNormal(ctx, base, query_at, hit_at, R);
    hit.t = t;
    ctx.r3.u64 = (status & vel::physics::kRayInside) ? vel::physics::kRayHitInside : vel::physics::kRayHit;
    return;
  }
  // An end sphere: the first end at the origin, the second at a.
  const Vec3 C = s <= zero ? Vec3{zero, zero, zero} : a;
  PSRayQuery sphere = q;
  const Vec3 Q = Sub(P, C);
  vel::physics::Put3(sphere.origin, Q);
  float ts = 0;
  const uint32_t code = RaySphere(base, sphere, &ts);
  if (code & kRayMissBits) {
    ctx.r3.u64 = code;
    return;
  }
  if (code == vel::physics::kRayInside) {
    RayRadialNormal(ctx, base, query_at, hit_at, Q);
    hit.t = zero;
    ctx.r3.u64 = vel::physics::kRayHitInside;
    return;
  }
  const Vec3 tD = Mul(D, ts);
  vel::physics::Put3(hit.scratch, tD);
  const float inv = one / r;
  vel::physics::Put3(hit.normal, {(Q.x + tD.x) * inv, (Q.y + tD.y) * inv, (Q.z + tD.z) * inv});
  hit.t = ts;
  ctx.r3.u64 = vel::physics::kRayHit;
}

// The names the collision shape code's sweep routines use for the same two tests.
KILN_GUEST_ALIAS(vel_PSCollide_SweepPointCylinder, vel_PSShape_IntersectRayCylinder);
KILN_GUEST_ALIAS(vel_PSCollide_SweepSphereEdge, vel_PSShape_IntersectRayCapsule);
