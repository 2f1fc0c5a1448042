// The 3D object's construction in three layers, its destruction in reverse,
// the deleting destructors, the release test and the dynamic-mesh list.
// The final layer's class tables are image data; the base and second
// layers, the clippable base and the embedded update-job record have class
// tables of our own (xdk/class_table.h).
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/logging.h"
#include "jobs/job_pool.h"
#include "jobs/object_jobs.h"
#include "logic/game_object.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/class_table.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace o3 = vel::objects3d;
namespace k = vel::math::k;

constexpr uint32_t kFinalClass = 0x82068570u, kFinalClippableClass = 0x82068590u;
constexpr uint32_t kLifeConstructAddr = 0x820EF688u;   // vel_GOGameObj_Construct (object, key, type)
constexpr uint32_t kLifeDestroyAddr = 0x820EF910u;     // vel_Object_Destroy (object)
constexpr uint32_t kLifeAuxFreeAddr = 0x820E69D0u;     // vel_GOAuxRecord_FreeBuffers
constexpr uint32_t kLifeTrailManager = 0x824D77F0u;
constexpr uint32_t kLifeJobAttachSlot = 2;
constexpr uint32_t k3dObjType = 258;
constexpr uint32_t kLifeHoldCount = 246;  // u16

}  // namespace

KILN_GUEST_DECLARE(vel_3dObj_DeleteSecondLayerFromClippable);
KILN_GUEST_DECLARE(vel_3dObj_ClippableNoDelete);

namespace {

uint32_t LifeTable(uint8_t* base, std::initializer_list<PPCFunc*> slots, xdk::OwnClassTableCache* cache) {
  return xdk::OwnClassTable(base, std::span<PPCFunc* const>(slots.begin(), slots.size()), cache);
}
// The base layer's tables (record, clippable part), the clippable base's,
// the second layer's and the update-job record's.
uint32_t BaseTable(uint8_t* base) {
  static xdk::OwnClassTableCache c;
  return LifeTable(base, {&vel_3dObj_DeleteBase}, &c);
}
uint32_t BaseClippableTable(uint8_t* base) {
  static xdk::OwnClassTableCache c;
  return LifeTable(base, {&vel_3dObj_DeleteBaseFromClippable}, &c);
}
uint32_t ClippableBaseTable(uint8_t* base) {
  static xdk::OwnClassTableCache c;
  return LifeTable(base, {&vel_3dObj_ClippableNoDelete}, &c);
}
uint32_t SecondTable(uint8_t* base) {
  static xdk::OwnClassTableCache c;
  return LifeTable(base, {&vel_3dObj_DeleteSecondLayer}, &c);
}
uint32_t SecondClippableTable(uint8_t* base) {
  static xdk::OwnClassTableCache c;
  return LifeTable(base, {&vel_3dObj_DeleteSecondLayerFromClippable}, &c);
}
uint32_t UpdateJobTable(uint8_t* base) {
  static xdk::OwnClassTableCache c;
  return LifeTable(base, {&vel_3dObjUpdateJob_Execute, &vel_3dObjUpdateJob_DeletingDestructor, &vel_3dObjUpdateJob_Attach},
                   &c);
}

void StampTables(uint8_t* base, uint32_t object, uint32_t record, uint32_t clippable) {
  Rec<Obj3d>(base, object)->go.classTable = record;
  Rec<Obj3d>(base, object)->clipVptr = clippable;
}

void CloseLifeLock(PPCContext& ctx, uint8_t* base, uint32_t lock) {
  if (Rec<BURecursiveLock>(base, lock)->semaphore != 0u) vel::base::CloseLockSemaphore(ctx, base, lock);
}

const kiln::ImageClassSlot kFinalSlots[] = {{&vel_3dObj_Delete, 0}};
const kiln::ImageClassSlot kFinalClippableSlots[] = {{&vel_3dObj_DeleteFromClippable, 0}};

}  // namespace

KILN_IMAGE_CLASS_TABLE("3dObj (final layer)", kFinalClass, kFinalSlots);
KILN_IMAGE_CLASS_TABLE("3dObj clippable part (final layer)", kFinalClippableClass, kFinalClippableSlots);

