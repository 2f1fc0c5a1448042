// The common game-object record: construction, the common and the deleting
// destructor, worker cancellation, kill with children, logic start and
// initialisation, the release test, the base per-frame update and the
// scene unlink. The transform block's initialisation (a bone record of the
// 3D object code) lives here too, since every object's construction needs it.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kGoWorkerCount = 10;
constexpr uint32_t kGoUnset = 0xFFFFFFFFu;

GOGameObj* GoRec(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }
float GoImageFloat(uint8_t* base, uint32_t address) { return *Rec<vel::be<float>>(base, address); }

// A 20-byte logic memory block record.
struct GOMemoryBlock {
  vel::be<uint32_t> size;
  vel::be<uint32_t> data;
  vel::be<uint32_t> handle;
  vel::be<uint32_t> owner;
  vel::be<uint32_t> next;
};
static_assert(sizeof(GOMemoryBlock) == 20);

// Frees every logic memory block the object owns, under the list's lock.
void GoFreeOwnedBlocks(PPCContext& ctx, uint8_t* base, uint32_t object) {
  vel::base::Lock(ctx, base, gobj::kMemoryBlockLock);
  uint32_t previous = 0;
  for (uint32_t b = Load32(base, gobj::kFirstMemoryBlock); b != 0;) {
    GOMemoryBlock* block = Rec<GOMemoryBlock>(base, b);
    uint32_t next = block->next;
    if (block->owner == object) {
      if (previous != 0) Rec<GOMemoryBlock>(base, previous)->next = next;
      else vel::base::Store32(base, gobj::kFirstMemoryBlock, next);
      Call(&vel_Object_FreeChildHandle, ctx, base, gobj::kChildHandleTable, static_cast<uint32_t>(block->handle));
      CallAt(gobj::kFreeBlockRecordAddr, ctx, base, b);
    } else {
      previous = b;
    }
    b = next;
  }
  vel::base::Unlock(ctx, base, gobj::kMemoryBlockLock);
}

}  // namespace

// (bone record): both matrices identity, parent and owner links 0; the
// eight spare bytes from +136 keep what they held.
KILN_GUEST_FUNCTION(vel_3dObjBone_Init, 0x820E6698) {
  uint32_t bone = ctx.r3.u32;
  const float one = GoImageFloat(base, vel::math::k::kOneA), zero = GoImageFloat(base, vel::math::k::kZeroA);
  auto* m = Rec<vel::be<float>>(base, bone);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t i = 0; i < 16; ++i) m[16 * k + i] = (i % 5 == 0) ? one : zero;
  vel::base::Store32(base, bone + 128, 0);
  vel::base::Store32(base, bone + 132, 0);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_Construct, 0x820EF688) {
  uint32_t object = ctx.r3.u32, crc = ctx.r4.u32, type = ctx.r5.u32;
  GOGameObj* o = GoRec(base, object);
  const float one = GoImageFloat(base, vel::math::k::kOneA), off = GoImageFloat(base, vel::math::k::kLargeValue);
  o->classTable = gobj::kBaseClass;
  o->next = 0;
  o->prev = 0;
  o->flags = 0;
  o->logicInstance = 0;
  o->physics = 0;
  o->handle = kGoUnset;
  o->timeScale = one;
  Call(&vel_3dObjBone_Init, ctx, base, object + static_cast<uint32_t>(offsetof(GOGameObj, world)));
  o = GoRec(base, object);
  o->nameCrc = crc;
  o->bone = 0xFF;
  o->unusedB1 = 0;
  o->package = 0xFFFF;
  o->stateMask = kGoUnset;
  o->groupId = 0;
  o->groupMask = 0;
  o->firstCue = 0;
  o->worldNext = 0;
  o->worldPrev = 0;
  o->usedGroup = 0;
  o->acquisitions = 0;
  o->autoDeactivate[0] = off;
  o->autoDeactivate[1] = off;
  o->firstChild = 0;
  o->parent = 0;
  o->nextSibling = 0;
  o->physicsModule = 0;
  o->skeletonBits = 0;
  o->busyWorkers = 0;
  o->memoryBlocks = 0;
  o->sentMessages = 0;
  o->firstTimer = 0;
  for (auto& s : o->scale) s = one;
  o->registeredName = kGoUnset;
  o->sourceHandle = kGoUnset;
  o->sharedData = 0;
  o->type = type;
}

