// Package activation: the activation step of every tick, the post-mount step
// (objects' logic, held timers, pending parent links), linking the
// package's objects into the world and taking them out again, the package
// state mask, the asset-loaded step and the entity word query.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "engine/engine.h"
#include "files/packages/packages.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "logic/messages.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;

namespace vel::packages {
namespace {

constexpr uint32_t kPkgObjectTypes = 7;
constexpr uint32_t kPkgFirstType = vel::logic::gobj::kPlain;  // list n holds type 257 + n
constexpr uint32_t kPkgNoBone = 0xFFFFFFFFu;
constexpr uint32_t kPkgBoneLimit = 255;
constexpr uint32_t kPkgWindowFlags = 52, kPkgWindow2d = 76, kPkgWindowActive = 0x400;

uint32_t PkgIndex(uint8_t* base, uint32_t p) {
  return static_cast<uint32_t>(static_cast<int32_t>(Rec<PKPackage>(base, p)->index));
}

GOObjectList& PkgList(uint8_t* base, uint32_t n) { return Rec<GOGameObjMgr>(base, vel::logic::gobj::kManager)->lists[n]; }

// Moves the held delayed messages of the package to the engine's delayed
// list, their due frames shifted by the frames they were held.
void PkgResumeHeldMessages(PPCContext& ctx, uint8_t* base, uint32_t p) {
  uint32_t now = Load32(base, kFrameCounter);
  for (uint32_t m = Rec<PKPackage>(base, p)->heldTimers; m != 0;) {
    auto* msg = Rec<GLLogicDelayedMessage>(base, m);
    uint32_t next = msg->m.next;
    msg->dueFrame = msg->dueFrame + now - msg->postedFrame;
    msg->m.next = 0;
    msg->m.prev = 0;
    vel::base::Lock(ctx, base, kDelayedListLock);
    uint32_t tail = Load32(base, kDelayedList + 4);
    msg->m.prev = tail;
    Store32(base, tail != 0 ? tail + offsetof(GLLogicMessage, next) : kDelayedList, m);
    Store32(base, kDelayedList + 4, m);
    Store32(base, kDelayedList + 8, Load32(base, kDelayedList + 8) + 1);
    vel::base::Unlock(ctx, base, kDelayedListLock);
    m = next;
  }
}

void PkgSetWindowsActive(PPCContext& ctx, uint8_t* base, uint32_t p, bool active) {
  uint32_t windows = Rec<PKPackage>(base, p)->hudWindows, n = Rec<PKPackage>(base, p)->hudWindowSlots;
  for (uint32_t i = 0; i < n && windows != 0; ++i) {
    uint32_t w = Load32(base, windows + 4 * i);
    if (w == 0) continue;
    uint32_t flags = Load32(base, w + kPkgWindowFlags);
    CallByName(kWindowSetFlagsName, ctx, base, w, active ? flags | kPkgWindowActive : flags & ~kPkgWindowActive);
  }
}

}  // namespace
}  // namespace vel::packages

// (package): the post-mount step, once: objects' logic, held timers, parent links.
KILN_GUEST_FUNCTION(vel_PKPackage_Prepare, 0x821AC7F8) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  for (uint32_t o = Rec<PKPackage>(base, p)->objects; o != 0; o = Rec<GOGameObj>(base, o)->next) {
    CallAt(vel::logic::kStartLogicAddr, ctx, base, o);
  }
  PkgResumeHeldMessages(ctx, base, p);
  Call(&vel_PKPackage_AttachPendingChildren, ctx, base, p);
  OrFlags(base, p, flag::kLinked);
}

// (package): attaches the package's objects to their parents (and bones) as
// its pending-link table says, then frees the table.
KILN_GUEST_FUNCTION(vel_PKPackage_AttachPendingChildren, 0x821AF7A0) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  uint32_t links = Rec<PKPackage>(base, p)->linkTable, n = Rec<PKPackage>(base, p)->linkCount;
  if (links == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t child = Load32(base, links + 12 * i), parent_crc = Load32(base, links + 12 * i + 4),
             bone_crc = Load32(base, links + 12 * i + 8);
    uint32_t parent = CallAt<uint32_t>(kExtFindHandleFromCrc, ctx, base, kAnyType, parent_crc, 1u);
    if (parent == kNoHandle) continue;
    uint32_t object = ResolveObjectHandle(ctx, base, parent);
    uint32_t bone = kPkgBoneLimit;
    if (object != 0 && Rec<GOGameObj>(base, object)->type == vel::logic::gobj::k3dObject && bone_crc != kPkgNoBone) {
      uint32_t skeleton = Load32(base, object + kSkeletonField);
      uint32_t table = skeleton != 0 ? Load32(base, skeleton + 0x2C) : 0u;
      if (table != 0) bone = CallByName<uint32_t>(kBoneCrcFindName, ctx, base, table, bone_crc);
    }
    if (bone < kPkgBoneLimit) {
      CallByName(k3dObjAddChildName, ctx, base, parent, 0u, child, 0u, bone);
    } else {
      CallByName(kGameObjAddChildName, ctx, base, parent, 0u, child, 0u);
    }
  }
  vel::memory::FreeUser(ctx, base, links);
  Rec<PKPackage>(base, p)->linkTable = 0;
  Rec<PKPackage>(base, p)->linkCount = 0;
}

