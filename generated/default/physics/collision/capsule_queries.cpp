// The capsule's queries: a query sphere's overlap (CollideSphere) and a
// swept sphere or ray (SweepSphere): the infinite cylinder about the axis,
// then the end sphere when the cylinder is met beyond an end.
#include <cmath>

#include "base/record.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/shape_records.h"
#include "physics/queries_modules/query_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pq = vel::physics::query;

namespace {

struct CapsuleQueryVec {
  float x, y, z;
  CapsuleQueryVec operator+(CapsuleQueryVec o) const { return {x + o.x, y + o.y, z + o.z}; }
  CapsuleQueryVec operator-(CapsuleQueryVec o) const { return {x - o.x, y - o.y, z - o.z}; }
  CapsuleQueryVec operator*(float s) const { return {x * s, y * s, z * s}; }
};

float CapsuleQueryDot(CapsuleQueryVec a, CapsuleQueryVec b) { return std::fmaf(a.x, b.x, std::fmaf(a.y, b.y, a.z * b.z)); }
CapsuleQueryVec CapsuleQueryCross(CapsuleQueryVec a, CapsuleQueryVec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
CapsuleQueryVec CapsuleQueryLoad(const vel::be<float> v[3]) { return {v[0], v[1], v[2]}; }
void CapsuleQueryStore(uint8_t* base, uint32_t a, CapsuleQueryVec v) {
  kiln::memory::Store<float>(base, a, v.x);
  kiln::memory::Store<float>(base, a + 4, v.y);
  kiln::memory::Store<float>(base, a + 8, v.z);
}

CapsuleQueryVec CapsuleQueryCentre(const PSCapsuleShape* c) {
  return {c->base.world[12], c->base.world[13], c->base.world[14]};
}

// The first parameter in [0, f] at which s + t m comes within R of Y, or -1.
float CapsuleEndSphere(CapsuleQueryVec s, CapsuleQueryVec m, CapsuleQueryVec Y, float R, float f) {
  CapsuleQueryVec e = s - Y;
  float C = CapsuleQueryDot(e, e) - R * R;
  if (C < 0.0f) return 0.0f;
  float B = CapsuleQueryDot(e, m), A = CapsuleQueryDot(m, m);
  float G = std::fmaf(B, B, -A * C);
  if (G < 0.0f || A == 0.0f) return -1.0f;
  float t = (-B - std::sqrt(G)) / A;
  return t < 0.0f || t > f ? -1.0f : t;
}

}  // namespace

// (capsule, query sphere, contact or 0) -> 1 on overlap (touching included).
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_CollideSphere, 0) {
  auto* cap = Rec<PSCapsuleShape>(base, ctx.r3.u32);
  auto* q = Rec<PSSphereQuery>(base, ctx.r4.u32);
  uint32_t contact = ctx.r5.u32;
  CapsuleQueryVec c = CapsuleQueryCentre(cap), h = CapsuleQueryLoad(cap->halfAxis), Q = CapsuleQueryLoad(q->centre);
  float L = cap->halfLength, hl = std::sqrt(CapsuleQueryDot(h, h));
  CapsuleQueryVec X = c;  // a zero half axis: a sphere about the centre
  if (hl > 0.0f) {
    CapsuleQueryVec u = h * (1.0f / hl);
    CapsuleQueryVec E0 = c + u * L, D = (c - u * L) - E0;
    float dd = CapsuleQueryDot(D, D);
    float t = dd > 0.0f ? CapsuleQueryDot(Q - E0, D) / dd : 0.0f;
    if (t < 0.0f) {
      t = 0.0f;
    } else if (t > 1.0f) {
      t = 1.0f;
    }
    X = E0 + D * t;
  }
  CapsuleQueryVec w = Q - X;
  float k = CapsuleQueryDot(w, w), R = float(cap->radius) + float(q->radius);
  if (R * R < k) {
    ctx.r3.u64 = 0;
    return;
  }
  if ((uint32_t(q->flags) & pq::kSphereWantsContact) && contact != 0) {
    // A query centre on the axis has no direction: (0, 1, 0) stands in.
    CapsuleQueryVec n = k > 0.0f ? w * (1.0f / std::sqrt(k)) : CapsuleQueryVec{0.0f, 1.0f, 0.0f};
    CapsuleQueryStore(base, contact + uint32_t(offsetof(PSSphereContact, normal)), n);
    CapsuleQueryStore(base, contact + uint32_t(offsetof(PSSphereContact, position)), X + n * R);
  }
  ctx.r3.u64 = 1;
}