// The common destructor. The order matters: no worker runs for the object
// before anything goes away, the hierarchy is left before the physics and
// the resources go, and the handle is freed last.
KILN_GUEST_FUNCTION(vel_Object_Destroy, 0x820EF910) {
  uint32_t object = ctx.r3.u32;
  GoRec(base, object)->classTable = gobj::kBaseClass;
  Call(&vel_GOGameObj_CancelWorkerJobs, ctx, base, object);
  CallByName("vel_SoftBody_DetachFromObject", ctx, base, object);
  CallAt(gobj::kInitHandleSlotAddr, ctx, base, object);
  if (GoRec(base, object)->memoryBlocks != 0) GoFreeOwnedBlocks(ctx, base, object);
  if (uint32_t physics = GoRec(base, object)->physics; physics != 0) {
    CallVirtual(ctx, base, physics, gobj::kPhysicsDeletingDestroy, 1u);
    GoRec(base, object)->physics = 0;
  }
  CallAt(gobj::kClearDependenciesAddr, ctx, base, object, 0u);
  Call(&vel_Object_UnlinkFromScene, ctx, base, object);
  if (GoRec(base, object)->flags & gobj::kGroupFlagMode) CallAt(gobj::kRemoveChildAddr, ctx, base, object, 1u);
  while (static_cast<int32_t>(vel::mem::AtomicLoad32(base, object + offsetof(GOGameObj, acquisitions))) > 0)
    CallAt(gobj::kRemoveChildAddr, ctx, base, object, 0u);
  while (static_cast<int32_t>(vel::mem::AtomicLoad32(base, object + offsetof(GOGameObj, acquisitions))) < 0)
    CallAt(gobj::kAddChildAddr, ctx, base, object, 0u, 1u);
  if (uint32_t group = GoRec(base, object)->usedGroup; group != 0) CallAt(gobj::kRefArrayReleaseAddr, ctx, base, group);
  CallAt(gobj::kDestroyTypeAddr, ctx, base, static_cast<uint32_t>(GoRec(base, object)->sharedData));
  if (GoRec(base, object)->handle != kGoUnset) {
    if (uint32_t name = GoRec(base, object)->registeredName; name != kGoUnset) {
      CallAt(gobj::kDetachMaterialAddr, ctx, base, name);
      GoRec(base, object)->registeredName = kGoUnset;
    }
    FreeEngineHandle(ctx, base, GoRec(base, object)->handle);
    GoRec(base, object)->handle = kGoUnset;
  }
}

KILN_GUEST_FUNCTION(vel_GOGameObj_DeletingDestroy, 0x820EF780) {
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_Object_Destroy, ctx, base, object);
  if (flags & 1) Call(&vel_ObjectPool_Free, ctx, base, object);
  ctx.r3.u64 = object;
}

// Cancels the logic workers busy on the object and waits for each to
// finish, then destroys its logic instance. A worker slot whose start-up
// allocation failed is 0 and is skipped.
KILN_GUEST_FUNCTION(vel_GOGameObj_CancelWorkerJobs, 0x820EF858) {
  uint32_t object = ctx.r3.u32;
  if (GoRec(base, object)->busyWorkers != 0) {
    const uint32_t busy = kEngineContext + offsetof(GLEngineContext, busyWorkers);
    for (uint32_t i = 0; i < kGoWorkerCount; ++i) {
      uint32_t s = Rec<GLEngineContext>(base, kEngineContext)->workers[i];
      if (s == 0 || Rec<GLLogicThreadSlot>(base, s)->object != object) continue;
      vel::base::AtomicStore8(&Rec<GLLogicThreadSlot>(base, s)->cancel, 1);
      Call(&xdk::WaitForSingleObject, ctx, base, static_cast<uint32_t>(Rec<GLLogicThreadSlot>(base, s)->doneEvent),
           0xFFFFFFFFu);
      GLLogicThreadSlot* w = Rec<GLLogicThreadSlot>(base, s);
      vel::base::AtomicStore8(&w->idle, 1);
      w->argument = 0;
      w->function = 0;
      w->object = 0;
      GOGameObj* o = GoRec(base, object);
      o->busyWorkers = static_cast<uint16_t>(o->busyWorkers - 1);
      vel::mem::AtomicAdd32(base, busy, -1);
    }
  }
  GOGameObj* o = GoRec(base, object);
  o->busyWorkers = 0;
  if (uint32_t instance = o->logicInstance; instance != 0) {
    Call(&vel_GLLogicInstance_Destroy, ctx, base, instance, 1u);
    GoRec(base, object)->logicInstance = 0;
  }
}

