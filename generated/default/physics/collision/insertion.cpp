// Contact insertion (a responding pair's AddPoint and a non-responding pair's
// ReportContact), the per-step refresh of a manifold's points, and the
// friction and restitution combination rules.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "jobs/physics_jobs.h"
#include "math/constants.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/contact_records.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
namespace ck = vel::physics::k;
namespace ph = vel::physics;

namespace {

float F32(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }
float Zero(uint8_t* base) { return vel::math::k::F(base, vel::math::k::kZeroA); }
float One(uint8_t* base) { return vel::math::k::F(base, vel::math::k::kOneA); }
float Two(uint8_t* base) { return vel::math::k::F(base, vel::math::k::kTwoA); }

// The contact arguments every pair routine passes (r3 manifold, r4 normal,
// r5 point, f1 separation, r7 swapped, r8 and r9 the primitive indices).
struct ContactArgs {
  uint32_t manifold, normal, point;
  float separation;
  bool swapped;
  uint16_t primitiveA, primitiveB;
  int32_t rawA;
};
ContactArgs ReadContactArgs(const PPCContext& ctx) {
  return {ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, float(ctx.f1), (ctx.r7.u32 & 0xFF) != 0,
          uint16_t(ctx.r8.u32), uint16_t(ctx.r9.u32), int32_t(ctx.r8.u32)};
}

// q = p + n × s, per component.
void PointAlongNormal(uint8_t* base, const ContactArgs& c, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = std::fma(F32(base, c.normal + 4 * i), c.separation, F32(base, c.point + 4 * i));
}

void StoreVec(vel::be<float>* dst, const float v[3]) {
  for (int i = 0; i < 3; ++i) dst[i] = v[i];
}

// Appends a contact with no test, match or event (primitive index A of -1).
// A full manifold receives nothing: a fifth slot lies outside the record.
void AddDirect(PPCContext& ctx, uint8_t* base, const ContactArgs& c) {
  auto* m = Rec<PSContactManifold>(base, c.manifold);
  if (m->count >= ph::kMaxContactPoints) return;
  uint32_t record = Call<uint32_t>(&vel_PSContactPoint_Create, ctx, base);
  if (record == 0) return;
  auto* p = Rec<PSContactPoint>(base, record);
  float q[3];
  PointAlongNormal(base, c, q);
  float zero = Zero(base);
  for (int i = 0; i < 3; ++i) {
    p->localA[i] = q[i];
    p->localB[i] = F32(base, c.point + 4 * i);
    p->normal[i] = -F32(base, c.normal + 4 * i);
  }
  p->separation = c.separation;
  p->friction = zero;
  p->restitution = zero;
  p->normalImpulse = zero;
  p->age = 0;
  p->envInstance = 0;
  p->envPrimitive = 0;
  m->points[m->count] = record;
  m->count = m->count + 1;
}

// True when one owner is the other's parent.
bool ParentAndChild(uint8_t* base, uint32_t a, uint32_t b) {
  if (b == 0) return false;
  uint32_t ownerA = Rec<PSBody>(base, a)->owner, ownerB = Rec<PSBody>(base, b)->owner;
  if (ownerA == 0 || ownerB == 0) return false;
  return Load32(base, ownerB + ph::kObjectParent) == ownerA || Load32(base, ownerA + ph::kObjectParent) == ownerB;
}

// The image of a new point as the routine found it (world points, normal,
// indices, the carried value and age zero, no environment primitive).
void FillWorldImage(uint8_t* base, const ContactArgs& c, PSContactPoint* image, bool exchangePoints) {
  float q[3], p[3], n[3];
  PointAlongNormal(base, c, q);
  for (int i = 0; i < 3; ++i) {
    p[i] = F32(base, c.point + 4 * i);
    n[i] = F32(base, c.normal + 4 * i);
    if (c.swapped) n[i] = -n[i];
  }
  if (exchangePoints && c.swapped) {
    StoreVec(image->worldA, p);
    StoreVec(image->worldB, q);
  } else {
    StoreVec(image->worldA, q);
    StoreVec(image->worldB, p);
  }
  StoreVec(image->normal, n);
  image->normalImpulse = Zero(base);
  image->age = 0;
  image->primitiveA = c.primitiveA;
  image->primitiveB = c.primitiveB;
  image->envInstance = 0;
  image->envPrimitive = 0;
}

float SquaredDistance(const vel::be<float>* a, const vel::be<float>* b) {
  float dx = float(a[0]) - float(b[0]), dy = float(a[1]) - float(b[1]), dz = float(a[2]) - float(b[2]);
  return std::fma(dz, dz, std::fma(dx, dx, dy * dy));
}

}  // namespace

