// The manager's object lists: kill and the destruction of killed objects at
// the synchronisation point, activation requests, package deactivation, the
// per-type updates, copies and run-time splines, and the animated-object
// registry with its pose pass. Kills and requests come from any logic thread:
// the pending-kill array is changed under its lock, the request count by
// compare-and-swap; neither array is ever written past its 1024 entries.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "logic/package_scale.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kListCapacity = 1024;
constexpr uint32_t kListEngineScale = 0x824E56D0u;
constexpr uint32_t kSetEnabledAddr = 0x820F2108u;
constexpr uint32_t kSplineWorldCacheAddr = 0x820F7DC8u, kSplineNewAddr = 0x820F7A10u, kSplineInitAddr = 0x820F7A80u,
                   kSplineFromDescAddr = 0x820F7F00u;
constexpr uint32_t kObjSlotDestroy = 0, kObjSlotClone = 1, kObjSlotMayDestroy = 2, kObjSlotInactive = 5;
constexpr uint32_t kPkgFlags = 0xA0, kPkgFirstObject = 0x1B4, kPkgInWorld = 0x1, kPkgHoldsLogic = 0x4;
constexpr uint32_t kAnimatedSlots = 16;

GOGameObjMgr* ListMgr(uint8_t* base) { return Rec<GOGameObjMgr>(base, gobj::kManager); }
GOGameObj* ListObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }
uint32_t ListLock(size_t offset) { return gobj::kManager + static_cast<uint32_t>(offset); }

uint32_t PackageOf(uint8_t* base, uint32_t index) {
  return index < 4096 ? Load32(base, kPackageTableWord + 4 * index) : 0;
}
// A missing package counts as one whose objects are in the world.
uint32_t PackageFlags(uint8_t* base, uint32_t package) {
  return package != 0 ? Load32(base, package + kPkgFlags) : kPkgInWorld;
}

void ListAppendObject(uint8_t* base, uint32_t object) {
  GOObjectList& list = ListMgr(base)->lists[ListObj(base, object)->type - gobj::kPlain];
  uint32_t last = list.last;
  ListObj(base, object)->prev = last;
  ListObj(base, object)->next = 0;
  if (last != 0) ListObj(base, last)->next = object;
  else list.first = object;
  list.last = object;
  list.count = list.count + 1;
}

void ListPushToPackage(uint8_t* base, uint32_t package, uint32_t object) {
  ListObj(base, object)->next = Load32(base, package + kPkgFirstObject);
  Store32(base, package + kPkgFirstObject, object);
}

// The per-frame update of the world list of one type.
void ListUpdateType(PPCContext& ctx, uint8_t* base, uint32_t type, float frame) {
  PackageScale scales;
  for (uint32_t o = ListMgr(base)->worldLists[type - gobj::kPlain]; o != 0; o = ListObj(base, o)->worldNext) {
    uint32_t flags = ListObj(base, o)->flags;
    if (flags & (gobj::kNoUpdate | gobj::kHidden | gobj::kKilled)) continue;
    float dt = frame * static_cast<float>(ListObj(base, o)->timeScale);
    if ((flags & gobj::kNoPackageScale) == 0) dt = dt * scales.Of(base, o);
    if (flags & gobj::kUnscaled) dt = dt / kiln::memory::Load<float>(base, kListEngineScale);
    if (type == gobj::kSpline) CallAt(kSplineWorldCacheAddr, ctx, base, o);
    Call(&vel_GOGameObj_Update, ctx, base, o, dt);
  }
}

}  // namespace

uint32_t vel::logic::gobj::ScratchTake(PPCContext& ctx, uint8_t* base, uint32_t bytes, uint32_t& used_before) {
  auto* t = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
  uint32_t size = (bytes + 15u) & ~15u;
  used_before = t->scratchUsed;
  if (t->scratchCapacity < used_before || t->scratchCapacity - used_before < size) {
    KILN_LOG_ERROR(vel, "[gameobj] the thread's scratch stack has no room for {} bytes", size);
    vel::guest::FatalAssert(base, 0);
  }
  t->scratchUsed = used_before + size;
  return t->scratchBase + used_before;
}
void vel::logic::gobj::ScratchGive(PPCContext& ctx, uint8_t* base, uint32_t bytes, uint32_t used_before) {
  auto* t = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
  if (t->scratchUsed != used_before + ((bytes + 15u) & ~15u)) {
    KILN_LOG_ERROR(vel, "[gameobj] a scratch block given back is not the top block");
    vel::guest::FatalAssert(base, 0);
  }
  t->scratchUsed = used_before;
}

