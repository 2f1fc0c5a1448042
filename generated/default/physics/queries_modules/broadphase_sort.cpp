// The four end-point moves of the sweep-and-prune broad phase. Moving a min
// down past a max, or a max up past a min, begins an overlap on that axis;
// the opposite moves end one. With reporting on, a change that holds on the
// other two axes goes to the pair cache.
#include "base/record.h"
#include "physics/queries_modules/broadphase_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bpq = vel::physics::broadphase;

namespace {

struct BpSortView {
  PSBroadphase* bp;
  PSBroadphaseEndpoint* ep;  // the axis's end points
  uint8_t* base;
  PSBroadphaseProxy* Proxy(uint32_t index) {
    return Rec<PSBroadphaseProxy>(base, bp->proxies + index * sizeof(PSBroadphaseProxy));
  }
  uint32_t ProxyAddress(uint32_t index) const { return bp->proxies + index * uint32_t(sizeof(PSBroadphaseProxy)); }
};

BpSortView BpSortOpen(uint8_t* base, uint32_t bp, uint32_t axis) {
  auto* b = Rec<PSBroadphase>(base, bp);
  return {b, Rec<PSBroadphaseEndpoint>(base, b->axes[axis]), base};
}

// The two boxes overlap on the two axes other than `axis`, judged on the
// end-point indices stored in the proxies.
bool BpSortOverlapOthers(PSBroadphaseProxy* m, PSBroadphaseProxy* o, uint32_t axis) {
  const uint32_t b = (1u << axis) & 3u, d = (1u << b) & 3u;
  for (uint32_t k : {b, d}) {
    if (m->maxIdx[k] < o->minIdx[k] || o->maxIdx[k] < m->minIdx[k]) return false;
  }
  return true;
}

void BpSortSwap(PSBroadphaseEndpoint* ep, uint32_t i, uint32_t j) {
  PSBroadphaseEndpoint t = ep[i];
  ep[i] = ep[j];
  ep[j] = t;
}

}  // namespace

namespace vel::physics::broadphase {

void SortMinDown(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortView v = BpSortOpen(base, bp, axis);
  const uint32_t moving = v.ep[i].proxy;
  while (v.ep[i].value < v.ep[i - 1].value) {
    const uint32_t other = v.ep[i - 1].proxy;
    PSBroadphaseProxy* o = v.Proxy(other);
    PSBroadphaseProxy* m = v.Proxy(moving);
    const bool otherIsMax = (v.ep[i - 1].value & 1u) != 0;
    if (otherIsMax && report && BpSortOverlapOthers(m, o, axis)) {
      AddPair(ctx, base, v.bp->pairCache, v.ProxyAddress(moving), v.ProxyAddress(other));
      v = BpSortOpen(base, bp, axis);
      o = v.Proxy(other);
      m = v.Proxy(moving);
    }
    if (otherIsMax) o->maxIdx[axis] = o->maxIdx[axis] + 1;
    else o->minIdx[axis] = o->minIdx[axis] + 1;
    m->minIdx[axis] = m->minIdx[axis] - 1;
    BpSortSwap(v.ep, i - 1, i);
    --i;
  }
}

void SortMaxUp(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortView v = BpSortOpen(base, bp, axis);
  const uint32_t moving = v.ep[i].proxy;
  while (v.ep[i + 1].proxy != 0 && !(v.ep[i].value < v.ep[i + 1].value)) {
    const uint32_t other = v.ep[i + 1].proxy;
    PSBroadphaseProxy* o = v.Proxy(other);
    PSBroadphaseProxy* m = v.Proxy(moving);
    const bool otherIsMin = (v.ep[i + 1].value & 1u) == 0;
    if (otherIsMin && report && BpSortOverlapOthers(m, o, axis)) {
      AddPair(ctx, base, v.bp->pairCache, v.ProxyAddress(moving), v.ProxyAddress(other));
      v = BpSortOpen(base, bp, axis);
      o = v.Proxy(other);
      m = v.Proxy(moving);
    }
    if (otherIsMin) o->minIdx[axis] = o->minIdx[axis] - 1;
    else o->maxIdx[axis] = o->maxIdx[axis] - 1;
    m->maxIdx[axis] = m->maxIdx[axis] + 1;
    BpSortSwap(v.ep, i, i + 1);
    ++i;
  }
}

void SortMaxDown(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortView v = BpSortOpen(base, bp, axis);
  const uint32_t moving = v.ep[i].proxy;
  // A max coordinate is at least 1, so the sentinel min (0) is never passed.
  while (v.ep[i].value < v.ep[i - 1].value) {
    const uint32_t other = v.ep[i - 1].proxy;
    PSBroadphaseProxy* o = v.Proxy(other);
    PSBroadphaseProxy* m = v.Proxy(moving);
    const bool otherIsMin = (v.ep[i - 1].value & 1u) == 0;
    if (otherIsMin && report && BpSortOverlapOthers(m, o, axis)) {
      RemovePair(ctx, base, v.bp->pairCache, v.ProxyAddress(moving), v.ProxyAddress(other));
      v = BpSortOpen(base, bp, axis);
      o = v.Proxy(other);
      m = v.Proxy(moving);
    }
    if (otherIsMin) o->minIdx[axis] = o->minIdx[axis] + 1;
    else o->maxIdx[axis] = o->maxIdx[axis] + 1;
    m->maxIdx[axis] = m->maxIdx[axis] - 1;
    BpSortSwap(v.ep, i - 1, i);
    --i;
  }
}

void SortMinUp(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortView v = BpSortOpen(base, bp, axis);
  const uint32_t moving = v.ep[i].proxy;
  // Equal coordinates are passed; the sentinel max (proxy 0) ends the move.
  while (v.ep[i + 1].proxy != 0 && !(v.ep[i].value < v.ep[i + 1].value)) {
    const uint32_t other = v.ep[i + 1].proxy;
    PSBroadphaseProxy* o = v.Proxy(other);
    PSBroadphaseProxy* m = v.Proxy(moving);
    if ((v.ep[i + 1].value & 1u) == 0) {
      o->minIdx[axis] = o->minIdx[axis] - 1;
    } else {
      if (report && BpSortOverlapOthers(m, o, axis)) {
        RemovePair(ctx, base, v.bp->pairCache, v.ProxyAddress(moving), v.ProxyAddress(other));
        v = BpSortOpen(base, bp, axis);
        o = v.Proxy(other);
        m = v.Proxy(moving);
      }
      o->maxIdx[axis] = o->maxIdx[axis] - 1;
    }
    m->minIdx[axis] = m->minIdx[axis] + 1;
    BpSortSwap(v.ep, i, i + 1);
    ++i;
  }
}

}  // namespace vel::physics::broadphase

// (bp, axis, index, report byte)
KILN_GUEST_FUNCTION(vel_PSBroadphase_SortMinDown, 0x821E2710) {
  bpq::SortMinDown(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, (ctx.r6.u32 & 0xFF) != 0);
}
KILN_GUEST_FUNCTION(vel_PSBroadphase_SortMaxUp, 0x821E2B70) {
  bpq::SortMaxUp(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, (ctx.r6.u32 & 0xFF) != 0);
}
KILN_GUEST_FUNCTION(vel_PSBroadphase_SortMaxDown, 0x821E2880) {
  bpq::SortMaxDown(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, (ctx.r6.u32 & 0xFF) != 0);
}
KILN_GUEST_FUNCTION(vel_PSBroadphase_SortMinUp, 0x821E29F0) {
  bpq::SortMinUp(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, (ctx.r6.u32 & 0xFF) != 0);
}
