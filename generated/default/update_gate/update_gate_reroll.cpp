// Re-roll of an object's update-frequency gate: both interval values for a
// new distance, each jittered by one random factor so that objects at the
// same distance do not all update in the same frame.
#include "update_gate/update_gate.h"

#include "base/record.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

KILN_IMAGE_UNKNOWN("update gate jitter step", vel::update_gate::kJitterStep, 4);

namespace {
// The value of one parameter set at distance t: constant outside [d0, d2],
// linear between the distances; a segment that ends at the zero constant
// yields the zero constant.
float SetValue(const UpdateGateSet& s, float t, float k0) {
  float d0 = s.points[0].distance, d1 = s.points[1].distance, d2 = s.points[2].distance;
  float v0 = s.points[0].value, v1 = s.points[1].value, v2 = s.points[2].value;
  if (!(t > d0)) return v0;
  if (!(t < d2)) return v2;
  if (t < d1) {
    if (d1 == k0) return k0;
    return v0 + (t - d0) / (d1 - d0) * (v1 - v0);
  }
  if (d2 == k0) return k0;
  return v1 + (t - d1) / (d2 - d1) * (v2 - v1);
}
}  // namespace

KILN_GUEST_FUNCTION(vel_UpdateGate_Reroll, 0x82227700) {
  uint32_t address = ctx.r3.u32;
  float t = static_cast<float>(ctx.f1);
  auto* gate = vel::base::Rec<UpdateGate>(base, address);
  float k0 = vel::math::k::F(base, vel::math::k::kZeroA);
  float k1 = vel::math::k::F(base, vel::math::k::kOneA);
  float jitter = kiln::memory::Load<float>(base, vel::update_gate::kJitterStep);
  gate->firstInterval = SetValue(gate->first, t, k0);
  gate->secondInterval = SetValue(gate->second, t, k0);
  int32_t r = static_cast<int32_t>(vel::guest::Call<uint32_t>(&xdk::rand, ctx, base));
  int32_t x = (r - (r / 200) * 200) - 100;
  float factor = k1 + static_cast<float>(x) * jitter;
  gate->firstInterval = static_cast<float>(gate->firstInterval) * factor;
  gate->secondInterval = static_cast<float>(gate->secondInterval) * factor;
  gate->distance = t;
}
