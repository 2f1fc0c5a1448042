// Contact manifolds: creation with the pair's combined values, destruction of
// the point set, point removal, and the separation bookkeeping after a pass.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "jobs/physics_jobs.h"
#include "math/constants.h"
#include "physics/collision/collision_constants.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/pools.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace ck = vel::physics::k;

namespace {
// Slot 0, the deleting destructor, lives with the physics objects.
const kiln::ImageClassSlot kManifoldClassSlots[] = {{nullptr, vel::physics::kManifoldDestroy}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("PSContactManifold", vel::physics::kManifoldClass, kManifoldClassSlots);

namespace {

PSContactManifold* Manifold(uint8_t* base, uint32_t m) { return Rec<PSContactManifold>(base, m); }
PSContactPoint* Point(uint8_t* base, uint32_t p) { return Rec<PSContactPoint>(base, p); }

// Removes the point in slot `index`: the last point's contents move into the
// slot's record and the last record goes back to the pool.
void RemoveManifoldPoint(PPCContext& ctx, uint8_t* base, uint32_t manifold, uint32_t index) {
  auto* m = Manifold(base, manifold);
  uint32_t last = m->count - 1;
  uint32_t lastPoint = m->points[last];
  if (index != last) std::memcpy(Point(base, m->points[index]), Point(base, lastPoint), sizeof(PSContactPoint));
  vel::guest::Call(&vel_PSContactPoint_Free, ctx, base, lastPoint);
  m->points[last] = 0;
  m->count = last;
}

}  // namespace

// (manager, body A, body B) -> manifold or 0. The caller holds the manager's lock.
KILN_GUEST_FUNCTION(vel_PSContactManifold_Create, 0) {
  uint32_t manager = ctx.r3.u32, a = ctx.r4.u32, b = ctx.r5.u32;
  uint32_t manifold = vel::physics::pools::Create(ctx, base, &vel_PSContactManifold_PoolTake);
  ctx.r3.u64 = manifold;
  if (manifold == 0) return;
  auto* m = Manifold(base, manifold);
  auto* bodyA = Rec<PSBody>(base, a);
  auto* bodyB = Rec<PSBody>(base, b);
  m->table = vel::physics::kManifoldClass;
  m->bodyA = a;
  m->bodyB = b;
  m->count = 0;
  for (auto& p : m->points) p = 0;
  float threshold = bodyA->primitives.boundRadius;
  float pair = bodyA->params.contactCoefficient;
  if (bodyB->owner != 0) {
    // B's value when they are equal or A's is not smaller.
    threshold = float(bodyA->primitives.boundRadius) < float(bodyB->primitives.boundRadius) ? float(bodyA->primitives.boundRadius)
                                                                       : float(bodyB->primitives.boundRadius);
    pair = float(bodyA->params.contactCoefficient) < float(bodyB->params.contactCoefficient) ? float(bodyA->params.contactCoefficient)
                                                                               : float(bodyB->params.contactCoefficient);
  }
  float scaled = threshold * ck::kThresholdFactor;
  m->threshold = scaled > ck::kThresholdCap ? ck::kThresholdCap : scaled;
  m->pairParameter = pair;
  auto* mgr = Rec<PSContactMgr>(base, manager);
  m->next = static_cast<uint32_t>(mgr->first);
  mgr->first = manifold;
  mgr->count = mgr->count + 1;
}

// (manifold): back to the manifold class's table; every point in use returns
// to the contact point pool (count and slots stay as they were).
KILN_GUEST_FUNCTION(vel_PSContactManifold_Destruct, 0x8220B978) {
  uint32_t manifold = ctx.r3.u32;
  auto* m = Manifold(base, manifold);
  m->table = vel::physics::kManifoldClass;
  uint32_t n = m->count;
  for (uint32_t i = 0; i < n; ++i) vel::guest::Call(&vel_PSContactPoint_Free, ctx, base, uint32_t(m->points[i]));
}

// (manifold, index): removes the point in slot index (0 <= index < count).
KILN_GUEST_FUNCTION(vel_PSContactManifold_RemovePoint, 0x8220D5C8) {
  RemoveManifoldPoint(ctx, base, ctx.r3.u32, ctx.r4.u32);
}

// (manifold, primitive index): removes, from the last slot down, every point
// made by that primitive of either body.
KILN_GUEST_FUNCTION(vel_PSContactManifold_RemovePointsOfPrimitive, 0) {
  uint32_t manifold = ctx.r3.u32;
  uint16_t primitive = static_cast<uint16_t>(ctx.r4.u32);
  auto* m = Manifold(base, manifold);
  for (int32_t i = int32_t(m->count) - 1; i >= 0; --i) {
    auto* p = Point(base, m->points[i]);
    if (p->primitiveA == primitive || p->primitiveB == primitive) RemoveManifoldPoint(ctx, base, manifold, i);
  }
}

// (manifold): body A's minimum separation takes the smallest point separation.
KILN_GUEST_FUNCTION(vel_PSContactManifold_TrackMinSeparation, 0x8220DC68) {
  auto* m = Manifold(base, ctx.r3.u32);
  auto* a = Rec<PSBody>(base, m->bodyA);
  float least = a->minSeparation;
  for (uint32_t i = 0; i < m->count; ++i) least = std::min(least, float(Point(base, m->points[i])->separation));
  a->minSeparation = least;
}

// (manifold): a body flagged 8 hands the pair's smallest separation (never
// above zero) to the other body.
KILN_GUEST_FUNCTION(vel_PSContactManifold_ShareMinSeparation, 0x8220DD28) {
  auto* m = Manifold(base, ctx.r3.u32);
  auto* a = Rec<PSBody>(base, m->bodyA);
  auto* b = Rec<PSBody>(base, m->bodyB);
  bool aShares = (a->bodyFlags & 8u) != 0, bShares = (b->bodyFlags & 8u) != 0;
  if (!aShares && !bShares) return;
  float least = vel::math::k::F(base, vel::math::k::kZeroA);
  for (uint32_t i = 0; i < m->count; ++i) least = std::min(least, float(Point(base, m->points[i])->separation));
  if (aShares) b->minSeparation = std::min(float(b->minSeparation), least);
  if (bShares) a->minSeparation = std::min(float(a->minSeparation), least);
}
KILN_GUEST_ALIAS(vel_PSContactManifold_FinishPass, vel_PSContactManifold_ShareMinSeparation);

// (manifold, direction) -> r3 the slot whose normal has the smallest dot
// product with the direction below the search start, f1 that dot product
// (the search start when none is below it).
KILN_GUEST_FUNCTION(vel_PSContactManifold_FindMostOpposedPoint, 0x8220D9D0) {
  auto* m = Manifold(base, ctx.r3.u32);
  uint32_t d = ctx.r4.u32;
  float dx = kiln::memory::Load<float>(base, d), dy = kiln::memory::Load<float>(base, d + 4),
        dz = kiln::memory::Load<float>(base, d + 8);
  float best = vel::math::k::F(base, vel::math::k::kLargeValue);
  uint32_t slot = 0;
  for (uint32_t i = 0; i < m->count; ++i) {
    auto* p = Point(base, m->points[i]);
    float dot = std::fma(float(p->normal[2]), dz, std::fma(float(p->normal[1]), dy, float(p->normal[0]) * dx));
    if (dot < best) {
      best = dot;
      slot = i;
    }
  }
  ctx.r3.u64 = slot;
  ctx.f1 = best;
}
KILN_GUEST_ALIAS(vel_PSContactManifold_FindLeastAlignedPoint, vel_PSContactManifold_FindMostOpposedPoint);
