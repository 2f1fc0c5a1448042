// The broad phase's box query: walks the shorter end of one axis's end-point
// array and marks every proxy whose box overlaps the query box on all three
// axes, widening the caller's index range over every proxy it touched.
#include "base/record.h"
#include "kiln/guest_memory.h"
#include "physics/queries_modules/broadphase_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;

namespace {

struct BqWalk {
  uint8_t* base;
  PSBroadphase* bp;
  uint32_t marks, minPos[3], maxPos[3], lowest, highest;

  PSBroadphaseProxy* Proxy(uint32_t i) {
    return Rec<PSBroadphaseProxy>(base, bp->proxies + i * uint32_t(sizeof(PSBroadphaseProxy)));
  }
  // The proxy's stored end-point indices overlap the query positions on v and w.
  bool Others(uint32_t proxy, uint32_t v, uint32_t w) {
    PSBroadphaseProxy* p = Proxy(proxy);
    for (uint32_t k : {v, w}) {
      if (!(p->minIdx[k] <= maxPos[k] && p->maxIdx[k] >= minPos[k])) return false;
    }
    return true;
  }
  void Fold(uint32_t x) {
    if (x < lowest) lowest = x;
    if (x > highest) highest = x;
  }
  void Toggle(uint32_t x) {
    uint8_t& m = base[marks + x];
    m = (m & 0x3F) == 0 ? 1 : 0;
    Fold(x);
  }
  void Set(uint32_t x) {
    base[marks + x] = 1;
    Fold(x);
  }
};

// The axis with the greatest (top) or smallest (bottom) position; ties go to
// axis 1, then 2, then 0.
uint32_t BqChooseAxis(const uint32_t pos[3], bool greatest) {
  uint32_t best = 1;
  for (uint32_t k : {2u, 0u}) {
    if (greatest ? pos[k] > pos[best] : pos[k] < pos[best]) best = k;
  }
  return best;
}

}  // namespace

// (bp, marks, minPos, maxPos, qmin, qmax, &lowest, &highest)
KILN_GUEST_FUNCTION(vel_PSBroadphase_QueryBox, 0x821E3838) {
  BqWalk q{base, Rec<PSBroadphase>(base, ctx.r3.u32), ctx.r4.u32, {}, {}, 0, 0};
  uint32_t qmin[3], qmax[3];
  for (uint32_t k = 0; k < 3; ++k) {
    q.minPos[k] = kiln::memory::Load<uint32_t>(base, ctx.r5.u32 + 4 * k);
    q.maxPos[k] = kiln::memory::Load<uint32_t>(base, ctx.r6.u32 + 4 * k);
    qmin[k] = kiln::memory::Load<uint32_t>(base, ctx.r7.u32 + 4 * k);
    qmax[k] = kiln::memory::Load<uint32_t>(base, ctx.r8.u32 + 4 * k);
  }
  const uint32_t lowAt = ctx.r9.u32, highAt = ctx.r10.u32;
  q.lowest = kiln::memory::Load<uint32_t>(base, lowAt);
  q.highest = kiln::memory::Load<uint32_t>(base, highAt);

  const uint32_t t = BqChooseAxis(q.minPos, true), u = BqChooseAxis(q.maxPos, false);
  const uint32_t n = q.bp->count;
  if (2 * n - q.minPos[t] < q.maxPos[u]) {
    const uint32_t v = (1u << t) & 3u, w = (1u << v) & 3u;
    auto* ep = Rec<PSBroadphaseEndpoint>(base, q.bp->axes[t]);
    uint32_t i = 2 * n;
    if (ep[i].proxy == 0) return;
    for (; ep[i].value > qmax[t]; --i) {
      if (q.Others(ep[i].proxy, v, w)) q.Toggle(ep[i].proxy);
      if (ep[i - 1].proxy == 0) {
        kiln::memory::Store<uint32_t>(base, lowAt, q.lowest);
        kiln::memory::Store<uint32_t>(base, highAt, q.highest);
        return;
      }
    }
    for (; !(ep[i].value < qmin[t]) && ep[i].proxy != 0; --i) {
      if (q.Others(ep[i].proxy, v, w)) q.Set(ep[i].proxy);
    }
  } else {
    const uint32_t v = (1u << u) & 3u, w = (1u << v) & 3u;
    auto* ep = Rec<PSBroadphaseEndpoint>(base, q.bp->axes[u]);
    uint32_t i = 1;
    if (ep[i].proxy == 0) return;
    for (; ep[i].value < qmin[u]; ++i) {
      if (q.Others(ep[i].proxy, v, w)) q.Toggle(ep[i].proxy);
      if (ep[i + 1].proxy == 0) {
        kiln::memory::Store<uint32_t>(base, lowAt, q.lowest);
        kiln::memory::Store<uint32_t>(base, highAt, q.highest);
        return;
      }
    }
    for (; !(ep[i].value > qmax[u]) && ep[i].proxy != 0; ++i) {
      if (q.Others(ep[i].proxy, v, w)) q.Set(ep[i].proxy);
    }
  }
  kiln::memory::Store<uint32_t>(base, lowAt, q.lowest);
  kiln::memory::Store<uint32_t>(base, highAt, q.highest);
}
KILN_GUEST_ALIAS(vel_PSBroadphase_GatherCandidates, vel_PSBroadphase_QueryBox);
