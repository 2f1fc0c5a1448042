// Objects shown and hidden, and their bodies woken and put to sleep, by
// their distance to a watcher: one list, a remaining-distance budget per
// object, and a distance test when the budget runs out.
#include <algorithm>
#include <cmath>

#include "3d_objects/records.h"
#include "base/record.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "xdk/crt_math.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace k = vel::math::k;

constexpr uint32_t kAaSetLiveShownAddr = 0x820F0EA8u;   // (object, live, shown)
constexpr uint32_t kAaDispatchEventAddr = 0x820DAE70u;  // (instance, event, record)
constexpr uint32_t kAaCurrentInstanceAddr = 0x820DDBB0u;
constexpr uint32_t kAaResolveAddr = 0x820F3130u;        // (handle, query, flags, type, 0)
constexpr uint32_t kAaMargin = 0x82067B6Cu;             // K+220, the hysteresis
constexpr uint32_t kAaOwnObject = 0x80000001u, kAaLastResult = 0x80000006u, kAaNone = 0xFFFFFFFFu;
constexpr uint32_t kAaAnyType = 264, kAaCamera = 261, kAaCameraFov = 284;
constexpr uint32_t kAaHideDistance = 216, kAaSleepDistance = 220, kAaPhysicsFlags = 776;
constexpr uint32_t kAaShown = 0x80, kAaLive = 0x1, kAaWallCrawl = 0x08000000u, kAaAsleep = 0x10000000u;
constexpr uint32_t kAaShowEvent = 86, kAaWallCrawlEvent = 138;

KILN_IMAGE_UNKNOWN("3d objects: auto-activation hysteresis margin", kAaMargin, 4);

struct AaEntry {
  vel::be<uint32_t> object;
  vel::be<float> remaining;
};
static_assert(sizeof(AaEntry) == 8);

AaEntry* AaEntries(uint8_t* base, uint32_t list) {
  return Rec<AaEntry>(base, Rec<GOAutoDeactivation>(base, list)->entries.data);
}