void vel::logic::gobj::UnlinkFromTypeList(uint8_t* base, uint32_t object) {
  GOGameObj* o = ListObj(base, object);
  GOObjectList& list = ListMgr(base)->lists[o->type - gobj::kPlain];
  uint32_t next = o->next, prev = o->prev;
  if (prev != 0) ListObj(base, prev)->next = next;
  else list.first = next;
  if (next != 0) ListObj(base, next)->prev = prev;
  else list.last = prev;
  list.count = list.count - 1;
  o = ListObj(base, object);
  o->next = 0;
  o->prev = 0;
}

KILN_GUEST_FUNCTION(vel_Object_Kill, 0x820F4C40) {
  uint32_t object = ctx.r3.u32;
  if ((ListObj(base, object)->flags & gobj::kEnabled) == 0) {
    ListObj(base, object)->flags = ListObj(base, object)->flags | gobj::kKilled;
    return;
  }
  const uint32_t lock = ListLock(offsetof(GOGameObjMgr, killLock));
  vel::base::Lock(ctx, base, lock);
  if ((ListObj(base, object)->flags & gobj::kKilled) == 0) {
    const uint32_t count_word = ListLock(offsetof(GOGameObjMgr, killCount));
    uint32_t count = vel::mem::AtomicLoad32(base, count_word);
    if (count >= kListCapacity) {
      KILN_LOG_ERROR(vel, "[gameobj] the pending-kill array is full; the kill of {:08X} is refused", object);
    } else {
      ListMgr(base)->kills[count] = object;
      vel::mem::AtomicAdd32(base, count_word, 1);
      ListObj(base, object)->flags = ListObj(base, object)->flags | gobj::kKilled;
    }
  }
  vel::base::Unlock(ctx, base, lock);
}

