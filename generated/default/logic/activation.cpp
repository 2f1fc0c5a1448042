// Activation, visibility and world membership of game objects: the active
// and awake bits with the running notifications (slots 5 and 6), the cue
// pauses of reason 0x4000, and entering and leaving the world.
#include "base/record.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kActRunning = gobj::kActive | gobj::kAwake;
constexpr uint32_t kActSlotStopped = 5, kActSlotStarted = 6;
constexpr uint32_t kActCuePauseReason = 0x4000;
constexpr uint32_t kActCueNext = 0x20;
constexpr uint32_t kActResetMarginAddr = 0x820F0E08u;
constexpr uint32_t kActPhysicsPart = 0x308;
constexpr uint32_t kActAddToUpdateListAddr = 0x820DD1A0u, kActRemoveFromUpdateListAddr = 0x820DD248u;

GOGameObj* ActObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }

// Adds (1) or removes (0) the pause reason of every cue attached to the object.
void ActPauseCues(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t add) {
  const float zero = vel::math::k::F(base, vel::math::k::kZeroA);
  for (uint32_t cue = ActObj(base, object)->firstCue; cue != 0; cue = Load32(base, cue + kActCueNext))
    CallByName("vel_ADCue_SetPaused", ctx, base, cue, add, 0u, kActCuePauseReason, zero);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_GOGameObj_SetActiveBits, 0x820F0EA8) {
  uint32_t object = ctx.r3.u32;
  bool a = (ctx.r4.u32 & 0xFF) != 0, b = (ctx.r5.u32 & 0xFF) != 0;
  uint32_t old = ActObj(base, object)->flags;
  ActObj(base, object)->flags = (old & ~kActRunning) | (a ? gobj::kActive : 0) | (b ? gobj::kAwake : 0);
  if ((old & kActRunning) == kActRunning) {
    if ((old & gobj::kEnabled) && !(a && b)) CallVirtual(ctx, base, object, kActSlotStopped);
  } else if (a && b && (ActObj(base, object)->flags & gobj::kEnabled)) {
    CallVirtual(ctx, base, object, kActSlotStarted);
  }
}

KILN_GUEST_FUNCTION(vel_Object_Activate, 0x820F0F98) {
  uint32_t object = ctx.r3.u32;
  uint32_t flags = ActObj(base, object)->flags;
  if ((flags & gobj::kAwake) == 0) {
    Call(&vel_GOGameObj_SetActiveBits, ctx, base, object, flags & gobj::kActive, 1u);
    CallAt(kActResetMarginAddr, ctx, base, object);
  }
  if ((ActObj(base, object)->flags & gobj::kActive) == 0) {
    Call(&vel_GOGameObj_SetActiveBits, ctx, base, object, 1u, 1u);
    ActPauseCues(ctx, base, object, 0);
  }
}

KILN_GUEST_FUNCTION(vel_Object_Deactivate, 0x820F1048) {
  uint32_t object = ctx.r3.u32;
  bool pause = (ctx.r4.u32 & 0xFF) != 0;
  if ((ActObj(base, object)->flags & gobj::kActive) == 0) return;
  Call(&vel_GOGameObj_SetActiveBits, ctx, base, object, 0u, 0u);
  if (pause) ActPauseCues(ctx, base, object, 1);
}

KILN_GUEST_FUNCTION(vel_Object_SetVisibility, 0x820F10E8) {
  uint32_t object = ctx.r3.u32;
  bool hide = (ctx.r4.u32 & 0xFF) != 0;
  bool hidden = (ActObj(base, object)->flags & gobj::kHidden) != 0;
  if (hide == hidden) return;
  ActPauseCues(ctx, base, object, hide ? 1 : 0);
  GOGameObj* o = ActObj(base, object);
  o->flags = hide ? (o->flags | gobj::kHidden) : (o->flags & ~gobj::kHidden);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_AddToWorld, 0x820F11E0) {
  uint32_t object = ctx.r3.u32;
  auto& head = Rec<GOGameObjMgr>(base, gobj::kManager)->worldLists[ActObj(base, object)->type - gobj::kPlain];
  uint32_t old = head;
  ActObj(base, object)->worldNext = old;
  if (old != 0) ActObj(base, old)->worldPrev = object;
  head = object;
  ActObj(base, object)->worldPrev = 0;
  if (uint32_t instance = ActObj(base, object)->logicInstance; instance != 0)
    CallAt(kActAddToUpdateListAddr, ctx, base, instance);
  if (uint32_t physics = ActObj(base, object)->physics; physics != 0)
    CallByName("vel_PSModule_AddToWorld", ctx, base, physics + kActPhysicsPart, 1u);
  if (uint32_t module = ActObj(base, object)->physicsModule; module != 0)
    CallByName("vel_PSModule_AddToWorld", ctx, base, module, 1u);
  CallAt(gobj::kAddChildAddr, ctx, base, object, 0u, 1u);
  ActObj(base, object)->flags = ActObj(base, object)->flags | gobj::kInWorld;
}

KILN_GUEST_FUNCTION(vel_GOGameObj_RemoveFromWorld, 0x820F1298) {
  uint32_t object = ctx.r3.u32;
  ActObj(base, object)->flags = ActObj(base, object)->flags & ~gobj::kInWorld;
  CallAt(gobj::kRemoveChildAddr, ctx, base, object, 0u);
  auto& head = Rec<GOGameObjMgr>(base, gobj::kManager)->worldLists[ActObj(base, object)->type - gobj::kPlain];
  uint32_t next = ActObj(base, object)->worldNext, prev = ActObj(base, object)->worldPrev;
  if (head == object) head = next;
  else if (prev != 0) ActObj(base, prev)->worldNext = next;
  if (next != 0) ActObj(base, next)->worldPrev = prev;
  ActObj(base, object)->worldNext = 0;
  ActObj(base, object)->worldPrev = 0;
  if (uint32_t instance = ActObj(base, object)->logicInstance; instance != 0) {
    uint32_t keep = (ActObj(base, object)->flags & kActRunning) == gobj::kActive ? 1 : 0;
    CallAt(kActRemoveFromUpdateListAddr, ctx, base, instance, keep);
  }
  if (uint32_t physics = ActObj(base, object)->physics; physics != 0)
    CallByName("vel_PSModule_RemoveFromWorld", ctx, base, physics + kActPhysicsPart);
  if (uint32_t module = ActObj(base, object)->physicsModule; module != 0)
    CallByName("vel_PSModule_RemoveFromWorld", ctx, base, module);
  CallAt(gobj::kClearDependenciesAddr, ctx, base, object, 1u);
}
