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

namespace {

// Moves the end point at i of `axis` one entry at a time, down (step -1)
// while it is below the entry before it, or up (step +1) while it is not
// below the entry after it and that entry is not the sentinel max. Passing
// the other kind of end point of another proxy changes the overlap on this
// axis: a min moving down or a max moving up begins one (added), the
// opposite moves end one (removed), when reporting is on and the proxies
// overlap on the other two axes.
void BpSortMove(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report, int step) {
  BpSortView v = BpSortOpen(base, bp, axis);
  const uint32_t moving = v.ep[i].proxy;
  const bool movingIsMax = (v.ep[i].value & 1u) != 0;
  const bool begins = (step < 0) != movingIsMax;
  for (;;) {
    const uint32_t n = i + uint32_t(step);
    if (step < 0 ? !(v.ep[i].value < v.ep[n].value) : (v.ep[n].proxy == 0 || v.ep[i].value < v.ep[n].value)) break;
    const uint32_t other = v.ep[n].proxy;
    const bool otherIsMax = (v.ep[n].value & 1u) != 0;
    if (otherIsMax != movingIsMax && report && BpSortOverlapOthers(v.Proxy(moving), v.Proxy(other), axis)) {
      if (begins) bpq::AddPair(ctx, base, v.bp->pairCache, v.ProxyAddress(moving), v.ProxyAddress(other));
      else bpq::RemovePair(ctx, base, v.bp->pairCache, v.ProxyAddress(moving), v.ProxyAddress(other));
    }
    PSBroadphaseProxy* o = v.Proxy(other);
    PSBroadphaseProxy* m = v.Proxy(moving);
    auto& otherIdx = otherIsMax ? o->maxIdx[axis] : o->minIdx[axis];
    otherIdx = otherIdx - uint32_t(step);
    auto& movingIdx = movingIsMax ? m->maxIdx[axis] : m->minIdx[axis];
    movingIdx = movingIdx + uint32_t(step);
    BpSortSwap(v.ep, i, n);
    i = n;
  }
}

}  // namespace

namespace vel::physics::broadphase {

// A min coordinate never goes below the sentinel min's 0, nor a max below 1,
// so a move down never passes entry 0.
void SortMinDown(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortMove(ctx, base, bp, axis, i, report, -1);
}
void SortMaxDown(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortMove(ctx, base, bp, axis, i, report, -1);
}
// Equal coordinates are passed on the way up.
void SortMaxUp(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortMove(ctx, base, bp, axis, i, report, +1);
}
void SortMinUp(PPCContext& ctx, uint8_t* base, uint32_t bp, uint32_t axis, uint32_t i, bool report) {
  BpSortMove(ctx, base, bp, axis, i, report, +1);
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
