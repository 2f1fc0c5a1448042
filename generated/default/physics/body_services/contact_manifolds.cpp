// A body's six direction manifolds of environment contacts: created and
// released together, refreshed by the contact phase, stripped by category,
// the wake test against moved primitives, the per-step primitive marks and
// the margin hand-over of the post-step.
#include <atomic>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/logging.h"
#include "physics/bodies/body.h"
#include "physics/body_services/body_services.h"
#include "physics/collision/contact_records.h"
#include "physics/pair_collision/primitive.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::base::Rec;

namespace {

constexpr uint32_t kManifoldSlots = 6;
constexpr uint32_t kMovedMark = 0x10000000u;        // primitive / environment record: moved in this step
constexpr uint32_t kBodyHasMarks = 0x00080000u;     // bodyFlags: some primitive carries the mark
constexpr uint32_t kEnvRecordFlags = 4, kEnvRecordCategory = 8;
constexpr uint32_t kManifoldStride = 236;           // primitives apart
constexpr uint32_t kManifoldMarginFactor = 0x82067B8Cu, kManifoldMaxMargin = 0x82067AF8u;
constexpr uint32_t kManifoldMinF = 0x820957B0u;     // subsystem 22's (a, b) -> smaller
std::atomic<bool> g_manifoldPoolRefusalLogged{false};

uint32_t ManifoldManager(uint8_t* base) { return vel::base::Load32(base, vel::physics::kWorldContactMgr); }

// Removes, from the last point to the first, each point the predicate picks.
template <typename Pick>
void ManifoldStrip(PPCContext& ctx, uint8_t* base, uint32_t manifold, Pick pick) {
  for (int32_t i = int32_t(Rec<PSContactManifold>(base, manifold)->count) - 1; i >= 0; --i) {
    const uint32_t point = Rec<PSContactManifold>(base, manifold)->points[i];
    if (pick(Rec<PSContactPoint>(base, point))) {
      vel::guest::Call(&vel_PSContactManifold_RemovePoint, ctx, base, manifold, uint32_t(i));
    }
  }
}

}  // namespace

// (body A, body B): A's six manifolds when it has none. A pool that gives
// no manifold stops the creation: the ones taken go back, all six stay 0.
KILN_GUEST_FUNCTION(vel_PSBody_CreateContactManifolds, 0x82217108) {
  const uint32_t a = ctx.r3.u32, b = ctx.r4.u32;
  if (Rec<PSBody>(base, a)->contactManifolds[0] != 0) return;
  const uint32_t manager = ManifoldManager(base);
  vel::base::Lock(ctx, base, manager);
  uint32_t taken[kManifoldSlots] = {};
  uint32_t n = 0;
  for (; n < kManifoldSlots; ++n) {
    // Through the dispatch: the creation is the collision code's, by its address.
    taken[n] = vel::guest::CallAt<uint32_t>(vel::guest::AddressOf(&vel_PSContactManifold_Create), ctx, base, manager,
                                            a, b);
    if (taken[n] == 0) break;
  }
  if (n < kManifoldSlots) {
    for (uint32_t i = 0; i < n; ++i) vel::guest::Call(&vel_PSContactMgr_DestroyManifoldUnlocked, ctx, base, manager, taken[i]);
    if (!g_manifoldPoolRefusalLogged.exchange(true, std::memory_order_relaxed)) {
      KILN_LOG_ERROR(vel, "[physics] the manifold pool gave no manifold; body {:08X} keeps no environment contacts", a);
    }
  } else {
    for (uint32_t i = 0; i < kManifoldSlots; ++i) Rec<PSBody>(base, a)->contactManifolds[i] = taken[i];
  }
  vel::base::Unlock(ctx, base, manager);
}

// (body)
KILN_GUEST_FUNCTION(vel_PSBody_ReleaseContactManifolds, 0x822172B0) {
  const uint32_t body = ctx.r3.u32;
  const uint32_t manager = ManifoldManager(base);
  for (uint32_t i = 0; i < kManifoldSlots; ++i) {
    const uint32_t m = Rec<PSBody>(base, body)->contactManifolds[i];
    if (m == 0) continue;
    vel::base::Lock(ctx, base, manager);
    vel::guest::Call(&vel_PSContactMgr_DestroyManifoldUnlocked, ctx, base, manager, m);
    vel::base::Unlock(ctx, base, manager);
    Rec<PSBody>(base, body)->contactManifolds[i] = 0;
  }
}

