// The update-frequency gate's parameter copy and repair, its reset, the
// per-frame tick and the view inputs of animated objects and emitters.
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "update_gate/update_gate.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::update_gate;
namespace mk = vel::math::k;

KILN_IMAGE_UNKNOWN("update gate approach factor for an early re-roll", kNearFactor, 4);

namespace {

constexpr uint32_t kGateParamBytes = 72;
constexpr uint32_t kEmitterGate = 0x19C;

UpdateGate* Gate(uint8_t* base, uint32_t g) { return Rec<UpdateGate>(base, g); }

void RepairSet(uint8_t* base, UpdateGateSet& set) {
  float z = mk::F(base, mk::kZeroA), half = mk::F(base, mk::kHalfA);
  if (!(static_cast<float>(set.rangeLimit) > z)) {
    std::memcpy(&set.rangeLimit, Rec<uint8_t>(base, mk::kLargeValue), 4);  // bit for bit
  }
  auto& p = set.points;
  if (!(static_cast<float>(p[1].distance) > static_cast<float>(p[0].distance))) {
    p[1].distance = (static_cast<float>(p[0].distance) + static_cast<float>(p[2].distance)) * half;
    p[1].value = (static_cast<float>(p[0].value) + static_cast<float>(p[2].value)) * half;
  }
}

void ResetGate(PPCContext& ctx, uint8_t* base, uint32_t g, bool recompute, float d) {
  UpdateGate* gate = Gate(base, g);
  uint32_t flags0 = gate->flags;
  float z = mk::F(base, mk::kZeroA);
  gate->flags = flags0 & ~kGateNoEarlyReroll;
  gate->accumulated = z;
  if (recompute) {
    float sum = static_cast<float>(gate->second.points[2].value);
    sum = sum + static_cast<float>(gate->second.points[1].value);
    sum = sum + static_cast<float>(gate->second.points[0].value);
    sum = sum + static_cast<float>(gate->first.points[2].value);
    sum = sum + static_cast<float>(gate->first.points[1].value);
    sum = sum + static_cast<float>(gate->first.points[0].value);
    uint32_t flags = gate->flags;
    gate->flags = sum != z ? (flags | kGateActive) : (flags & ~kGateActive);
  } else if (!(flags0 & kGateActive)) {
    return;
  }
  vel::guest::Call(&vel_UpdateGate_Reroll, ctx, base, g, d);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_UpdateGate_CopyParams, 0x820AEB10) {
  std::memcpy(Rec<uint8_t>(base, ctx.r3.u32), Rec<uint8_t>(base, ctx.r4.u32), kGateParamBytes);
  // r3 stays the destination gate.
}

KILN_GUEST_FUNCTION(vel_UpdateGate_ValidateParams, 0x820AEBA8) {
  UpdateGate* gate = Gate(base, ctx.r3.u32);
  RepairSet(base, gate->first);
  RepairSet(base, gate->second);
}

KILN_GUEST_FUNCTION(vel_UpdateGate_Reset, 0x820AEC50) {
  ResetGate(ctx, base, ctx.r3.u32, (ctx.r5.u32 & 0xFF) != 0, static_cast<float>(ctx.f1));
}

// (gate, f1 frame time, f2 interval scale, f3 distance, r7 visible) -> 16
// update now, 32 skip this frame, 64 beyond the maximum distance.
KILN_GUEST_FUNCTION(vel_UpdateGate_Tick, 0x820DC400) {
  uint32_t g = ctx.r3.u32;
  bool visible = (ctx.r7.u32 & 0xFF) != 0;
  float t = static_cast<float>(ctx.f1), s = static_cast<float>(ctx.f2), d = static_cast<float>(ctx.f3);
  UpdateGate* gate = Gate(base, g);
  const UpdateGateSet& set = visible ? gate->first : gate->second;
  if (d > static_cast<float>(set.rangeLimit)) {
    ctx.r3.u64 = kTickOutOfRange;
    return;
  }
  float interval = visible ? static_cast<float>(gate->firstInterval) : static_cast<float>(gate->secondInterval);
  if (!(gate->flags & kGateActive)) {
    gate->accumulated = static_cast<float>(gate->accumulated) + t;
    ctx.r3.u64 = kTickUpdate;
    return;
  }
  float acc = gate->accumulated;
  if (!(gate->flags & kGateNoEarlyReroll) &&
      d < static_cast<float>(gate->distance) * kiln::memory::Load<float>(base, kNearFactor)) {
    ResetGate(ctx, base, g, false, d);
    gate = Gate(base, g);
  }
  gate->accumulated = acc + t;
  uint32_t flags = gate->flags;
  uint32_t result;
  if (!(flags & kGateRan)) {
    gate->flags = flags | kGateRan;
    result = kTickUpdate;
  } else if (static_cast<float>(gate->accumulated) >= static_cast<float>(gate->maxWait)) {
    result = kTickUpdate;
  } else {
    result = static_cast<float>(gate->accumulated) < s * interval ? kTickSkip : kTickUpdate;
  }
  ctx.r3.u64 = result;
}

// (type part, use, visible out, distance out, mask) -> 1 when the owner's
// render record puts it nearer than the large value.
KILN_GUEST_FUNCTION(vel_UpdateGate_GetViewParams, 0x820DC518) {
  uint32_t part = ctx.r3.u32, vis_out = ctx.r5.u32, dist_out = ctx.r6.u32, mask = ctx.r7.u32;
  float maxd = mk::F(base, mk::kLargeValue);
  if ((ctx.r4.u32 & 0xFF) == 0) {
    kiln::memory::Store<uint8_t>(base, vis_out, 0);
    kiln::memory::Store<float>(base, dist_out, maxd);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t record = vel::base::Load32(base, part + 0xC);
  bool visible = record != 0 && (mask & vel::base::Load32(base, record + 8)) != 0;
  kiln::memory::Store<uint8_t>(base, vis_out, visible ? 1 : 0);
  float distance = record != 0 ? kiln::memory::Load<float>(base, record + 0x10) : maxd;
  kiln::memory::Store<float>(base, dist_out, distance);
  ctx.r3.u64 = distance < maxd ? 1 : 0;
}

// (emitter, 72-byte block): copied into the emitter's gate, repaired, reset
// with recompute at the gate's last distance.
KILN_GUEST_FUNCTION(vel_Emitter_SetUpdateGateParams, 0x820BA988) {
  uint32_t gate = ctx.r3.u32 + kEmitterGate, block = ctx.r4.u32;
  vel::guest::Call(&vel_UpdateGate_CopyParams, ctx, base, gate, block);
  vel::guest::Call(&vel_UpdateGate_ValidateParams, ctx, base, gate);
  float d = Gate(base, gate)->distance;
  vel::guest::Call(&vel_UpdateGate_Reset, ctx, base, gate, d, 1u);
}