// (record, copy key) -> record: the game-object base, then the base layer's fields.
KILN_GUEST_FUNCTION(vel_3dObj_ConstructBase, 0) {
  const uint32_t object = ctx.r3.u32, key = ctx.r4.u32;
  vel::guest::CallAt<uint32_t>(kLifeConstructAddr, ctx, base, object, key, k3dObjType);
  Obj3d* o = Rec<Obj3d>(base, object);
  const float zero = k::F(base, k::kZeroA), one = k::F(base, k::kOneA), far = k::F(base, k::kLargeValue);
  o->clipVptr = ClippableBaseTable(base);
  StampTables(base, object, BaseTable(base), BaseClippableTable(base));
  o->renderCamMask = 15u;
  o->clipSlotIndex = -1;
  o->clipSlot = 0u;
  o->flags = 0u;
  o->opacity = one;
  o->softBodyInterpolation = one;
  o->fadeDistance = zero;
  o->clipDistance = far;
  o->distanceLimit2 = far;
  o->distanceLimit3 = far;
  o->sourceObject = 0u;
  o->materialSlotCount = uint16_t{0};
  o->reserved16 = uint16_t{0};
  o->ownInstanceData = 0u;
  o->instanceData = 0u;
  o->screenUVTransform = 0u;
  o->materialSlots = 0u;
  o->shadowClippable = {ClippableBaseTable(base), 15u, -1, 0u};
  o->self = 0u;
  o->inShadowClipList = 0;
  o->boundsPartner = 0u;
  o->motionTrailSlot = -1;
  o->lightEffectMask = 0u;
  o->reserved400 = 0xFFFFFFFFu;
  o->lodTransitionMask = 0u;
  for (auto& v : o->lodViews) {
    v.distance = zero;
    v.progress = zero;
    v.level = 255;
    v.fadingLevel = 255;
  }
  for (auto& l : o->lodLevels) l = {uint16_t{0}, uint16_t{0}, zero};
  o->dynamicMeshes = 0u;
  o->colorKeys = 0u;
  for (auto& a : o->auxRecords) a = 0u;
  o->renderBinding = 0u;
  ctx.r3.u64 = object;
}

// (record, copy key) -> record: the base layer, then the second layer's
// fields, its locks and the embedded update-job record attached.
KILN_GUEST_FUNCTION(vel_3dObj_ConstructSecondLayer, 0) {
  const uint32_t object = ctx.r3.u32, key = ctx.r4.u32;
  vel::guest::Call(&vel_3dObj_ConstructBase, ctx, base, object, key);
  Obj3d* o = Rec<Obj3d>(base, object);
  const float zero = k::F(base, k::kZeroA);
  StampTables(base, object, SecondTable(base), SecondClippableTable(base));
  o->updateJob = UpdateJobTable(base);
  o->extBuffer = 0u;
  o->extWord644 = 0u;
  o->updateJobWord = 0u;
  o->updateJobTime = zero;
  for (uint32_t lock : {object + uint32_t(offsetof(Obj3d, extLock1)), object + uint32_t(offsetof(Obj3d, extLock2))}) {
    std::memset(Rec<uint8_t>(base, lock), 0, sizeof(BURecursiveLock));
    vel::guest::Call(&vel_LogicThread_QueueInit, ctx, base, lock, vel::base::kLockSpinCount);
  }
  o = Rec<Obj3d>(base, object);
  for (auto& w : o->extGeometryWords) w = 0u;
  o->shadowDirX = zero;
  o->shadowDirY = k::F(base, k::kMinusOneA);
  o->shadowDirZ = zero;
  const uint32_t job = object + static_cast<uint32_t>(offsetof(Obj3d, updateJob));
  vel::guest::CallVirtual(ctx, base, job, kLifeJobAttachSlot, object);
  ctx.r3.u64 = object;
}

// (record, copy key) -> record: the second layer, then the final layer
// (what the object loader runs on a pool slot).
KILN_GUEST_FUNCTION(vel_3dObj_Construct, 0) {
  const uint32_t object = ctx.r3.u32, key = ctx.r4.u32;
  vel::guest::Call(&vel_3dObj_ConstructSecondLayer, ctx, base, object, key);
  StampTables(base, object, kFinalClass, kFinalClippableClass);
  Obj3d* o = Rec<Obj3d>(base, object);
  o->domePriority = uint16_t{0};
  o->self = object;
  ctx.r3.u64 = object;
}

