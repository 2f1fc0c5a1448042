// The sphere's queries: a query sphere's overlap (CollideSphere), a swept
// sphere or ray (SweepSphere) with their shared normal routine, and the
// distance from a flat sector's apex (its NearestPoint).
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/shape_records.h"
#include "physics/queries_modules/query_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace pq = vel::physics::query;

namespace {

struct SphereQueryVec {
  float x, y, z;
};

SphereQueryVec SphereQueryLoad(uint8_t* base, uint32_t a) {
  return {kiln::memory::Load<float>(base, a), kiln::memory::Load<float>(base, a + 4),
          kiln::memory::Load<float>(base, a + 8)};
}
void SphereQueryStore(uint8_t* base, uint32_t a, SphereQueryVec v) {
  kiln::memory::Store<float>(base, a, v.x);
  kiln::memory::Store<float>(base, a + 4, v.y);
  kiln::memory::Store<float>(base, a + 8, v.z);
}
float SphereQueryLen2(SphereQueryVec v) { return std::fmaf(v.x, v.x, std::fmaf(v.y, v.y, v.z * v.z)); }

// The unit vector from B towards A; when they coincide, F reversed and
// normalised, and (0, 1, 0) when F is zero too.
SphereQueryVec SphereQueryNormal(SphereQueryVec a, SphereQueryVec b, SphereQueryVec f) {
  SphereQueryVec n{a.x - b.x, a.y - b.y, a.z - b.z};
  float k = SphereQueryLen2(n);
  if (k > vel::physics::k::kQueryEpsilon) {
    float s = 1.0f / std::sqrt(k);
    return {n.x * s, n.y * s, n.z * s};
  }
  float lf = SphereQueryLen2(f);
  if (lf == 0.0f) return {0.0f, 1.0f, 0.0f};
  float s = 1.0f / std::sqrt(lf);
  return {-f.x * s, -f.y * s, -f.z * s};
}

SphereQueryVec SphereQueryCentre(uint8_t* base, uint32_t sphere) {
  return SphereQueryLoad(base, sphere + uint32_t(offsetof(PSShape, world)) + 48);
}

SphereQueryVec SphereQueryOnto(SphereQueryVec c, float r, SphereQueryVec n) {
  return {std::fmaf(r, n.x, c.x), std::fmaf(r, n.y, c.y), std::fmaf(r, n.z, c.z)};
}

}  // namespace

// (point A, point B, fallback F, out N).
KILN_GUEST_FUNCTION(vel_PSSphereShape_QueryNormal, 0) {
  SphereQueryStore(base, ctx.r6.u32,
                   SphereQueryNormal(SphereQueryLoad(base, ctx.r3.u32), SphereQueryLoad(base, ctx.r4.u32),
                                     SphereQueryLoad(base, ctx.r5.u32)));
}

// (sphere, query sphere, contact or 0) -> 1 on overlap (strict).
KILN_GUEST_FUNCTION(vel_PSSphereShape_CollideSphere, 0) {
  uint32_t sphere = ctx.r3.u32, query = ctx.r4.u32, contact = ctx.r5.u32;
  auto* q = Rec<PSSphereQuery>(base, query);
  SphereQueryVec c = SphereQueryCentre(base, sphere);
  float r = Rec<PSShape>(base, sphere)->boundingRadius;
  SphereQueryVec d{float(q->centre[0]) - c.x, float(q->centre[1]) - c.y, float(q->centre[2]) - c.z};
  float k = SphereQueryLen2(d), R = r + float(q->radius);
  if (R * R <= k) {
    ctx.r3.u64 = 0;
    return;
  }
  if ((uint32_t(q->flags) & pq::kSphereWantsContact) && contact != 0) {
    // Coincident centres have no direction: (0, 1, 0) stands in.
    SphereQueryVec n{0.0f, 1.0f, 0.0f};
    if (k > 0.0f) {
      float s = 1.0f / std::sqrt(k);
      n = {d.x * s, d.y * s, d.z * s};
    }
    SphereQueryStore(base, contact + uint32_t(offsetof(PSSphereContact, normal)), n);
    SphereQueryStore(base, contact + uint32_t(offsetof(PSSphereContact, position)), SphereQueryOnto(c, R, n));
  }
  ctx.r3.u64 = 1;
}