// (body): drops points on primitives the skeleton moved, then refreshes.
KILN_GUEST_FUNCTION(vel_PSBody_UpdateContactsJob, 0x822184A0) {
  const uint32_t body = ctx.r3.u32;
  if ((Rec<PSBody>(base, body)->bodyFlags & kBodyHasMarks) != 0) {
    for (uint32_t i = 0; i < kManifoldSlots; ++i) {
      const uint32_t m = Rec<PSBody>(base, body)->contactManifolds[i];
      const uint32_t first = Rec<PSContactManifold>(base, m)->bodyA;
      ManifoldStrip(ctx, base, m, [&](const PSContactPoint* p) {
        const auto* r = Rec<PSBody>(base, first);
        const uint16_t index = p->primitiveA;
        if (index >= uint32_t(r->primitives.primitiveCount)) return false;
        const uint32_t prim = r->primitives.primitives + kManifoldStride * index;
        return (Rec<vel::physics::PSColPrim>(base, prim)->flags & kMovedMark) != 0;
      });
    }
  }
  for (uint32_t i = 0; i < kManifoldSlots; ++i) {
    vel::guest::Call(&vel_PSContactManifold_Refresh, ctx, base, uint32_t(Rec<PSBody>(base, body)->contactManifolds[i]));
  }
}

// (body, category mask)
KILN_GUEST_FUNCTION(vel_PSBody_RemoveContactsByMask, 0x82217380) {
  const uint32_t body = ctx.r3.u32, mask = ctx.r4.u32;
  if (Rec<PSBody>(base, body)->contactManifolds[0] == 0) return;
  for (uint32_t i = 0; i < kManifoldSlots; ++i) {
    ManifoldStrip(ctx, base, Rec<PSBody>(base, body)->contactManifolds[i], [&](const PSContactPoint* p) {
      return (vel::base::Load32(base, p->envPrimitive + kEnvRecordCategory) & mask) != 0;
    });
  }
}

// (body): wakes a resting body touching an environment primitive moved in the step.
KILN_GUEST_FUNCTION(vel_PSBody_WakeIfTouchingActive, 0x82215C50) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  if (b->contactManifolds[0] == 0) return;
  for (uint32_t i = 0; i < kManifoldSlots; ++i) {
    const auto* m = Rec<PSContactManifold>(base, b->contactManifolds[i]);
    for (uint32_t j = 0; j < m->count; ++j) {
      const uint32_t record = Rec<PSContactPoint>(base, m->points[j])->envPrimitive;
      if ((vel::base::Load32(base, record + kEnvRecordFlags) & kMovedMark) == 0) continue;
      const int32_t state = b->activationState;
      if (state == 3 || state == 4) return;
      if (state != 0) b->stepFlags = b->stepFlags & ~0x1u;
      b->activationState = 0;
      b->sleepTimer = vel::math::k::F(base, vel::math::k::kZeroA);
      return;
    }
  }
}

// (body)
KILN_GUEST_FUNCTION(vel_PSBody_ClearPrimitiveMarks, 0x82218430) {
  auto* b = Rec<PSBody>(base, ctx.r3.u32);
  if ((b->bodyFlags & kBodyHasMarks) == 0) return;
  for (uint32_t i = 0; i < b->primitives.primitiveCount; ++i) {
    auto* p = Rec<vel::physics::PSColPrim>(base, b->primitives.primitives + kManifoldStride * i);
    p->flags = p->flags & ~kMovedMark;
  }
  b->bodyFlags = b->bodyFlags & ~kBodyHasMarks;
}

// (body; f1 bound radius): the margin and contact value of all six.
KILN_GUEST_FUNCTION(vel_PSBody_SetManifoldParams, 0x82216078) {
  const uint32_t body = ctx.r3.u32;
  const float value = float(ctx.f1);
  if (Rec<PSBody>(base, body)->contactManifolds[0] == 0) return;
  const float scaled = value * vel::math::k::F(base, kManifoldMarginFactor);
  const float margin =
      vel::guest::CallAt<float>(kManifoldMinF, ctx, base, scaled, vel::math::k::F(base, kManifoldMaxMargin));
  for (uint32_t i = 0; i < kManifoldSlots; ++i) {
    auto* m = Rec<PSContactManifold>(base, Rec<PSBody>(base, body)->contactManifolds[i]);
    m->threshold = margin;
    m->pairParameter = Rec<PSBody>(base, body)->params.contactCoefficient;
  }
}

KILN_IMAGE_UNKNOWN("physics: largest contact margin", kManifoldMaxMargin, 4);