// The update-job record: slot 2 attaches it to its object, slot 1 puts the
// job base class back (the record is embedded: nothing to free).
KILN_GUEST_FUNCTION(vel_3dObjUpdateJob_Attach, 0) { Store32(base, ctx.r3.u32 + 12, ctx.r4.u32); }
KILN_GUEST_FUNCTION(vel_3dObjUpdateJob_DeletingDestructor, 0) {
  Store32(base, ctx.r3.u32, vel::jobs::kJobItemClass);
}

// (object): the soft-body dynamic meshes freed, newest first.
KILN_GUEST_FUNCTION(vel_3dObj_FreeDynamicMeshes, 0) {
  const uint32_t object = ctx.r3.u32;
  for (uint32_t node = Rec<Obj3d>(base, object)->dynamicMeshes; node != 0; node = Rec<Obj3d>(base, object)->dynamicMeshes) {
    Rec<Obj3d>(base, object)->dynamicMeshes = Load32(base, node + 16);
    const uint32_t handle = Load32(base, node);
    if (handle != 0xFFFFFFFFu) vel::guest::CallByName("vel_PSSpringSys_Destroy", ctx, base, handle);
    if (const uint32_t mesh = Load32(base, node + 12); mesh != 0) vel::guest::CallVirtual(ctx, base, mesh, 0, 1u);
    vel::memory::FreeUser(ctx, base, node);
    const uint32_t model = Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->instanceData)->model;
    if (model != 0) {
      vel::guest::StackFrame frame(ctx, base, 16);
      Store32(base, frame.local(0), 0);
      Store32(base, frame.local(4), model);
      vel::guest::CallByName("vel_RefResAsyncQueue_EnqueueRequest", ctx, base, 0x824C2500u, frame.local(0));
    }
  }
}

// (object) -> 1 when the object may be released.
KILN_GUEST_FUNCTION(vel_3dObj_CanRelease, 0) {
  const uint32_t object = ctx.r3.u32;
  const Obj3d* o = Rec<Obj3d>(base, object);
  uint32_t answer = 0;
  if (!(o->go.flags & 0x100u) && kiln::memory::Load<uint16_t>(base, object + kLifeHoldCount) == 0) {
    const uint32_t own = o->ownInstanceData;
    answer = (o->flags & o3::kSharedInstance) || own == 0 || Rec<Obj3dInstanceData>(base, own)->instanceCount == 0u;
  }
  ctx.r3.u64 = answer;
}

KILN_GUEST_FUNCTION(vel_3dObj_NoOp, 0) {}

// Destruction, final layer first.

// (object): the base layer's teardown, then the game-object base's.
KILN_GUEST_FUNCTION(vel_3dObj_DestructBase, 0) {
  const uint32_t object = ctx.r3.u32;
  StampTables(base, object, BaseTable(base), BaseClippableTable(base));
  vel::guest::CallByName("vel_GRMotionTrailMgrBC_RemoveSlot", ctx, base, kLifeTrailManager,
                         uint32_t(int32_t(Rec<Obj3d>(base, object)->motionTrailSlot)));
  Rec<Obj3d>(base, object)->motionTrailSlot = -1;
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t record = Rec<Obj3d>(base, object)->auxRecords[i];
    if (record == 0) continue;
    vel::guest::CallAt<void>(kLifeAuxFreeAddr, ctx, base, record);
    vel::memory::FreeUser(ctx, base, record);
    Rec<Obj3d>(base, object)->auxRecords[i] = 0u;
  }
  vel::guest::Call(&vel_3dObj_FreeDynamicMeshes, ctx, base, object);
  if (const uint32_t binding = Rec<Obj3d>(base, object)->renderBinding; binding != 0) {
    vel::guest::CallByName("vel_GRRenderBinding_Release", ctx, base, binding);
  }
  if (const uint32_t uv = Rec<Obj3d>(base, object)->screenUVTransform; uv != 0) vel::memory::FreeUser(ctx, base, uv);
  if (const uint32_t keys = Rec<Obj3d>(base, object)->colorKeys; keys != 0) {
    vel::guest::Call(&vel_Node80_Free, ctx, base, keys);
  }
  Rec<Obj3d>(base, object)->clipVptr = ClippableBaseTable(base);
  Rec<Obj3d>(base, object)->shadowClippable.classTable = ClippableBaseTable(base);
  vel::guest::CallAt<void>(kLifeDestroyAddr, ctx, base, object);
}