float AaDistance(uint8_t* base, uint32_t object, const vel::be<float> (&p)[3]) {
  const auto& w = Rec<GOGameObj>(base, object)->world[3];
  const float dx = w[0] - p[0], dy = w[1] - p[1], dz = w[2] - p[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void AaEvent(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t event, uint32_t record) {
  const uint32_t instance = Rec<GOGameObj>(base, object)->logicInstance;
  if (instance != 0) vel::guest::CallAt<uint32_t>(kAaDispatchEventAddr, ctx, base, instance, event, record);
}

}  // namespace

// (list, object): the object's entry gets remaining distance 0.0, appended
// when it has none. A full list that may not grow (grow step 0) refuses the
// append with a log line and writes nothing.
KILN_GUEST_FUNCTION(vel_GOAutoDeactivation_Touch, 0) {
  const uint32_t list = ctx.r3.u32, object = ctx.r4.u32;
  auto* l = Rec<GOAutoDeactivation>(base, list);
  const float zero = k::F(base, k::kZeroA);
  const uint32_t count = l->entries.count;
  for (uint32_t i = 0; i < count; ++i) {
    if (AaEntries(base, list)[i].object == object) {
      AaEntries(base, list)[i].remaining = zero;
      return;
    }
  }
  if (count == l->entries.capacity) {
    if (l->entries.growStep == 0u) {
      KILN_LOG_ERROR(vel, "[3d objects] auto-activation list full ({} entries, no grow step): {:08X} not added",
                     count, object);
      return;
    }
    vel::guest::Call(&vel_BUArray_SetCapacity8, ctx, base, list + 16, count + uint32_t(l->entries.growStep));
    l = Rec<GOAutoDeactivation>(base, list);
    if (l->entries.capacity <= count) return;  // the array could not grow
  }
  AaEntries(base, list)[count] = {object, zero};
  l->entries.count = count + 1;
}

// (list, object, f1 distance factor): shows or hides the object around its
// hide distance and sleeps or wakes its body around its sleep distance, each
// with the margin as hysteresis.
KILN_GUEST_FUNCTION(vel_GOAutoDeactivation_CheckObject, 0) {
  const uint32_t list = ctx.r3.u32, object = ctx.r4.u32;
  const float factor = static_cast<float>(ctx.f1);
  const auto* l = Rec<GOAutoDeactivation>(base, list);
  const float t = l->started ? factor * AaDistance(base, object, l->position) : k::F(base, k::kMinusOneA);
  const float margin = k::F(base, kAaMargin);
  const float hide = kiln::memory::Load<float>(base, object + kAaHideDistance);
  const uint32_t flags = Rec<GOGameObj>(base, object)->flags;
  vel::guest::StackFrame frame(ctx, base, 16);
  if (margin + hide < t && (flags & kAaShown)) {
    vel::guest::CallAt<void>(kAaSetLiveShownAddr, ctx, base, object, 1u, 0u);
    Store32(base, frame.local(0), 0);
    AaEvent(ctx, base, object, kAaShowEvent, frame.local(0));
    if (flags & kAaWallCrawl) vel::guest::CallByName("vel_PSWallCrawl_UnregisterObject", ctx, base, object);
  } else if (t <= hide && !(flags & kAaShown)) {
    vel::guest::CallAt<void>(kAaSetLiveShownAddr, ctx, base, object, 1u, 1u);
    Store32(base, frame.local(0), 0x01000000u);  // the byte 1
    AaEvent(ctx, base, object, kAaShowEvent, frame.local(0));
    if (flags & kAaWallCrawl) {
      Store32(base, frame.local(4), 0x00010001u);
      Store32(base, frame.local(8), 0xFFFFFFFFu);
      AaEvent(ctx, base, object, kAaWallCrawlEvent, frame.local(4));
      vel::guest::CallByName("vel_PSWallCrawl_RegisterObject", ctx, base, object, frame.local(4));
    }
  }
  const uint32_t physics = Rec<GOGameObj>(base, object)->physics;
  if (physics == 0) return;
  const float sleep = kiln::memory::Load<float>(base, object + kAaSleepDistance);
  if (margin + sleep < t) vel::guest::CallByName("vel_PSObject_AddFlags", ctx, base, physics + kAaPhysicsFlags, kAaAsleep);
  if (t <= sleep) vel::guest::CallByName("vel_PSObject_RemoveFlags", ctx, base, physics + kAaPhysicsFlags, kAaAsleep);
}

// (list): the per-frame pass.
KILN_GUEST_FUNCTION(vel_GOAutoDeactivation_Update, 0x820E6CE0) {
  const uint32_t list = ctx.r3.u32;
  auto* l = Rec<GOAutoDeactivation>(base, list);
  if (!l->started) {
    l->started = 1;
    return;
  }
  const uint32_t handle = l->watcher;
  uint32_t watcher = 0;
  if (handle == kAaOwnObject) {
    const uint32_t instance = vel::guest::CallAt<uint32_t>(kAaCurrentInstanceAddr, ctx, base);
    if (instance == 0) return;
    watcher = Load32(base, instance + 4);
  } else if (handle == kAaLastResult || handle == kAaNone) {
    return;
  } else {
    watcher = vel::guest::CallAt<uint32_t>(kAaResolveAddr, ctx, base, handle, 0u, 0u, kAaAnyType, 0u);
  }
  if (watcher == 0) return;
  l = Rec<GOAutoDeactivation>(base, list);
  const float moved = AaDistance(base, watcher, l->position);
  for (int i = 0; i < 3; ++i) l->position[i] = Rec<GOGameObj>(base, watcher)->world[3][i];
  float factor = k::F(base, k::kOneA);
  if (Rec<GOGameObj>(base, watcher)->type == kAaCamera) {
    const float half = kiln::memory::Load<float>(base, watcher + kAaCameraFov) * k::F(base, k::kHalfA);
    factor = static_cast<float>(vel::guest::Call<double>(&xdk::tan, ctx, base, static_cast<double>(half)));
  }
  const float zero = k::F(base, k::kZeroA);
  const uint32_t count = l->entries.count;
  uint32_t j = 0;
  for (uint32_t i = 0; i < count; ++i) {
    AaEntry e = AaEntries(base, list)[i];
    const float remaining = e.remaining - moved;
    e.remaining = remaining;
    const uint32_t object = e.object;
    if (!(remaining > zero)) {
      if (object == 0) continue;
      if (Rec<GOGameObj>(base, object)->flags & kAaLive) {
        vel::guest::Call(&vel_GOAutoDeactivation_CheckObject, ctx, base, list, object, factor);
      }
    }
    AaEntries(base, list)[j] = e;
    ++j;
  }
  l = Rec<GOAutoDeactivation>(base, list);
  const uint32_t step = l->entries.growStep;
  if (step != 0) {
    const uint32_t minimum = l->entries.minCapacity;
    const uint32_t wanted = minimum + (std::max(j, minimum) - minimum + step - 1) / step * step;
    const uint32_t capacity = l->entries.capacity;
    if (capacity < wanted || (capacity > wanted && l->entries.allowShrink)) {
      vel::guest::Call(&vel_BUArray_SetCapacity8, ctx, base, list + 16, wanted);
    }
  }
  l = Rec<GOAutoDeactivation>(base, list);
  if (j <= l->entries.capacity) l->entries.count = j;
}
