// A sphere swept along a displacement against one environment triangle: a
// quick rejection by the plane, a contact at the start, the face during the
// sweep, then the edges through the narrow phase's cylinder and capsule
// ray tests.
#include <cmath>

#include "base/record.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/env_records.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/collision_triangle.h"
#include "physics/pair_collision/pair_collision.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace ph = vel::physics;

namespace {

struct TriSweepVec {
  float x, y, z;
};
float TriSweepDot(const vel::be<float> n[3], TriSweepVec v) {
  return std::fmaf(float(n[2]), v.z, std::fmaf(float(n[1]), v.y, float(n[0]) * v.x));
}
float TriSweepDot(TriSweepVec a, TriSweepVec b) { return std::fmaf(a.z, b.z, std::fmaf(a.y, b.y, a.x * b.x)); }
TriSweepVec TriSweepVertex(const ph::PSCollisionTriangle* t, int i) {
  return {t->vertex[i][0], t->vertex[i][1], t->vertex[i][2]};
}
TriSweepVec TriSweepSub(TriSweepVec a, TriSweepVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

void TriSweepStore3(vel::be<float> out[3], TriSweepVec v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// The point of the sphere facing the triangle, at its stored centre.
void TriSweepPoint(PSEnvTriangleHit* h, TriSweepVec c, float r) {
  h->point[0] = c.x - r * float(h->normal[0]);
  h->point[1] = c.y - r * float(h->normal[1]);
  h->point[2] = c.z - r * float(h->normal[2]);
  h->pointValid = 1;
}

uint32_t TriSweepEdges(PPCContext& ctx, uint8_t* base, const ph::PSCollisionTriangle* tri, TriSweepVec cs,
                       TriSweepVec m, float r, float F, uint32_t mask, uint32_t hitAt, TriSweepVec c, bool wantPoint) {
  vel::guest::StackFrame frame(ctx, base, 3 * sizeof(ph::PSRayQuery) + sizeof(ph::PSRayHit) + 16);
  uint32_t out = frame.local(0), rayHit = frame.local(16);
  int kept = -1;
  uint32_t keptCode = 0;
  float keptT = -1.0f;
  for (int i = 0; i < 3; ++i) {
    if (!(mask & (1u << i))) continue;
    uint32_t record = frame.local(16 + sizeof(ph::PSRayHit) + uint32_t(sizeof(ph::PSRayQuery)) * i);
    auto* q = Rec<ph::PSRayQuery>(base, record);
    TriSweepVec a = TriSweepVertex(tri, i), b = TriSweepVertex(tri, (i + 1) % 3);
    TriSweepStore3(q->origin, TriSweepSub(cs, a));
    TriSweepStore3(q->direction, m);
    q->radius = r;
    q->tmax = F;
    TriSweepStore3(q->axis, TriSweepSub(b, a));
    uint32_t code = vel::guest::Call<uint32_t>(&vel_PSShape_IntersectRayCylinder, ctx, base, record, out);
    if (code & (ph::kRayNone | ph::kRayBehind | ph::kRayBeyond)) return 0;
    float t = code == ph::kRayInside ? 0.0f : kiln::memory::Load<float>(base, out);
    if (t > keptT) {
      kept = i;
      keptT = t;
      keptCode = code;
    }
  }
  if (kept < 0) return 0;
  uint32_t record = frame.local(16 + sizeof(ph::PSRayHit) + uint32_t(sizeof(ph::PSRayQuery)) * uint32_t(kept));
  uint32_t code = vel::guest::Call<uint32_t>(&vel_PSShape_IntersectRayCapsule, ctx, base, record, rayHit, keptCode, keptT);
  if (code & (ph::kRayNone | ph::kRayBehind | ph::kRayBeyond)) return 0;
  auto* rh = Rec<ph::PSRayHit>(base, rayHit);
  auto* h = Rec<PSEnvTriangleHit>(base, hitAt);
  for (int a = 0; a < 3; ++a) h->normal[a] = float(rh->normal[a]);
  h->fraction = float(rh->t);
  if (code & ph::kRayHitInside) h->depth = float(rh->depth);
  if (wantPoint && (code & ph::kRayHit)) TriSweepPoint(h, c, r);
  return 1;
}

uint32_t TriSweep(PPCContext& ctx, uint8_t* base, uint32_t sphere, uint32_t triAt, uint32_t sweepAt, uint32_t hitAt) {
  auto* tri = Rec<ph::PSCollisionTriangle>(base, triAt);
  auto* sw = Rec<PSEnvTriangleSweep>(base, sweepAt);
  auto* s = Rec<PSShape>(base, sphere);
  TriSweepVec c{s->world[12], s->world[13], s->world[14]};
  float r = s->boundingRadius, F = sw->fractionLimit;
  TriSweepVec m{sw->displacement[0], sw->displacement[1], sw->displacement[2]};
  TriSweepVec cs{c.x + float(sw->startOffset[0]), c.y + float(sw->startOffset[1]), c.z + float(sw->startOffset[2])};
  const bool wantPoint = sw->wantPoint != 0;
  const float tau = ph::k::kSweepTolerance;
  float speed = TriSweepDot(tri->normal, m), delta = TriSweepDot(tri->normal, cs) + float(tri->offset);
  // Stage 1: over parameters 0..F the centre never comes within r + tau of the plane.
  float half = 0.5f * F * speed, mid = delta + half;
  if ((std::fabs(mid) - std::fabs(half)) - r > tau) return 0;
  auto* h = Rec<PSEnvTriangleHit>(base, hitAt);
  auto edges = [&](TriSweepVec at, float* e) {
    uint32_t mask = 0;
    for (int i = 0; i < 3; ++i) {
      e[i] = TriSweepDot(tri->edgePlane[i].normal, at) + float(tri->edgePlane[i].offset);
      if (e[i] > 0.0f) mask |= 1u << i;
    }
    return mask;
  };
  auto faceNormal = [&](float sign) {
    for (int a = 0; a < 3; ++a) h->normal[a] = sign * float(tri->normal[a]);
  };
  float e[3];
  uint32_t mask;
  if (std::fabs(delta) - tau < r) {
    // Stage 2: within r + tau of the plane at the start.
    mask = edges(cs, e);
    if (mask == 0) {
      faceNormal(delta < 0.0f ? -1.0f : 1.0f);
      h->depth = delta < 0.0f ? r + delta : r - delta;
      h->fraction = 0.0f;
      return 2;
    }
    int k = -1;
    for (int i = 0; i < 3; ++i) {
      if ((mask & (1u << i)) && (k < 0 || e[i] > e[k])) k = i;
    }
    TriSweepVec A = TriSweepVertex(tri, k), B = TriSweepVertex(tri, (k + 1) % 3);
    TriSweepVec ev = TriSweepSub(B, A), w = TriSweepSub(cs, A);
    float u = TriSweepDot(w, ev), ee = TriSweepDot(ev, ev);
    TriSweepVec q = u < 0.0f ? A : (u > ee ? B : TriSweepVec{A.x + u / ee * ev.x, A.y + u / ee * ev.y, A.z + u / ee * ev.z});
    TriSweepVec v = TriSweepSub(cs, q);
    float q2 = TriSweepDot(v, v);
    if (r * r > q2) {
      if (q2 < ph::k::kSphereCoincidence) {
        faceNormal(1.0f);
        h->depth = r;
      } else {
        float L = std::sqrt(q2);
        h->normal[0] = v.x / L;
        h->normal[1] = v.y / L;
        h->normal[2] = v.z / L;
        h->depth = r - L;
      }
      h->fraction = 0.0f;
      return 2;
    }
  } else {
    // Stage 3: the plane during the sweep.
    if (speed == 0.0f || delta * speed >= ph::k::kApproachThreshold) return 0;
    float W = delta > 0.0f ? delta - r : delta + r;
    float tp = -W / speed;
    if (F < tp - tau) return 0;
    float tc = tp < 0.0f ? 0.0f : (F < tp ? F : tp);
    TriSweepVec cc{std::fmaf(tc, m.x, cs.x), std::fmaf(tc, m.y, cs.y), std::fmaf(tc, m.z, cs.z)};
    mask = edges(cc, e);
    if (mask == 0) {
      h->fraction = tc;
      faceNormal(delta < 0.0f ? -1.0f : 1.0f);
      if (wantPoint) TriSweepPoint(h, c, r);
      return 1;
    }
  }
  // Stage 4: the edges outside which the sphere lies.
  return TriSweepEdges(ctx, base, tri, cs, m, r, F, mask, hitAt, c, wantPoint);
}

}  // namespace

// (sphere, triangle data from its plane on, sweep parameters, result) -> 0
// no contact, 1 a contact during the sweep (or at the start by the edge
// stage), 2 a contact at the start.
KILN_GUEST_FUNCTION(vel_PSSphereShape_SweepTriangle, 0) {
  uint32_t result = TriSweep(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = result;
}