// (capsule, sweep, hit, fraction) -> 1 on a contact up to the fraction or
// from the start; nothing written on 0.
KILN_GUEST_FUNCTION(vel_PSCapsuleShape_SweepSphere, 0) {
  auto* cap = Rec<PSCapsuleShape>(base, ctx.r3.u32);
  auto* w = Rec<PSQuery>(base, ctx.r4.u32);
  uint32_t hit = ctx.r5.u32, fraction = ctx.r6.u32;
  ctx.r3.u64 = 0;
  CapsuleQueryVec c = CapsuleQueryCentre(cap), h = CapsuleQueryLoad(cap->halfAxis);
  CapsuleQueryVec s = CapsuleQueryLoad(w->start), m = CapsuleQueryLoad(w->displacement);
  float rho = w->radius, R = float(cap->baseRadius) + rho, f = kiln::memory::Load<float>(base, fraction);
  uint32_t flags = w->flags;
  float K = CapsuleQueryDot(h, h);
  float t;
  CapsuleQueryVec X, Y;
  if (K == 0.0f) {
    // A zero half axis: the sphere of radius R about the centre.
    Y = c;
    t = CapsuleEndSphere(s, m, Y, R, f);
    if (t < 0.0f) return;
    X = s + m * t;
  } else {
    CapsuleQueryVec d = s - c, a = CapsuleQueryCross(m, h), b = CapsuleQueryCross(d, h);
    float A = CapsuleQueryDot(a, a), B = CapsuleQueryDot(b, b);
    if (A < vel::physics::k::kCapsuleParallel) {
      if (B / K > R * R) return;
      t = 0.0f;
    } else {
      float P = CapsuleQueryDot(a, b);
      float G = std::fmaf(P, P, -A * (B - K * R * R));
      if (G < 0.0f) return;
      float root = std::sqrt(G);
      t = (-P - root) / A;
      if (t < 0.0f) {
        if ((root - P) / A < 0.0f) return;
        t = 0.0f;
      }
      if (t > f) return;
    }
    X = s + m * t;
    float v = CapsuleQueryDot(X - c, h) / K;
    float vc = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    Y = c + h * vc;
    if (vc != v) {
      t = CapsuleEndSphere(s, m, Y, R, f);
      if (t < 0.0f) return;
      X = s + m * t;
    }
  }
  CapsuleQueryVec n = X - Y;
  float nn = CapsuleQueryDot(n, n);
  if (nn > vel::physics::k::kQueryEpsilon) {
    n = n * (1.0f / std::sqrt(nn));
  } else {
    float mm = CapsuleQueryDot(m, m);
    n = mm > 0.0f ? m * (-1.0f / std::sqrt(mm)) : CapsuleQueryVec{0.0f, 1.0f, 0.0f};
  }
  CapsuleQueryVec point = X;
  if (rho > vel::physics::k::kQueryEpsilon && (flags & pq::kFlagSurfacePoint)) point = Y + n * float(cap->radius);
  if (t == 0.0f && (flags & pq::kFlagPushOut)) point = Y + n * R;
  kiln::memory::Store<float>(base, fraction, t);
  CapsuleQueryStore(base, hit + uint32_t(offsetof(PSQueryResult, point)), point);
  CapsuleQueryStore(base, hit + uint32_t(offsetof(PSQueryResult, normal)), n);
  ctx.r3.u64 = 1;
}
