// Placement of a primitive set and its queries over the active primitives.
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "math/math.h"
#include "physics/bodies/body.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/pools.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/primitive.h"
#include "physics/primitives/set_queries.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::CallVirtual;
using vel::physics::PSColPrim;
namespace psq = vel::physics::primitives;
namespace mk = vel::math::k;

KILN_IMAGE_UNKNOWN("physics: low corner of the primitive boxes", psq::kLowCorner, 4);

namespace {

PSColPrim* SetPrim(uint8_t* base, const PSObjectDesc* set, uint32_t i) {
  return Rec<PSColPrim>(base, set->primitives + 236 * i);
}
float SetF(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }

// Box corners: the minimum from the large constant, the maximum from the low one.
struct SetBox {
  float lo[3], hi[3];
  bool merged = false;
};
SetBox SetBoxStart(uint8_t* base) {
  SetBox box;
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = mk::F(base, mk::kLargeValue);
    box.hi[k] = mk::F(base, psq::kLowCorner);
  }
  return box;
}
void SetBoxMerge(uint8_t* base, SetBox& box, uint32_t lo, uint32_t hi) {
  for (uint32_t k = 0; k < 3; ++k) {
    const float a = SetF(base, lo + 4 * k), b = SetF(base, hi + 4 * k);
    if (a < box.lo[k]) box.lo[k] = a;
    if (b > box.hi[k]) box.hi[k] = b;
  }
  box.merged = true;
}
void SetBoxStore(uint8_t* base, const SetBox& box, uint32_t lo, uint32_t hi) {
  for (uint32_t k = 0; k < 3; ++k) {
    kiln::memory::Store<float>(base, lo + 4 * k, box.lo[k]);
    kiln::memory::Store<float>(base, hi + 4 * k, box.hi[k]);
  }
}

// Mask filter of the ray and overlap tests.
bool SetPasses(const PSColPrim* p, uint32_t flags, uint32_t collide, uint32_t exclude, uint32_t disable) {
  if ((flags & psq::kNoResponseQuery) != 0 && (p->noCRFlagsObj & collide) != 0) return false;
  if ((p->collisionFlagsObj & collide) == 0 || (p->collisionFlagsObj & exclude) != 0) return false;
  return (p->disableCollisionFlags & disable) == 0;
}

}  // namespace

// (set, world matrix): every active primitive placed through its shape; the
// set's masks and its sphere around the active shapes.
KILN_GUEST_FUNCTION(vel_PSObjectDesc_Transform, 0x821D2618) {
  const uint32_t setAt = ctx.r3.u32, matrix = ctx.r4.u32;
  auto* set = Rec<PSObjectDesc>(base, setAt);
  uint32_t orObj = 0, orEnv = 0, andObj = 0xFFFFFFFFu, andDisable = 0xFFFFFFFFu, n = 0;
  const float zero = mk::F(base, mk::kZeroA);
  float sum[3] = {zero, zero, zero};
  uint32_t bit = 1;
  for (uint32_t k = 0; k < set->primitiveCount; ++k, bit <<= 1) {
    if ((set->activeMask & bit) == 0) continue;
    const uint32_t p = set->primitives + 236 * k;
    auto* prim = Rec<PSColPrim>(base, p);
    const uint32_t shape = prim->shape;
    CallVirtual(ctx, base, shape, psq::kShapeSlotPlace, uint32_t(prim->bone), matrix, p + 44u,
                (prim->flags & vel::physics::kColPrimOrthonormal) != 0 ? 1u : 0u);
    const uint32_t placement = prim->worldMatrixPtr;
    CallVirtual(ctx, base, shape, psq::kShapeSlotBox, shape + 8, placement + 64, placement + 76);
    for (uint32_t c = 0; c < 3; ++c) sum[c] = sum[c] + SetF(base, shape + 56 + 4 * c);
    orObj |= prim->collisionFlagsObj;
    andObj &= prim->collisionFlagsObj;
    orEnv |= prim->collisionFlagsEnv;
    andDisable &= prim->disableCollisionFlags;
    ++n;
  }
  set->collideMask = orObj;
  set->envCollideMask = orEnv;
  set->disableMask = andDisable;
  set->commonCollideMask = andObj;
  if (n == 0) return;
  const float inverse = mk::F(base, mk::kOneA) / float(n);
  float centre[3];
  for (int c = 0; c < 3; ++c) {
    centre[c] = sum[c] * inverse;
    set->boundCentre[c] = centre[c];
  }
  float r = zero;
  bit = 1;
  for (uint32_t k = 0; k < set->primitiveCount; ++k, bit <<= 1) {
    if ((set->activeMask & bit) == 0) continue;
    const uint32_t shape = SetPrim(base, set, k)->shape;
    const float dx = SetF(base, shape + 56) - centre[0], dy = SetF(base, shape + 60) - centre[1],
                dz = SetF(base, shape + 64) - centre[2];
    const float d = std::sqrt(std::fmaf(dz, dz, std::fmaf(dy, dy, dx * dx)));
    r = std::max(r, d + SetF(base, shape + 72));
  }
  set->boundRadius = r;
}