// Children first, depth-first in sibling order; an object already killed is
// not queued again.
KILN_GUEST_FUNCTION(vel_Object_KillWithChildren, 0x820F1A48) {
  uint32_t object = ctx.r3.u32;
  for (uint32_t child = GoRec(base, object)->firstChild; child != 0;) {
    Call(&vel_Object_KillWithChildren, ctx, base, child);
    child = GoRec(base, child)->nextSibling;
  }
  if ((GoRec(base, object)->flags & gobj::kKilled) == 0) CallAt(gobj::kKillAddr, ctx, base, object);
  if (uint32_t instance = GoRec(base, object)->logicInstance; instance != 0) {
    GLLogicInstance* in = Rec<GLLogicInstance>(base, instance);
    in->flags = in->flags | kKilled;
  }
}

KILN_GUEST_FUNCTION(vel_GOGameObj_StartLogic, 0x820F0758) {
  uint32_t object = ctx.r3.u32;
  if (GoRec(base, object)->flags & gobj::kLogicStarted) return;
  if (uint32_t instance = GoRec(base, object)->logicInstance; instance != 0)
    Call(&vel_GLLogicInstance_Start, ctx, base, instance);
  GOGameObj* o = GoRec(base, object);
  o->flags = o->flags | gobj::kLogicStarted;
}

KILN_GUEST_FUNCTION(vel_GOGameObj_InitLogic, 0x820F07C8) {
  uint32_t object = ctx.r3.u32;
  if (GoRec(base, object)->flags & gobj::kLogicInitialised) return;
  uint32_t instance = GoRec(base, object)->logicInstance;
  if (instance != 0) {
    GLLogicInstance* in = Rec<GLLogicInstance>(base, instance);
    uint32_t logic_object = in->logicObject;
    if ((in->flags & (kInitialised | kInitialising)) == 0 && logic_object != 0) {
      in->flags = in->flags | kInitialising;
      PushInstance(ctx, base, instance);
      CallVirtual(ctx, base, logic_object, kSlotInit);
      PopInstance(ctx, base);
      in = Rec<GLLogicInstance>(base, instance);
      in->flags = (in->flags & ~(kInitialised | kInitialising)) | kInitialised;
    }
  }
  GOGameObj* o = GoRec(base, object);
  o->flags = o->flags | gobj::kLogicInitialised;
}

KILN_GUEST_FUNCTION(vel_GOGameObj_CanRelease, 0x820F0730) {
  const GOGameObj* o = GoRec(base, ctx.r3.u32);
  ctx.r3.u64 = (o->flags & gobj::kReleaseBlocked) == 0 && o->sentMessages == 0 ? 1 : 0;
}

// An empty class-table entry.
KILN_GUEST_FUNCTION(vel_GOGameObj_Nop, 0x820F07C4) {}

KILN_GUEST_FUNCTION(vel_GOGameObj_Update, 0x820EF7D0) {
  uint32_t object = ctx.r3.u32;
  const float time = static_cast<float>(ctx.f1);
  if (GoRec(base, object)->firstCue != 0) CallAt(gobj::kUpdateCuesAddr, ctx, base, object, time);
  if (GoRec(base, object)->firstTimer != 0) CallAt(gobj::kUpdateTimersAddr, ctx, base, object, time);
  const GOGameObj* o = GoRec(base, object);
  if (o->physics != 0 && o->parent != 0) CallVirtual(ctx, base, static_cast<uint32_t>(o->physics), gobj::kPhysicsFollowOwner);
}

KILN_GUEST_FUNCTION(vel_Object_UnlinkFromScene, 0x820EFC00) {
  uint32_t object = ctx.r3.u32;
  while (uint32_t timer = GoRec(base, object)->firstTimer) {
    GoRec(base, object)->firstTimer = Load32(base, timer + 0x14);
    CallAt(gobj::kTimerFreeAddr, ctx, base, timer);
  }
  CallAt(gobj::kDetachCuesAddr, ctx, base, object, 0u);
}