// (object): the second layer's teardown, then the base layer's.
KILN_GUEST_FUNCTION(vel_3dObj_DestructSecondLayer, 0) {
  const uint32_t object = ctx.r3.u32;
  StampTables(base, object, SecondTable(base), SecondClippableTable(base));
  if (const uint32_t buffer = Rec<Obj3d>(base, object)->extBuffer; buffer != 0) vel::memory::FreeUser(ctx, base, buffer);
  CloseLifeLock(ctx, base, object + static_cast<uint32_t>(offsetof(Obj3d, extLock2)));
  CloseLifeLock(ctx, base, object + static_cast<uint32_t>(offsetof(Obj3d, extLock1)));
  Rec<Obj3d>(base, object)->updateJob = vel::jobs::kJobItemClass;
  vel::guest::Call(&vel_3dObj_DestructBase, ctx, base, object);
}

// (object): the final layer's teardown, then the second's and the base's.
KILN_GUEST_FUNCTION(vel_3dObj_Destruct, 0) {
  const uint32_t object = ctx.r3.u32;
  StampTables(base, object, kFinalClass, kFinalClippableClass);
  vel::guest::CallByName("vel_GOGameObj_WaitJobs", ctx, base, object);
  vel::guest::CallAt<void>(vel::logic::gobj::kInitHandleSlotAddr, ctx, base, object);
  const Obj3d* o = Rec<Obj3d>(base, object);
  if (!(o->flags & o3::kSharedInstance)) {
    vel::guest::CallByName("vel_3dObj_ReleaseInstanceData", ctx, base, object);
  } else {
    const uint32_t model = Rec<Obj3dInstanceData>(base, o->instanceData)->model;
    const uint32_t count = model != 0 ? Load32(base, model + o3::kModelMaterialCount) : 0u;
    vel::guest::Call(&vel_3dObj_FreeMaterialSlots, ctx, base, object, count);
    o = Rec<Obj3d>(base, object);
    if (!(o->flags & 0x10000000u) && o->sourceObject != 0u) {
      const uint32_t own = Rec<Obj3d>(base, o->sourceObject)->ownInstanceData;
      if (own != 0) {
        auto* d = Rec<Obj3dInstanceData>(base, own);
        d->instanceCount = d->instanceCount - 1u;
      }
    }
  }
  vel::guest::Call(&vel_3dObj_DestructSecondLayer, ctx, base, object);
}

// The deleting destructors: each returns the slot to the 3D object pool
// (through the back-link after the record) when flags bit 0 is set. The
// console's base and second layers free through the generic object pool,
// which would read the clippable part's class table at +284 as a back-link.
KILN_GUEST_FUNCTION(vel_3dObj_Delete, 0x820FC6C0) {
  const uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_3dObj_Destruct, ctx, base, object);
  if (flags & 1u) vel::guest::Call(&vel_GO3dObjNode832_Free, ctx, base, object);
  ctx.r3.u64 = object;  // callers of the render object's destructor read it
}
KILN_GUEST_FUNCTION(vel_3dObj_DeleteSecondLayer, 0) {
  const uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_3dObj_DestructSecondLayer, ctx, base, object);
  if (flags & 1u) vel::guest::Call(&vel_GO3dObjNode832_Free, ctx, base, object);
}
KILN_GUEST_FUNCTION(vel_3dObj_DeleteBase, 0) {
  const uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_3dObj_DestructBase, ctx, base, object);
  if (flags & 1u) vel::guest::Call(&vel_GO3dObjNode832_Free, ctx, base, object);
}
KILN_GUEST_FUNCTION(vel_3dObj_DeleteSecondLayerFromClippable, 0) {
  vel::guest::Call(&vel_3dObj_DeleteSecondLayer, ctx, base, ctx.r3.u32 - 284u, ctx.r4.u32);
}
// The clippable base is abstract: its deleting destructor is never reached
// through a live object.
KILN_GUEST_FUNCTION(vel_3dObj_ClippableNoDelete, 0) {
  KILN_LOG_ERROR(vel, "[3d objects] deleting destructor of the abstract clippable part called at {:08X}", ctx.r3.u32);
}