// (set, out minimum, out maximum, fallback point)
KILN_GUEST_FUNCTION(vel_PSObjectDesc_WorldBounds, 0x821D3980) {
  auto* set = Rec<PSObjectDesc>(base, ctx.r3.u32);
  const uint32_t outLo = ctx.r4.u32, outHi = ctx.r5.u32, fallback = ctx.r6.u32;
  SetBox box = SetBoxStart(base);
  uint32_t bit = 1;
  for (uint32_t i = 0; i < set->primitiveCount; ++i, bit <<= 1) {
    if ((set->activeMask & bit) == 0) continue;
    const uint32_t placement = SetPrim(base, set, i)->worldMatrixPtr;
    SetBoxMerge(base, box, placement + 64, placement + 76);
  }
  if (!box.merged) {
    for (int k = 0; k < 3; ++k) box.lo[k] = box.hi[k] = SetF(base, fallback + 4 * uint32_t(k));
  }
  SetBoxStore(base, box, outLo, outHi);
}

// (set, out minimum, out maximum, frame matrix or 0)
KILN_GUEST_FUNCTION(vel_PSObjectDesc_BoundsInFrame, 0x821D37E8) {
  auto* set = Rec<PSObjectDesc>(base, ctx.r3.u32);
  const uint32_t outLo = ctx.r4.u32, outHi = ctx.r5.u32, frameMatrix = ctx.r6.u32;
  SetBox box = SetBoxStart(base);
  vel::guest::StackFrame frame(ctx, base, 160);
  const uint32_t m = frame.local(0), w = frame.local(64), lo = frame.local(128), hi = frame.local(144);
  uint32_t bit = 1;
  for (uint32_t i = 0; i < set->primitiveCount; ++i, bit <<= 1) {
    if ((set->activeMask & bit) == 0) continue;
    const uint32_t p = set->primitives + 236 * i;
    auto* prim = Rec<PSColPrim>(base, p);
    if (frameMatrix != 0) {
      vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, m, uint32_t(prim->bone), frameMatrix);
    } else {
      std::memcpy(frame.host(0), kiln::memory::Translate(base, prim->bone), 64);
    }
    vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, w, p + 44u, m);
    if ((prim->flags & vel::physics::kColPrimOrthonormal) != 0) vel::guest::Call(&vel_BUMatrix_Orthonormalize, ctx, base, w);
    CallVirtual(ctx, base, uint32_t(prim->shape), psq::kShapeSlotBox, w, lo, hi);
    SetBoxMerge(base, box, lo, hi);
  }
  if (!box.merged) {
    for (int k = 0; k < 3; ++k) box.lo[k] = box.hi[k] = mk::F(base, mk::kZeroA);
  }
  SetBoxStore(base, box, outLo, outHi);
}

// (set, ray query, hit record, extra, primitive mask) -> byte
KILN_GUEST_FUNCTION(vel_PSObjectDesc_RayTestPrimitives, 0x821D35D8) {
  auto* set = Rec<PSObjectDesc>(base, ctx.r3.u32);
  const uint32_t query = ctx.r4.u32, hit = ctx.r5.u32, extra = ctx.r6.u32, mask = ctx.r7.u32;
  const uint32_t collide = kiln::memory::Load<uint32_t>(base, query + 28), exclude = kiln::memory::Load<uint32_t>(base, query + 32);
  const uint32_t flags = kiln::memory::Load<uint32_t>(base, query + 48), disable = kiln::memory::Load<uint32_t>(base, query + 52);
  bool any = false;
  uint32_t bit = 1;
  for (uint32_t i = 0; i < set->primitiveCount; ++i, bit <<= 1) {
    if ((mask & bit) == 0) continue;
    auto* prim = SetPrim(base, set, i);
    if (!SetPasses(prim, flags, collide, exclude, disable)) continue;
    if ((CallVirtual<uint32_t>(ctx, base, uint32_t(prim->shape), psq::kShapeSlotRay, query, hit, extra) & 0xFF) == 0) continue;
    kiln::memory::Store<uint32_t>(base, hit + 28, i);
    kiln::memory::Store<uint32_t>(base, hit + 32, 0);
    kiln::memory::Store<uint32_t>(base, hit + 36, 0xFFFFFFFFu);
    kiln::memory::Store<uint32_t>(base, hit + 40, 0xFFFFFFFFu);
    any = true;
  }
  ctx.r3.u64 = any ? 1 : 0;
}