// (sphere, sweep, hit, fraction) -> 1 on a contact up to the fraction or an
// overlap at the start.
KILN_GUEST_FUNCTION(vel_PSSphereShape_SweepSphere, 0) {
  uint32_t sphere = ctx.r3.u32, sweep = ctx.r4.u32, hit = ctx.r5.u32, fraction = ctx.r6.u32;
  auto* w = Rec<PSQuery>(base, sweep);
  SphereQueryVec c = SphereQueryCentre(base, sphere);
  float r = Rec<PSShape>(base, sphere)->boundingRadius, rho = w->radius;
  uint32_t flags = w->flags;
  SphereQueryVec s{w->start[0], w->start[1], w->start[2]}, m{w->displacement[0], w->displacement[1],
                                                               w->displacement[2]};
  SphereQueryVec d{s.x - c.x, s.y - c.y, s.z - c.z};
  float k = SphereQueryLen2(d), R = r + rho;
  const bool surface = rho > vel::physics::k::kQueryEpsilon && (flags & pq::kFlagSurfacePoint);
  uint32_t point = hit + uint32_t(offsetof(PSQueryResult, point)), normal = hit + uint32_t(offsetof(PSQueryResult, normal));
  if (R * R > k) {
    kiln::memory::Store<float>(base, fraction, 0.0f);
    SphereQueryVec n = SphereQueryNormal(s, c, m);
    SphereQueryVec p = s;
    if (flags & pq::kFlagPushOut) p = SphereQueryOnto(c, R, n);
    if (surface) p = SphereQueryOnto(c, r, n);
    SphereQueryStore(base, point, p);
    SphereQueryStore(base, normal, n);
    ctx.r3.u64 = 1;
    return;
  }
  ctx.r3.u64 = 0;
  float a = SphereQueryLen2(m);
  if (a == 0.0f) return;  // no displacement and no overlap: no contact
  float b = std::fmaf(m.x, d.x, std::fmaf(m.y, d.y, m.z * d.z));
  float D = std::fmaf(R * R - k, a, b * b);
  if (D < 0.0f) return;
  float t = (-b - std::sqrt(D)) / a;
  if (t < 0.0f || t > kiln::memory::Load<float>(base, fraction)) return;
  kiln::memory::Store<float>(base, fraction, t);
  SphereQueryVec p{std::fmaf(t, m.x, s.x), std::fmaf(t, m.y, s.y), std::fmaf(t, m.z, s.z)};
  SphereQueryVec e{p.x - c.x, p.y - c.y, p.z - c.z};
  float le = std::sqrt(SphereQueryLen2(e));
  SphereQueryVec n = le > 0.0f ? SphereQueryVec{e.x / le, e.y / le, e.z / le} : SphereQueryNormal(p, c, m);
  if (surface) {
    n = SphereQueryNormal(p, c, m);
    p = SphereQueryOnto(c, r, n);
  }
  SphereQueryStore(base, point, p);
  SphereQueryStore(base, normal, n);
  ctx.r3.u64 = 1;
}

namespace {

float SectorDot(const vel::be<float> g[3], SphereQueryVec c) {
  return std::fmaf(float(g[2]), c.z, std::fmaf(float(g[1]), c.y, float(g[0]) * c.x));
}

uint32_t SectorDistance(PPCContext& ctx, uint8_t* base, uint32_t sphere, uint32_t query, uint32_t best,
                        uint32_t out) {
  auto* q = Rec<PSArcSector>(base, query);
  SphereQueryVec c = SphereQueryCentre(base, sphere);
  float r = Rec<PSShape>(base, sphere)->boundingRadius;
  float d0 = SectorDot(q->normal, c) + float(q->distance);
  if (std::fabs(d0) > r) return 0;
  SphereQueryVec A{q->apex[0], q->apex[1], q->apex[2]};
  float L = q->radius;
  auto ray = [&](const vel::be<float> p[3]) {
    SphereQueryVec e{float(p[0]) - A.x, float(p[1]) - A.y, float(p[2]) - A.z};
    float s = L / std::sqrt(SphereQueryLen2(e));
    return SphereQueryVec{e.x * s, e.y * s, e.z * s};
  };
  SphereQueryVec u = ray(q->corner1), v = ray(q->corner2);
  float d1 = SectorDot(q->side1, c) + float(q->d1);
  if (d1 > r) return 0;
  float d2 = SectorDot(q->side2, c) + float(q->d2);
  if (d2 > r) return 0;
  SphereQueryVec p{std::fmaf(-d0, float(q->normal[0]), c.x), std::fmaf(-d0, float(q->normal[1]), c.y),
                   std::fmaf(-d0, float(q->normal[2]), c.z)};
  SphereQueryVec pa{p.x - A.x, p.y - A.y, p.z - A.z};
  float reach = r + L;
  if (reach * reach < SphereQueryLen2(pa)) return 0;
  vel::guest::StackFrame frame(ctx, base, sizeof(PSQuery) + sizeof(PSQueryResult) + 16);
  uint32_t sweep = frame.local(0), hit = frame.local(sizeof(PSQuery)), fraction = hit + uint32_t(sizeof(PSQueryResult));
  std::memset(kiln::memory::Translate(base, sweep), 0, sizeof(PSQuery) + sizeof(PSQueryResult));
  SphereQueryStore(base, sweep, A);
  kiln::memory::Store<float>(base, fraction, 1.0f);
  bool found = false;
  for (int side = 0; side < 2; ++side) {
    if ((side == 0 ? d1 : d2) < 0.0f) continue;
    SphereQueryStore(base, sweep + uint32_t(offsetof(PSQuery, displacement)), side == 0 ? u : v);
    found |= vel::guest::CallVirtual<uint32_t>(ctx, base, sphere, vel::physics::kSlotSweepSphere, sweep, hit,
                                               fraction) != 0;
  }
  float have = kiln::memory::Load<float>(base, best);
  if (found) {
    SphereQueryVec h = SphereQueryLoad(base, hit);
    SphereQueryVec ha{h.x - A.x, h.y - A.y, h.z - A.z};
    float D = std::sqrt(SphereQueryLen2(ha));
    if (D >= have) return 0;
    kiln::memory::Store<float>(base, best, D);
    SphereQueryStore(base, out, h);
    return 1;
  }
  float l = std::sqrt(SphereQueryLen2(pa));
  float D = l - r < 0.0f ? 0.0f : l - r;
  if (D >= have) return 0;
  kiln::memory::Store<float>(base, best, D);
  if (D > vel::physics::k::kSweepTolerance) {
    float s = D / l;
    SphereQueryStore(base, out, {std::fmaf(pa.x, s, A.x), std::fmaf(pa.y, s, A.y), std::fmaf(pa.z, s, A.z)});
  } else {
    SphereQueryStore(base, out, A);
  }
  return 1;
}

}  // namespace

// (sphere, sector, best distance, out point) -> 1 when the sphere's point
// nearest the apex within the sector improves the best distance.
KILN_GUEST_FUNCTION(vel_PSSphereShape_SectorDistance, 0) {
  uint32_t found = SectorDistance(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
  ctx.r3.u64 = found;
}