// (manifold, built point) -> the slot whose local point on A lies strictly
// within the contact threshold of the image's, nearest first; -1 when none.
KILN_GUEST_FUNCTION(vel_PSContactManifold_FindPoint, 0) {
  auto* m = Rec<PSContactManifold>(base, ctx.r3.u32);
  auto* image = Rec<PSContactPoint>(base, ctx.r4.u32);
  float t = m->threshold;
  float best = t * t;
  int32_t result = -1;
  for (uint32_t i = 0; i < m->count; ++i) {
    float d = SquaredDistance(image->localA, Rec<PSContactPoint>(base, m->points[i])->localA);
    if (d < best) {
      best = d;
      result = int32_t(i);
    }
  }
  ctx.r3.u64 = uint64_t(int64_t(result));
}

// (full manifold, built point) -> the slot the new contact replaces: keep the
// deepest point and the largest area spanned by the rest; -1 when none.
KILN_GUEST_FUNCTION(vel_PSContactManifold_ChooseReplacedPoint, 0) {
  auto* m = Rec<PSContactManifold>(base, ctx.r3.u32);
  auto* image = Rec<PSContactPoint>(base, ctx.r4.u32);
  float pts[4][3], n[3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) pts[i][k] = Rec<PSContactPoint>(base, m->points[i])->localA[k];
  for (int k = 0; k < 3; ++k) n[k] = image->localA[k];
  int deepest = -1;
  float depth = image->separation;
  for (int i = 0; i < 4; ++i) {
    float s = Rec<PSContactPoint>(base, m->points[i])->separation;
    if (s < depth) {
      deepest = i;
      depth = s;
    }
  }
  // r_k = |a × b|² with a = N - P_first and b = P_third - P_second per slot.
  static constexpr int kTerms[4][3] = {{1, 3, 2}, {0, 3, 2}, {0, 3, 1}, {0, 2, 1}};
  float r[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    if (k == deepest) continue;
    float a[3], b[3];
    for (int j = 0; j < 3; ++j) {
      a[j] = n[j] - pts[kTerms[k][0]][j];
      b[j] = pts[kTerms[k][1]][j] - pts[kTerms[k][2]][j];
    }
    float cx = std::fma(a[1], b[2], -(a[2] * b[1]));
    float cy = std::fma(a[2], b[0], -(a[0] * b[2]));
    float cz = std::fma(a[0], b[1], -(a[1] * b[0]));
    r[k] = std::fma(cx, cx, std::fma(cz, cz, cy * cy));
  }
  float best = ck::kVeryLow;
  int32_t result = -1;
  for (int k = 0; k < 4; ++k) {
    if (std::fabs(r[k]) > best) {
      best = std::fabs(r[k]);
      result = k;
    }
  }
  ctx.r3.u64 = uint64_t(int64_t(result));
}

// (manifold, material or 0) -> f1: A's friction times the material's or B's,
// clamped to the friction range.
KILN_GUEST_FUNCTION(vel_PSContactManifold_CombineFriction, 0) {
  auto* m = Rec<PSContactManifold>(base, ctx.r3.u32);
  uint32_t material = ctx.r4.u32;
  float other = material != 0 ? F32(base, material + ph::kMaterialFriction)
                              : float(Rec<PSBody>(base, m->bodyB)->params.friction);
  float v = float(Rec<PSBody>(base, m->bodyA)->params.friction) * other;
  ctx.f1 = v < ck::kFrictionMin ? ck::kFrictionMin : (v > ck::kFrictionMax ? ck::kFrictionMax : v);
}