// () at the synchronisation point: the pending kills are taken under their
// lock (kills from other threads may arrive meanwhile) and destroyed, or
// queued again when their class refuses.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_DestroyKilledObjects, 0x820F4D00) {
  const uint32_t lock = ListLock(offsetof(GOGameObjMgr, killLock));
  vel::base::Lock(ctx, base, lock);
  uint32_t count = ListMgr(base)->killCount;
  uint32_t used = 0;
  uint32_t copy = gobj::ScratchTake(ctx, base, count * 4, used);
  std::memcpy(Rec<uint8_t>(base, copy), ListMgr(base)->kills, count * 4);
  vel::mem::AtomicStore32(base, ListLock(offsetof(GOGameObjMgr, killCount)), 0);
  vel::base::Unlock(ctx, base, lock);
  for (uint32_t i = 0; i < count; ++i) CallAt(gobj::kSetActiveBitsAddr, ctx, base, Load32(base, copy + 4 * i), 0u, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t o = Load32(base, copy + 4 * i);
    if ((CallVirtual<uint32_t>(ctx, base, o, kObjSlotMayDestroy) & 0xFF) == 0) {
      ListObj(base, o)->flags = ListObj(base, o)->flags & ~gobj::kKilled;
      Call(&vel_Object_Kill, ctx, base, o);
      continue;
    }
    if (uint32_t instance = ListObj(base, o)->logicInstance; instance != 0)
      Call(&vel_GLLogicInstance_DestroyLogicObject, ctx, base, instance);
    gobj::UnlinkFromTypeList(base, o);
    CallAt(kSetEnabledAddr, ctx, base, o, 0u);
    CallAt(gobj::kRemoveChildAddr, ctx, base, o, 1u);
    CallVirtual(ctx, base, o, kObjSlotDestroy, 1u);
  }
  gobj::ScratchGive(ctx, base, count * 4, used);
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_RequestActivation, 0x820F4F20) {
  uint32_t object = ctx.r3.u32, request = ctx.r4.u32;
  const uint32_t count_word = ListLock(offsetof(GOGameObjMgr, requestCount));
  uint32_t k = vel::mem::AtomicLoad32(base, count_word);
  do {
    if (k >= kListCapacity) {
      KILN_LOG_ERROR(vel, "[gameobj] the activation queue is full; the request for {:08X} is refused", object);
      return;
    }
  } while (!vel::mem::CompareExchange32(base, count_word, k, k + 1));
  GOActivationRequest& entry = ListMgr(base)->requests[k];
  entry.object = object;
  entry.request = request;
  const bool activate = (request & 1) != 0;
  uint32_t flags = ListObj(base, object)->flags;
  if (flags & (gobj::kActivateRequested | gobj::kDeactivateRequested)) {
    if ((activate && (flags & gobj::kActivateRequested)) || (!activate && (flags & gobj::kDeactivateRequested))) {
      entry.object = 0;
      return;
    }
    for (uint32_t i = 0; i < k; ++i) {
      if (ListMgr(base)->requests[i].object == object) {
        ListMgr(base)->requests[i].object = 0;
        break;
      }
    }
    flags &= ~(gobj::kActivateRequested | gobj::kDeactivateRequested);
  }
  ListObj(base, object)->flags = flags | (activate ? gobj::kActivateRequested : gobj::kDeactivateRequested);
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_DeactivatePackageObjects, 0x820F4AE8) {
  uint32_t package = ctx.r3.u32;
  uint32_t index = Load32(base, package + 0xB0);
  for (uint32_t n = 0; n < 7; ++n) {
    for (uint32_t o = ListMgr(base)->lists[n].first; o != 0;) {
      uint32_t next = ListObj(base, o)->next;
      if (ListObj(base, o)->package == index) {
        gobj::UnlinkFromTypeList(base, o);
        CallAt(kSetEnabledAddr, ctx, base, o, 0u);
        if ((ListObj(base, o)->flags & (gobj::kActive | gobj::kAwake)) == (gobj::kActive | gobj::kAwake))
          CallVirtual(ctx, base, o, kObjSlotInactive);
        CallAt(gobj::kDetachCuesAddr, ctx, base, o, 1u);
        ListPushToPackage(base, package, o);
      }
      o = next;
    }
  }
  const uint32_t lock = ListLock(offsetof(GOGameObjMgr, killLock));
  vel::base::Lock(ctx, base, lock);
  GOGameObjMgr* m = ListMgr(base);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m->killCount; ++i) {
    uint32_t o = m->kills[i];
    if (ListObj(base, o)->package != index) m->kills[kept++] = o;
  }
  vel::mem::AtomicStore32(base, ListLock(offsetof(GOGameObjMgr, killCount)), kept);
  vel::base::Unlock(ctx, base, lock);
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_UpdateLights, 0x820F5040) {
  ListUpdateType(ctx, base, gobj::kLight, static_cast<float>(ctx.f1));
}
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_UpdateCameras, 0x820F5140) {
  ListUpdateType(ctx, base, gobj::kCamera, static_cast<float>(ctx.f1));
}
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_UpdateZones, 0x820F5240) {
  ListUpdateType(ctx, base, gobj::kZone, static_cast<float>(ctx.f1));
}
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_UpdateSplines, 0x820F5340) {
  ListUpdateType(ctx, base, gobj::kSpline, static_cast<float>(ctx.f1));
}
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_UpdateGameObjects, 0x820F5450) {
  ListUpdateType(ctx, base, gobj::kPlain, static_cast<float>(ctx.f1));
}

// (source, data block or 0, package index, start logic, third clone argument) -> copy.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_CopyObject, 0x820F5550) {
  uint32_t source = ctx.r3.u32, block = ctx.r4.u32, index = ctx.r5.u32 & 0xFFFF, third = ctx.r7.u32;
  bool start = (ctx.r6.u32 & 0xFF) != 0;
  uint32_t copy = CallVirtual<uint32_t>(ctx, base, source, kObjSlotClone, block, third, index, 0u);
  if (copy == 0) {
    KILN_LOG_ERROR(vel, "[gameobj] no copy of {:08X} could be made", source);
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t package = PackageOf(base, index);
  uint32_t package_flags = PackageFlags(base, package);
  if (package_flags & kPkgInWorld) {
    ListAppendObject(base, copy);
    CallAt(kSetEnabledAddr, ctx, base, copy, 1u);
  } else {
    ListPushToPackage(base, package, copy);
  }
  uint32_t source_flags = ListObj(base, source)->flags;
  CallAt(gobj::kSetActiveBitsAddr, ctx, base, copy, source_flags & gobj::kActive, source_flags & gobj::kAwake);
  if (start) {
    Call(&vel_GOGameObj_StartLogic, ctx, base, copy);
    if ((package_flags & kPkgHoldsLogic) == 0) Call(&vel_GOGameObj_InitLogic, ctx, base, copy);
  }
  ctx.r3.u64 = copy;
}

