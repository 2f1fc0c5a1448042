// The broad phase's creation, quantisation, proxy insertion, box updates and
// removal. Proxy 0 is the sentinel around every axis's end points; free
// proxies are chained through their first min-index word.
#include <cstring>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/queries_modules/broadphase_records.h"
#include "physics/queries_modules/query_constants.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bpq = vel::physics::broadphase;

namespace {

uint32_t BpNewOrDie(PPCContext& ctx, uint8_t* base, uint32_t size, const char* what) {
  const uint32_t block = vel::memory::Alloc(ctx, base, size, 16);
  if (block == 0) {
    KILN_LOG_ERROR(vel, "[broad phase] no memory for the {}", what);
    vel::guest::FatalAssert(base, 0);
  }
  return block;
}

PSBroadphaseProxy* BpProxy(uint8_t* base, PSBroadphase* b, uint32_t index) {
  return Rec<PSBroadphaseProxy>(base, b->proxies + index * uint32_t(sizeof(PSBroadphaseProxy)));
}

PSBroadphaseEndpoint* BpAxis(uint8_t* base, PSBroadphase* b, uint32_t axis) {
  return Rec<PSBroadphaseEndpoint>(base, b->axes[axis]);
}

}  // namespace

namespace vel::physics::broadphase {

void QuantizePoint(uint8_t* base, uint32_t bp, uint32_t out, uint32_t point, uint32_t kind) {
  auto* b = Rec<PSBroadphase>(base, bp);
  const float range = vel::math::k::F(base, qk::kQuantizeRange);
  const float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  for (uint32_t k = 0; k < 3; ++k) {
    const float p = kiln::memory::Load<float>(base, point + 4 * k);
    const float v = (p - float(b->worldMin[k])) * float(b->scale[k]);
    uint32_t q;
    if (!(v > zero)) {
      q = kind;
    } else if (!(v < range)) {
      q = kSentinelClamp | kind;
    } else {
      // Bounded to (0, range) above, so the conversion is defined.
      q = (static_cast<uint32_t>(static_cast<int64_t>(v)) & ~1u) | kind;
    }
    kiln::memory::Store<uint32_t>(base, out + 4 * k, q);
  }
}

void UpdateProxy(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t proxy, uint32_t qmin, uint32_t qmax) {
  auto* b = Rec<PSBroadphase>(base, bp);
  auto* p = Rec<PSBroadphaseProxy>(base, proxy);
  for (uint32_t k = 0; k < 3; ++k) {
    PSBroadphaseEndpoint* ep = BpAxis(base, b, k);
    const uint32_t mi = p->minIdx[k], ma = p->maxIdx[k];
    const uint32_t oldMin = ep[mi].value, oldMax = ep[ma].value;
    const uint32_t newMin = kiln::memory::Load<uint32_t>(base, qmin + 4 * k);
    const uint32_t newMax = kiln::memory::Load<uint32_t>(base, qmax + 4 * k);
    ep[mi].value = newMin;
    ep[ma].value = newMax;
    const int32_t dMin = static_cast<int32_t>(newMin - oldMin);
    const int32_t dMax = static_cast<int32_t>(newMax - oldMax);
    // Growing moves first: begun overlaps are reported before ended ones.
    if (dMin < 0) SortMinDown(ctx, base, bp, k, p->minIdx[k], true);
    if (dMax > 0) SortMaxUp(ctx, base, bp, k, p->maxIdx[k], true);
    if (dMin > 0) SortMinUp(ctx, base, bp, k, p->minIdx[k], true);
    if (dMax < 0) SortMaxDown(ctx, base, bp, k, p->maxIdx[k], true);
  }
}

}  // namespace vel::physics::broadphase

