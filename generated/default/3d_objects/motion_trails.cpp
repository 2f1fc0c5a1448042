// A 3D object's motion trails: its slot in the trail manager's table, trails
// created from descriptions or shared with a source's slot, copies, and the
// follow-animation switch.
#include <algorithm>
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kTrailManager = 0x824D77F0u;
constexpr uint32_t kTrailTable = 0x824D7804u;      // 2048 x {array, count, -, owner}
constexpr uint32_t kTrailHighWater = 0x824DF804u;  // one past the highest slot taken
constexpr uint32_t kTrailSlotCount = 2048, kTrailRecordBytes = 432, kTrailFlags = 200;
constexpr uint32_t kTrailDescriptionBytes = 84, kTrailMaxDescriptions = 39;
constexpr uint32_t kTrailFollows = 0x2;

uint32_t TrailEntry(uint32_t slot) { return kTrailTable + 16 * slot; }

// The manager's default description: words 0 = 0, 4 and 8 = -1, the rest 0.
void DefaultDescriptions(uint8_t* base, uint32_t array) {
  std::memset(Rec<uint8_t>(base, array), 0, kTrailDescriptionBytes * kTrailMaxDescriptions);
  for (uint32_t i = 0; i < kTrailMaxDescriptions; ++i) {
    Store32(base, array + kTrailDescriptionBytes * i + 4, 0xFFFFFFFFu);
    Store32(base, array + kTrailDescriptionBytes * i + 8, 0xFFFFFFFFu);
  }
}

}  // namespace

// (object, trail count, descriptions, source object or 0).
KILN_GUEST_FUNCTION(vel_3dObj_RegisterMotionTrails, 0) {
  const uint32_t object = ctx.r3.u32, count = ctx.r4.u32, descriptions = ctx.r5.u32, source = ctx.r6.u32;
  uint32_t k = 0;
  while (k < kTrailSlotCount && Load32(base, TrailEntry(k) + 12) != 0) ++k;
  if (k == kTrailSlotCount) {
    Rec<Obj3d>(base, object)->motionTrailSlot = -1;
    return;
  }
  Store32(base, TrailEntry(k) + 12, object);
  if (Load32(base, kTrailHighWater) < k + 1) Store32(base, kTrailHighWater, k + 1);
  Rec<Obj3d>(base, object)->motionTrailSlot = static_cast<int32_t>(k);
  const Obj3d* o = Rec<Obj3d>(base, object);
  if ((o->flags & vel::objects3d::kSharedInstance) || source != 0) {
    const uint32_t from = source != 0 ? source : uint32_t(o->sourceObject);
    const uint32_t from_slot = static_cast<uint32_t>(int32_t(Rec<Obj3d>(base, from)->motionTrailSlot));
    vel::guest::CallByName("vel_GRMotionTrailMgrBC_ShareTrails", ctx, base, kTrailManager, k, from_slot);
  } else {
    vel::guest::CallByName("vel_GRMotionTrailMgrBC_CreateTrails", ctx, base, kTrailManager, k, count, descriptions);
  }
}

// (source, target, share flag): the source's trail descriptions (at most 39,
// and as many trails registered) for the target.
KILN_GUEST_FUNCTION(vel_3dObj_CopyMotionTrails, 0) {
  const uint32_t source = ctx.r3.u32, target = ctx.r4.u32;
  const bool share = (ctx.r5.u32 & 0xFF) != 0;
  if (target == 0) return;
  const int32_t slot = Rec<Obj3d>(base, source)->motionTrailSlot;
  if (slot == -1) return;
  vel::guest::StackFrame frame(ctx, base, kTrailDescriptionBytes * kTrailMaxDescriptions);
  const uint32_t array = frame.local(0);
  DefaultDescriptions(base, array);
  uint32_t n = 0;
  if (static_cast<uint32_t>(slot) < kTrailSlotCount && Load32(base, TrailEntry(uint32_t(slot))) != 0) {
    const uint32_t trails = Load32(base, TrailEntry(uint32_t(slot)));
    n = std::min(Load32(base, TrailEntry(uint32_t(slot)) + 4), kTrailMaxDescriptions);
    for (uint32_t i = 0; i < n; ++i) {
      std::memcpy(Rec<uint8_t>(base, array + kTrailDescriptionBytes * i),
                  Rec<uint8_t>(base, trails + kTrailRecordBytes * i + kTrailFlags), kTrailDescriptionBytes);
    }
  }
  vel::guest::Call(&vel_3dObj_RegisterMotionTrails, ctx, base, target, n, array, share ? source : 0u);
}

// (object, enable byte, trail index or -1 for all).
KILN_GUEST_FUNCTION(vel_3dObj_MotionTrailSetFollowAnimation, 0) {
  const uint32_t object = ctx.r3.u32;
  const bool enable = (ctx.r4.u32 & 0xFF) != 0;
  const int32_t index = ctx.r5.s32;
  const uint32_t slot = static_cast<uint32_t>(int32_t(Rec<Obj3d>(base, object)->motionTrailSlot));
  if (slot >= kTrailSlotCount) return;
  const uint32_t trails = Load32(base, TrailEntry(slot)), count = Load32(base, TrailEntry(slot) + 4);
  auto apply = [&](uint32_t i) {
    const uint32_t at = trails + kTrailRecordBytes * i + kTrailFlags;
    Store32(base, at, enable ? (Load32(base, at) | kTrailFollows) : (Load32(base, at) & ~kTrailFollows));
  };
  if (index == -1) {
    for (uint32_t i = 0; i < count; ++i) apply(i);
  } else if (index >= 0 && static_cast<uint32_t>(index) < count) {
    apply(static_cast<uint32_t>(index));
  }
}