// (creation record, package index) -> spline or 0.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_CreateSpline, 0x820F5680) {
  uint32_t desc = ctx.r3.u32, index = ctx.r4.u32;
  uint32_t spline = CallAt<uint32_t>(kSplineNewAddr, ctx, base);
  if (spline == 0) {
    KILN_LOG_ERROR(vel, "[gameobj] no spline record for a run-time spline");
    ctx.r3.u64 = 0;
    return;
  }
  CallAt(kSplineInitAddr, ctx, base, spline, 0xFFFFFFFFu);
  CallAt(kSplineFromDescAddr, ctx, base, spline, desc, index);
  uint32_t package = PackageOf(base, index & 0xFFFF);
  if (package != 0 && (PackageFlags(base, package) & kPkgHoldsLogic)) {
    ListPushToPackage(base, package, spline);
    Call(&vel_GOGameObj_StartLogic, ctx, base, spline);
  } else {
    ListAppendObject(base, spline);
    CallAt(kSetEnabledAddr, ctx, base, spline, 1u);
    Call(&vel_GOGameObj_StartLogic, ctx, base, spline);
    Call(&vel_GOGameObj_InitLogic, ctx, base, spline);
  }
  ctx.r3.u64 = spline;
}

KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_RemoveAnimatedObject, 0x820F5958) {
  uint32_t object = ctx.r3.u32;
  const uint32_t lock = ListLock(offsetof(GOGameObjMgr, animatedLock));
  vel::base::Lock(ctx, base, lock);
  GOGameObjMgr* m = ListMgr(base);
  uint32_t found = 0;
  for (uint32_t i = 0; i < kAnimatedSlots; ++i) {
    if (m->animated[i] != object) continue;
    for (uint32_t j = i; j + 1 < kAnimatedSlots; ++j) m->animated[j] = m->animated[j + 1];
    m->animated[kAnimatedSlots - 1] = 0;
    found = 1;
    break;
  }
  vel::base::Unlock(ctx, base, lock);
  ctx.r3.u64 = found;
}

// (f1 frame time): the poses of the registered animated objects, once per
// frame after the physics step.
KILN_GUEST_FUNCTION(vel_GOGameObjMgrBC_ApplyAnimatedPoses, 0x820F5A50) {
  const float frame = static_cast<float>(ctx.f1);
  for (uint32_t i = 0; i < kAnimatedSlots; ++i) {
    uint32_t o = ListMgr(base)->animated[i];
    if (o == 0) break;
    uint32_t instance_data = Load32(base, o + 0x150);
    uint32_t anim = instance_data != 0 ? Load32(base, instance_data + 0x48) : 0;
    if (anim == 0) continue;
    if ((ListObj(base, o)->flags & 0x20000087u) != 0x81u && Load32(base, anim + 0x5C) == 0) continue;
    bool changed = false;
    for (uint32_t e = Load32(base, anim + 0x58); e != 0; e = Load32(base, e + 0x30))
      changed |= (CallByName<uint32_t>("vel_ANNode_LatePass", ctx, base, e, anim, frame) & 0xFF) != 0;
    if (changed) CallByName("vel_ANAnimTree_ApplyPoseToSkeleton", ctx, base, anim, 0u);
  }
}

// The names the engine's main loop knows these passes by.
KILN_GUEST_ALIAS(vel_GOGameObjMgr_FlushDeferredRemovals, vel_GOGameObjMgrBC_DestroyKilledObjects);
KILN_GUEST_ALIAS(vel_GOGameObjMgr_PostPhysicsStep, vel_GOGameObjMgrBC_ApplyAnimatedPoses);