// (72-byte record): the pair cache with 256 empty pairs, the world box and
// scale from the image constants, 4001 proxies with the free list 1..4000,
// the end-point arrays with the sentinel's two end points.
KILN_GUEST_FUNCTION(vel_PSBroadphase_Init, 0x821E1F28) {
  const uint32_t bp = ctx.r3.u32;
  auto* b = Rec<PSBroadphase>(base, bp);

  const uint32_t cache = BpNewOrDie(ctx, base, sizeof(PSPairCache), "pair cache");
  auto* c = Rec<PSPairCache>(base, cache);
  c->buckets = 0;
  c->next = 0;
  c->count = 0;
  c->pairs = bpq::NewPairArray(ctx, base, bpq::kFirstPairCapacity);
  c->capacity = bpq::kFirstPairCapacity;
  bpq::GrowHashTable(ctx, base, cache, 0, bpq::kFirstPairCapacity);
  b->pairCache = cache;

  const float lo = vel::math::k::F(base, vel::physics::qk::kWorldBoxMin);
  const float hi = vel::math::k::F(base, vel::physics::qk::kWorldBoxMax);
  const float range = vel::math::k::F(base, vel::physics::qk::kQuantizeRange);
  for (uint32_t k = 0; k < 3; ++k) {
    b->worldMin[k] = lo;
    b->worldMax[k] = hi;
    b->scale[k] = range / (hi - lo);
  }

  b->capacity = bpq::kProxyCapacity;
  const uint32_t block = BpNewOrDie(ctx, base, 4 + bpq::kProxyCapacity * sizeof(PSBroadphaseProxy), "proxies");
  kiln::memory::Store<uint32_t>(base, block, bpq::kProxyCapacity);
  b->proxies = block + 4;
  b->count = 0;
  b->firstFree = 1;
  b->highest = 0;
  for (uint32_t i = 1; i < bpq::kProxyCapacity; ++i) {
    BpProxy(base, b, i)->minIdx[0] = i + 1 < bpq::kProxyCapacity ? i + 1 : 0;
  }

  auto* sentinel = BpProxy(base, b, 0);
  sentinel->object = 0;
  sentinel->index = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    b->axes[k] = BpNewOrDie(ctx, base, bpq::kProxyCapacity * 16, "end points");
    sentinel->minIdx[k] = 0;
    sentinel->maxIdx[k] = 1;
    PSBroadphaseEndpoint* ep = BpAxis(base, b, k);
    ep[0].value = 0;
    ep[0].proxy = 0;
    ep[1].value = bpq::kSentinelMax;
    ep[1].proxy = 0;
  }
  ctx.r3.u64 = bp;
}