// (package): links the objects of the package's own list into the world.
KILN_GUEST_FUNCTION(vel_PKPackage_LinkObjects, 0x821ACBD0) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  uint32_t paused = Rec<PKPackage>(base, p)->pausedMask;
  for (uint32_t x = Rec<PKPackage>(base, p)->objects; x != 0;) {
    auto* o = Rec<GOGameObj>(base, x);
    uint32_t next = o->next;
    o->next = 0;
    if (o->flags & vel::logic::gobj::kKilled) {
      if (uint32_t instance = o->logicInstance) CallAt(kExtLogicInstanceDestroy, ctx, base, instance);
      CallAt(kExtObjectRemoveChild, ctx, base, x, 1u);
      vel::guest::CallVirtual(ctx, base, x, 1, 1u);
      x = next;
      continue;
    }
    uint32_t n = static_cast<uint32_t>(o->type) - kPkgFirstType;
    if (n < kPkgObjectTypes) {
      GOObjectList& list = PkgList(base, n);
      uint32_t tail = list.last;
      o->prev = tail;
      if (tail != 0) {
        Rec<GOGameObj>(base, tail)->next = x;
      } else {
        list.first = x;
      }
      list.last = x;
      list.count = list.count + 1;
    } else {
      KILN_LOG_ERROR(vel, "[package] object of type {} in package {} has no world list", static_cast<uint32_t>(o->type),
                     PkgIndex(base, p));
    }
    constexpr uint32_t kLive = vel::logic::gobj::kActive | vel::logic::gobj::kAwake;
    if ((Rec<GOGameObj>(base, x)->flags & kLive) == kLive) vel::guest::CallVirtual(ctx, base, x, 6);
    CallByName(kUpdateAutoDeactivationName, ctx, base, x, 1u);
    bool pause = (Rec<GOGameObj>(base, x)->stateMask & paused) != 0;
    CallAt(kExtSetVisibility, ctx, base, x, pause ? 1u : 0u);
    x = next;
  }
  AndFlags(base, p, ~flag::kCamMaskPending);
  Rec<PKPackage>(base, p)->objects = 0;
}

// (package): takes the package out of the world without freeing anything.
KILN_GUEST_FUNCTION(vel_PKPackage_Deactivate, 0x821AC8E0) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  for (uint32_t i = 0; i < Rec<PKPackage>(base, p)->entityCount; ++i) {
    uint32_t e = Rec<PKPackage>(base, p)->entities + sizeof(PKEntity) * i;
    uint32_t kept = Rec<PKEntity>(base, e)->stateMask;
    CallAt(kSetEntityStateEntry, ctx, base, p, i, 0u);
    Rec<PKEntity>(base, Rec<PKPackage>(base, p)->entities + sizeof(PKEntity) * i)->stateMask = kept;
  }
  CallAt(kExtReturnPackageObjects, ctx, base, p);
  PkgSetWindowsActive(ctx, base, p, false);
  AndFlags(base, p, ~flag::kActive);
  CallAt(kExtEnvMeshDeactivate, ctx, base, kEnvMeshMgr, PkgIndex(base, p));
  CallAt(kExtSetPackageActive, ctx, base, PkgIndex(base, p), 0u);
}