// (manifold, material or 0) -> f1: the two restitutions averaged with the
// weights (1 - a) and (1 - b); zero when both weights are one.
KILN_GUEST_FUNCTION(vel_PSContactManifold_CombineRestitution, 0x8220D950) {
  auto* m = Rec<PSContactManifold>(base, ctx.r3.u32);
  uint32_t material = ctx.r4.u32;
  auto* a = Rec<PSBody>(base, m->bodyA);
  float wa = a->params.restitutionWeight, ra = a->params.restitution, wb, rb;
  if (material != 0) {
    wb = F32(base, material + ph::kMaterialRestitutionWeight);
    rb = F32(base, material + ph::kMaterialRestitution);
  } else {
    wb = Rec<PSBody>(base, m->bodyB)->params.restitutionWeight;
    rb = Rec<PSBody>(base, m->bodyB)->params.restitution;
  }
  float one = One(base);
  if (wa == one && wb == one) {
    ctx.f1 = Zero(base);
    return;
  }
  float w = one / ((Two(base) - wa) - wb);
  ctx.f1 = std::fma(rb, w * (one - wb), ra * (w * (one - wa)));
}
KILN_GUEST_ALIAS(vel_PSContactManifold_MixRestitution, vel_PSContactManifold_CombineRestitution);

// (manifold, normal, point, f1 separation, swapped, index A, index B) -> 0
// when the owners are parent and child, else 1.
KILN_GUEST_FUNCTION(vel_PSContactManifold_AddPoint, 0x8220BD18) {
  ContactArgs c = ReadContactArgs(ctx);
  if (c.rawA == -1) {
    AddDirect(ctx, base, c);
    ctx.r3.u64 = 1;
    return;
  }
  auto* m = Rec<PSContactManifold>(base, c.manifold);
  uint32_t bodyA = m->bodyA, bodyB = m->bodyB;
  if (ParentAndChild(base, bodyA, bodyB)) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, sizeof(PSContactPoint));
  uint32_t imageAt = frame.local(0);
  auto* image = Rec<PSContactPoint>(base, imageAt);
  FillWorldImage(base, c, image, true);
  Call(&xdk::D3DXVec3TransformCoord, ctx, base, imageAt + uint32_t(offsetof(PSContactPoint, localA)),
       imageAt + uint32_t(offsetof(PSContactPoint, worldA)), bodyA + uint32_t(offsetof(PSBody, inverseTransform)));
  Call(&xdk::D3DXVec3TransformCoord, ctx, base, imageAt + uint32_t(offsetof(PSContactPoint, localB)),
       imageAt + uint32_t(offsetof(PSContactPoint, worldB)), bodyB + uint32_t(offsetof(PSBody, inverseTransform)));
  image->separation = c.separation;
  image->friction = Call<float>(&vel_PSContactManifold_CombineFriction, ctx, base, c.manifold, 0u);
  image->restitution = Call<float>(&vel_PSContactManifold_CombineRestitution, ctx, base, c.manifold, 0u);
  int32_t match = Call<int32_t>(&vel_PSContactManifold_FindPoint, ctx, base, c.manifold, imageAt);
  if (m->count == 0) Call(&vel_PSContactManifold_PostEvents, ctx, base, c.manifold, imageAt);
  ctx.r3.u64 = 1;
  if (match >= 0) {
    auto* kept = Rec<PSContactPoint>(base, m->points[match]);
    uint32_t carried = kiln::memory::Load<uint32_t>(base, m->points[match] + offsetof(PSContactPoint, normalImpulse));
    uint32_t age = kept->age;
    std::memcpy(kept, image, sizeof(PSContactPoint));
    kiln::memory::Store<uint32_t>(base, m->points[match] + offsetof(PSContactPoint, normalImpulse), carried);
    kept->age = age;
  } else if (m->count < ph::kMaxContactPoints) {
    uint32_t record = Call<uint32_t>(&vel_PSContactPoint_Create, ctx, base);
    if (record != 0) {
      std::memcpy(Rec<PSContactPoint>(base, record), image, sizeof(PSContactPoint));
      m->points[m->count] = record;
      m->count = m->count + 1;
    }
  } else {
    int32_t slot = Call<int32_t>(&vel_PSContactManifold_ChooseReplacedPoint, ctx, base, c.manifold, imageAt);
    if (slot >= 0) std::memcpy(Rec<PSContactPoint>(base, m->points[slot]), image, sizeof(PSContactPoint));
  }
  ctx.r3.u64 = 1;
}