// (set, overlap query, extra, primitive mask) -> byte
KILN_GUEST_FUNCTION(vel_PSObjectDesc_OverlapPrimitives, 0x821D36F0) {
  auto* set = Rec<PSObjectDesc>(base, ctx.r3.u32);
  const uint32_t query = ctx.r4.u32, extra = ctx.r5.u32, mask = ctx.r6.u32;
  const uint32_t flags = kiln::memory::Load<uint32_t>(base, query + 28), collide = kiln::memory::Load<uint32_t>(base, query + 32);
  const uint32_t disable = kiln::memory::Load<uint32_t>(base, query + 40), exclude = kiln::memory::Load<uint32_t>(base, query + 44);
  uint32_t bit = 1;
  for (uint32_t i = 0; i < set->primitiveCount; ++i, bit <<= 1) {
    if ((mask & bit) == 0) continue;
    auto* prim = SetPrim(base, set, i);
    if (!SetPasses(prim, flags, collide, exclude, disable)) continue;
    if ((CallVirtual<uint32_t>(ctx, base, uint32_t(prim->shape), psq::kShapeSlotOverlap, query, extra) & 0xFF) != 0) {
      ctx.r3.u64 = 1;
      return;
    }
  }
  ctx.r3.u64 = 0;
}

// (first set, second set, contact context word): every pair of active
// primitives whose masks allow it, through the first primitive's shape.
KILN_GUEST_FUNCTION(vel_PSBody_CollidePrimitivePairs, 0x821D47E8) {
  const uint32_t a = ctx.r3.u32, b = ctx.r4.u32, context = ctx.r5.u32;
  auto* sa = Rec<PSObjectDesc>(base, a);
  auto* sb = Rec<PSObjectDesc>(base, b);
  vel::guest::StackFrame frame(ctx, base, sizeof(PSShapePairRecord));
  const uint32_t pair = frame.local(0);
  auto* record = Rec<PSShapePairRecord>(base, pair);
  std::memset(record, 0, sizeof(PSShapePairRecord));
  record->manifold = context;
  uint32_t bitA = 1;
  for (uint32_t i = 0; i < sa->primitiveCount; ++i, bitA <<= 1) {
    if ((sa->activeMask & bitA) == 0) continue;
    uint32_t bitB = 1;
    for (uint32_t j = 0; j < sb->primitiveCount; ++j, bitB <<= 1) {
      if ((sa->activeMask & bitA) == 0) break;  // re-read after every call
      if ((sb->activeMask & bitB) == 0) continue;
      auto* pa = SetPrim(base, sa, i);
      auto* pb = SetPrim(base, sb, j);
      if ((pa->collisionFlagsObj & pb->collisionFlagsObj) == 0) continue;
      if ((pa->disableCollisionFlags & pb->disableCollisionFlags) != 0) continue;
      record->indexA = i;
      record->indexB = j;
      record->swapped = 0;
      const bool noResponse = (pb->collisionFlagsObj & pa->noCRFlagsObj) != 0 || (pa->collisionFlagsObj & pb->noCRFlagsObj) != 0;
      record->respond = noResponse ? 0 : 1;
      CallVirtual(ctx, base, uint32_t(pa->shape), psq::kShapeSlotCollide, uint32_t(pb->shape), pair);
    }
  }
}

// (manifold, flags) -> manifold: destroyed; bit 0 returns it to its pool.
KILN_GUEST_FUNCTION(vel_PSContactManifold_DeletingDestruct, 0x821D4798) {
  const uint32_t manifold = ctx.r3.u32;
  vel::guest::Call(&vel_PSContactManifold_Destruct, ctx, base, manifold);
  if ((ctx.r4.u32 & 1) != 0) vel::guest::Call(&vel_PSContactManifold_PoolReturn, ctx, base, manifold);
  ctx.r3.u64 = manifold;
}