// (package): the activation step run at the end of every tick.
KILN_GUEST_FUNCTION(vel_PKPackage_Activate, 0x821AC9F0) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  uint32_t f = Flags(base, p);
  if (f & flag::kActive) {
    if (!(f & flag::kActivationRequested)) Call(&vel_PKPackage_Deactivate, ctx, base, p);
    return;
  }
  if ((f & flag::kReady) && !(f & flag::kLinked) &&
      vel::base::AtomicLoad8(kiln::memory::Translate(base, kAbortSwitch)) == 0) {
    Call(&vel_PKPackage_Prepare, ctx, base, p);
  }
  if (!(Flags(base, p) & flag::kActivationRequested)) return;
  OrFlags(base, p, flag::kActive);
  Store32(base, kActivePackageCounter, Load32(base, kActivePackageCounter) + 1);
  for (uint32_t i = 0; i < Rec<PKPackage>(base, p)->entityCount; ++i) {
    auto* e = Rec<PKEntity>(base, Rec<PKPackage>(base, p)->entities + sizeof(PKEntity) * i);
    uint32_t state = e->stateMask;
    e->stateMask = 0;
    CallAt(kSetEntityStateEntry, ctx, base, p, i, state);
  }
  CallAt(kExtSetPackageActive, ctx, base, PkgIndex(base, p), 1u);
  Call(&vel_PKPackage_LinkObjects, ctx, base, p);
  PkgSetWindowsActive(ctx, base, p, true);
  uint32_t windows = Rec<PKPackage>(base, p)->hudWindows, n = Rec<PKPackage>(base, p)->hudWindowSlots;
  for (uint32_t i = 0; i < n && windows != 0; ++i) {
    uint32_t w = Load32(base, windows + 4 * i);
    uint32_t object = w != 0 ? Load32(base, w + kPkgWindow2d) : 0u;
    if (object != 0 && Load32(base, object + 8) != kNoHandle) {
      CallByName(kBindTextureName, ctx, base, object, Load32(base, object + 8), 0u);
    }
  }
  CallByName(kEnvMeshActivateName, ctx, base, kEnvMeshMgr, PkgIndex(base, p));
  Store32(base, kActivePackageCounter, Load32(base, kActivePackageCounter) - 1);
}

// (package, mask): the package's state (paused) mask; an active package's
// objects are hidden where their own mask meets it.
KILN_GUEST_FUNCTION(vel_Entity_SetState, 0x821ACD98) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32, mask = ctx.r4.u32;
  if (Rec<PKPackage>(base, p)->pausedMask == mask) return;
  Rec<PKPackage>(base, p)->pausedMask = mask;
  if (!(Flags(base, p) & flag::kActive)) return;
  uint32_t index = PkgIndex(base, p);
  for (uint32_t n = 0; n < kPkgObjectTypes; ++n) {
    for (uint32_t o = PkgList(base, n).first; o != 0; o = Rec<GOGameObj>(base, o)->next) {
      if (Rec<GOGameObj>(base, o)->package != index) continue;
      bool hide = (Rec<GOGameObj>(base, o)->stateMask & mask) != 0;
      CallAt(kExtSetVisibility, ctx, base, o, hide ? 1u : 0u);
    }
  }
}

// (package): the assets of a mounted package are queued for the renderer.
KILN_GUEST_FUNCTION(vel_Entity_OnAssetLoaded, 0x821AC700) {
  using namespace vel::packages;
  uint32_t p = ctx.r3.u32;
  uint32_t index = PkgIndex(base, p);
  OrFlags(base, p, flag::kAssetsQueued);
  if (uint32_t table = index < kMaxPackages ? Load32(base, kResourceTables + 4 * index) : 0u) {
    uint32_t users = Load32(base, table + 4 * kLinkedResourceType), n = Load32(base, table + 120 + 4 * kLinkedResourceType);
    for (uint32_t u = 0; u < n && users != 0; ++u) CallAt(kExtLinkedResourceLink, ctx, base, Load32(base, users + 16 * u));
    for (uint32_t u = 0; u < n && users != 0; ++u) {
      CallAt(kExtLinkedResourceBind, ctx, base, Load32(base, users + 16 * u), 0u);
    }
  }
  vel::base::Lock(ctx, base, kLoadedListLock);
  uint32_t count = Load32(base, kLoadedListCount);
  if (count < kMaxPackages) {
    Store32(base, kLoadedList + 4 * count, index);
    Store32(base, kLoadedListCount, count + 1);
  } else {
    KILN_LOG_ERROR(vel, "[package] the loaded-package list is full: package {} is not added", index);
  }
  vel::base::Unlock(ctx, base, kLoadedListLock);
}

// (package, entity index) -> the entity's render data, or 0.
KILN_GUEST_FUNCTION(vel_PKPackage_GetEntityWord, 0x821AC9B8) {
  using namespace vel::packages;
  auto* p = Rec<PKPackage>(base, ctx.r3.u32);
  uint32_t i = ctx.r4.u32;
  ctx.r3.u64 = i < p->entityCount && p->entities != 0
                   ? static_cast<uint32_t>(Rec<PKEntity>(base, p->entities + sizeof(PKEntity) * i)->renderData)
                   : 0u;
}

KILN_GUEST_ALIAS(vel_PKPackage_ResumeContents, vel_PKPackage_Prepare);
KILN_GUEST_ALIAS(vel_PKPackage_LinkPendingObjects, vel_PKPackage_LinkObjects);
KILN_GUEST_ALIAS(vel_PKPackage_LinkObjectHierarchy, vel_PKPackage_AttachPendingChildren);
