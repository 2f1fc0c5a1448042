// Auto-deactivation: the two distances of an object, its membership of the
// manager's deactivatable-objects list following them and the enabled flag,
// the re-test margin reset, and the view-distance measure over the render
// cameras. A missing list (its allocation failed) is passed over.
#include <cmath>

#include "base/record.h"
#include "logic/game_object.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallByName;
namespace mk = vel::math::k;
using namespace vel::logic;

namespace {

constexpr uint32_t kAdCameraSlots = 0x8249C1F0u, kAdCameraCount = 4, kAdCameraFov = 0x11C;
constexpr uint32_t kAdEntryCount = 0x14, kAdEntries = 0x24;

GOGameObj* AdObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }
uint32_t AdList(uint8_t* base) { return Rec<GOGameObjMgr>(base, gobj::kManager)->deactivatable; }
bool AdAnySet(uint8_t* base, uint32_t object) {
  const float off = mk::F(base, mk::kLargeValue);
  return AdObj(base, object)->autoDeactivate[0] < off || AdObj(base, object)->autoDeactivate[1] < off;
}
// The object's entry (first match), or 0.
uint32_t AdEntryOf(uint8_t* base, uint32_t object) {
  uint32_t list = AdList(base);
  if (list == 0) return 0;
  uint32_t entries = Load32(base, list + kAdEntries), count = Load32(base, list + kAdEntryCount);
  for (uint32_t i = 0; i < count; ++i)
    if (Load32(base, entries + 8 * i) == object) return entries + 8 * i;
  return 0;
}
void AdAdd(PPCContext& ctx, uint8_t* base, uint32_t object) {
  if (uint32_t list = AdList(base); list != 0) CallByName("vel_DeactivatableList_Add", ctx, base, list, object);
}
void AdEmpty(uint8_t* base, uint32_t object) {
  if (uint32_t entry = AdEntryOf(base, object); entry != 0) Store32(base, entry, 0);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GOGameObj_SetAutoDeactivationParams, 0x820F2028) {
  uint32_t object = ctx.r3.u32, record = ctx.r4.u32;
  const float zero = mk::F(base, mk::kZeroA), off = mk::F(base, mk::kLargeValue);
  for (uint32_t i = 0; i < 2; ++i) {
    float d = *Rec<vel::be<float>>(base, record + 4 * i);
    AdObj(base, object)->autoDeactivate[i] = d == zero ? off : d;
  }
  if ((AdObj(base, object)->flags & gobj::kEnabled) == 0) return;
  if (AdAnySet(base, object)) AdAdd(ctx, base, object);
  else AdEmpty(base, object);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_SetEnabled, 0x820F2108) {
  uint32_t object = ctx.r3.u32;
  bool enable = (ctx.r4.u32 & 0xFF) != 0;
  GOGameObj* o = AdObj(base, object);
  o->flags = enable ? (o->flags | gobj::kEnabled) : (o->flags & ~gobj::kEnabled);
  if (!AdAnySet(base, object)) return;
  if (enable) AdAdd(ctx, base, object);
  else AdEmpty(base, object);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_ResetAutoDeactivationMargin, 0x820F0E08) {
  uint32_t object = ctx.r3.u32;
  if (!AdAnySet(base, object) || (AdObj(base, object)->flags & gobj::kEnabled) == 0) return;
  if (uint32_t entry = AdEntryOf(base, object); entry != 0)
    *Rec<vel::be<float>>(base, entry + 4) = mk::F(base, mk::kZeroA);
}

// (object, result address): the smallest tangent-scaled camera distance,
// written only when some camera gives less than the off value.
KILN_GUEST_FUNCTION(vel_GOGameObj_GetViewDistance, 0x820F1D08) {
  uint32_t object = ctx.r3.u32, out = ctx.r4.u32;
  float best = mk::F(base, mk::kLargeValue);
  const float half = mk::F(base, mk::kHalfA);
  for (uint32_t i = 0; i < kAdCameraCount; ++i) {
    uint32_t camera = Load32(base, kAdCameraSlots + 4 * i);
    if (camera == 0) break;
    float d2 = 0.0f;
    for (uint32_t c = 0; c < 3; ++c) {
      float d = *Rec<vel::be<float>>(base, camera + 0x50 + 4 * c) - AdObj(base, object)->world[3][c];
      d2 += d * d;
    }
    float fov = *Rec<vel::be<float>>(base, camera + kAdCameraFov);
    float t = static_cast<float>(Call<double>(&xdk::tan, ctx, base, static_cast<double>(fov * half)));
    float m = t * t * d2;
    if (m < best) {
      best = m;
      *Rec<vel::be<float>>(base, out) = std::sqrt(m);
    }
  }
}