// (bp, out 3 x u32, point 3 x f32, corner kind 0 min / 1 max)
KILN_GUEST_FUNCTION(vel_PSBroadphase_QuantizePoint, 0x821E2650) {
  bpq::QuantizePoint(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

// (bp, min corner, max corner, physics object) -> proxy index, or -1 when
// every proxy is in use (nothing changes then).
KILN_GUEST_FUNCTION(vel_PSBroadphase_AddProxy, 0x821E2220) {
  const uint32_t bp = ctx.r3.u32, lo = ctx.r4.u32, hi = ctx.r5.u32, object = ctx.r6.u32;
  auto* b = bp != 0 ? Rec<PSBroadphase>(base, bp) : nullptr;
  const uint32_t e = b != nullptr ? uint32_t(b->firstFree) : 0u;
  if (e == 0) {
    ctx.r3.s64 = -1;
    return;
  }
  auto* p = BpProxy(base, b, e);
  b->count = b->count + 1;
  b->firstFree = p->minIdx[0];
  if (e > b->highest) b->highest = e;
  p->object = object;
  p->index = e;

  vel::guest::StackFrame frame(ctx, base, 32);
  const uint32_t qmin = frame.local(0), qmax = frame.local(16);
  bpq::QuantizePoint(base, bp, qmin, lo, 0);
  bpq::QuantizePoint(base, bp, qmax, hi, 1);

  const uint32_t c = b->count;
  auto* sentinel = BpProxy(base, b, 0);
  for (uint32_t k = 0; k < 3; ++k) {
    PSBroadphaseEndpoint* ep = BpAxis(base, b, k);
    ep[2 * c + 1] = ep[2 * c - 1];
    sentinel->maxIdx[k] = sentinel->maxIdx[k] + 2;
    ep[2 * c - 1].value = kiln::memory::Load<uint32_t>(base, qmin + 4 * k);
    ep[2 * c - 1].proxy = e;
    ep[2 * c].value = kiln::memory::Load<uint32_t>(base, qmax + 4 * k);
    ep[2 * c].proxy = e;
    p->minIdx[k] = 2 * c - 1;
    p->maxIdx[k] = 2 * c;
  }
  // Only the last axis reports: by then axes 0 and 1 hold their final order.
  for (uint32_t k = 0; k < 3; ++k) {
    const bool report = k == 2;
    bpq::SortMinDown(ctx, base, bp, k, p->minIdx[k], report);
    bpq::SortMaxDown(ctx, base, bp, k, p->maxIdx[k], report);
  }
  ctx.r3.u64 = e;
}

// (bp, proxy, new integer min, new integer max)
KILN_GUEST_FUNCTION(vel_PSBroadphase_UpdateProxy, 0x821E24F8) {
  bpq::UpdateProxy(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

// (bp, proxy or 0, min corner, max corner): quantises and updates.
KILN_GUEST_FUNCTION(vel_PSBroadphase_SetProxyBox, 0x821E25E8) {
  const uint32_t bp = ctx.r3.u32, proxy = ctx.r4.u32, lo = ctx.r5.u32, hi = ctx.r6.u32;
  if (proxy == 0) return;
  vel::guest::StackFrame frame(ctx, base, 32);
  const uint32_t qmin = frame.local(0), qmax = frame.local(16);
  bpq::QuantizePoint(base, bp, qmin, lo, 0);
  bpq::QuantizePoint(base, bp, qmax, hi, 1);
  bpq::UpdateProxy(ctx, base, bp, proxy, qmin, qmax);
}

// (bp, proxy or 0): drops the proxy's pairs, moves its end points to the top
// of every axis without reporting, and returns it to the head of the free list.
KILN_GUEST_FUNCTION(vel_PSBroadphase_RemoveProxy, 0x821E23E0) {
  const uint32_t bp = ctx.r3.u32, proxy = ctx.r4.u32;
  if (proxy == 0) return;
  auto* b = Rec<PSBroadphase>(base, bp);
  auto* p = Rec<PSBroadphaseProxy>(base, proxy);
  vel::guest::Call(&vel_PSPairCache_RemovePairsOfProxy, ctx, base, uint32_t(b->pairCache), proxy);
  auto* sentinel = BpProxy(base, b, 0);
  for (uint32_t k = 0; k < 3; ++k) sentinel->maxIdx[k] = sentinel->maxIdx[k] - 2;
  const uint32_t n = b->count;
  for (uint32_t k = 0; k < 3; ++k) {
    PSBroadphaseEndpoint* ep = BpAxis(base, b, k);
    ep[p->maxIdx[k]].value = bpq::kSentinelMax;
    bpq::SortMaxUp(ctx, base, bp, k, p->maxIdx[k], false);
    ep[p->minIdx[k]].value = bpq::kSentinelMax;
    bpq::SortMinUp(ctx, base, bp, k, p->minIdx[k], false);
    ep[2 * n - 1].proxy = 0;
    ep[2 * n].proxy = 0;
  }
  const uint32_t index = p->index;
  if (index == b->highest) b->highest = index - 1;
  p->minIdx[0] = b->firstFree;
  b->firstFree = index;
  b->count = n - 1;
}

KILN_GUEST_ALIAS(vel_PSBroadphase_Construct, vel_PSBroadphase_Init);
KILN_GUEST_ALIAS(vel_PSBroadphase_Create, vel_PSBroadphase_Init);
KILN_GUEST_ALIAS(vel_PSBroadphase_MoveProxy, vel_PSBroadphase_SetProxyBox);