// The same arguments: a contact within the threshold goes to the event step
// only; the manifold is not changed.
KILN_GUEST_FUNCTION(vel_PSContactManifold_ReportContact, 0x8220DB30) {
  ContactArgs c = ReadContactArgs(ctx);
  if (c.separation > float(Rec<PSContactManifold>(base, c.manifold)->threshold)) return;
  vel::guest::StackFrame frame(ctx, base, sizeof(PSContactPoint));
  uint32_t imageAt = frame.local(0);
  FillWorldImage(base, c, Rec<PSContactPoint>(base, imageAt), false);
  Call(&vel_PSContactManifold_PostEvents, ctx, base, c.manifold, imageAt);
}
KILN_GUEST_ALIAS(vel_PSContactManifold_ReportPoint, vel_PSContactManifold_ReportContact);

// (manifold): moves the points with the bodies, then drops those that moved
// apart along the normal or slid sideways past the drift limit.
KILN_GUEST_FUNCTION(vel_PSContactManifold_Refresh, 0x8220C3A8) {
  uint32_t manifold = ctx.r3.u32;
  auto* m = Rec<PSContactManifold>(base, manifold);
  if (m->count == 0) return;
  uint32_t matA = m->bodyA + uint32_t(offsetof(PSBody, transform));
  uint32_t matB = m->bodyB + uint32_t(offsetof(PSBody, transform));
  for (uint32_t i = 0; i < m->count; ++i) {
    uint32_t at = m->points[i];
    auto* p = Rec<PSContactPoint>(base, at);
    p->age = p->age + 1;
    Call(&xdk::D3DXVec3TransformCoord, ctx, base, at + uint32_t(offsetof(PSContactPoint, worldA)),
         at + uint32_t(offsetof(PSContactPoint, localA)), matA);
    Call(&xdk::D3DXVec3TransformCoord, ctx, base, at + uint32_t(offsetof(PSContactPoint, worldB)),
         at + uint32_t(offsetof(PSContactPoint, localB)), matB);
    float d[3];
    for (int k = 0; k < 3; ++k) d[k] = float(p->worldA[k]) - float(p->worldB[k]);
    p->separation = std::fma(d[0], p->normal[0], std::fma(d[2], p->normal[2], d[1] * float(p->normal[1])));
  }
  float t = m->threshold;
  float drift = t * t * ck::kDriftFactor;
  for (int32_t i = int32_t(m->count) - 1; i >= 0; --i) {
    auto* p = Rec<PSContactPoint>(base, m->points[i]);
    float s = p->separation;
    bool drop = s > t;
    if (!drop) {
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = float(p->worldB[k]) - std::fma(-float(p->normal[k]), s, float(p->worldA[k]));
      drop = std::fma(d[2], d[2], std::fma(d[1], d[1], d[0] * d[0])) > drift;
    }
    if (drop) Call(&vel_PSContactManifold_RemovePoint, ctx, base, manifold, uint32_t(i));
  }
}
KILN_GUEST_ALIAS(vel_PSContactManifold_Update, vel_PSContactManifold_Refresh);
KILN_GUEST_ALIAS(vel_PSContactManifold_RefreshPoints, vel_PSContactManifold_Refresh);
