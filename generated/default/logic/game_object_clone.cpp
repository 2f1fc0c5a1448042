// Cloning a game object from another: a new record (or the one given) takes
// the source's transform, physics, logic instance, shared data block, group
// and auto-deactivation distances; flags, handle, name, timers, cues, world
// lists and children stay its own.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kCloneCompoundSize = 372;
constexpr uint32_t kCloneCompoundConstructAddr = 0x821DBF40u;
constexpr uint32_t kCloneModulePart = 0x308;  // of a physics object
constexpr uint32_t kCloneModuleCopySlot = 1, kCloneModelInstance = 0x154, kCloneRagdollData = 0x2C;

GOGameObj* CloneRec(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }

// A physics object like the source's, attached to the destination.
void ClonePhysics(PPCContext& ctx, uint8_t* base, uint32_t source, uint32_t destination) {
  uint32_t physics = CallByName<uint32_t>("vel_PSObject_New", ctx, base);
  if (physics != 0) CallByName("vel_PSObject_ConstructFull", ctx, base, physics);
  CallAt(gobj::kSetPhysicsObjectAddr, ctx, base, destination, physics);
  if (physics == 0) return;
  uint32_t source_part = CloneRec(base, source)->physics + kCloneModulePart;
  CallVirtual(ctx, base, source_part, kCloneModuleCopySlot, physics + kCloneModulePart);
  CallVirtual(ctx, base, physics, gobj::kPhysicsFollowOwner);
}

// The source's physics module (ragdoll bodies) for a 3D-object clone.
void CloneModule(PPCContext& ctx, uint8_t* base, uint32_t source, uint32_t destination) {
  uint32_t source_module = CloneRec(base, source)->physicsModule;
  uint32_t module = vel::memory::Alloc(ctx, base, kCloneCompoundSize);
  if (module != 0) CallAt(kCloneCompoundConstructAddr, ctx, base, module);
  else KILN_LOG_ERROR(vel, "[gameobj] no memory for the physics module of a clone of {:08X}", source);
  CloneRec(base, destination)->physicsModule = module;
  if (module == 0) return;
  vel::base::Store32(base, module + 0x04, destination);
  if (Load32(base, module + 0x94) == 2) {
    uint32_t bodies = Load32(base, module + 0xB4), count = Load32(base, module + 0xB8);
    for (uint32_t i = 0; i < count; ++i) vel::base::Store32(base, Load32(base, bodies + 4 * i) + 0x9C, destination);
  }
  CallVirtual(ctx, base, source_module, kCloneModuleCopySlot, module);
  if (Load32(base, source_module + 0xB4) == 0) return;
  uint32_t model = Load32(base, destination + kCloneModelInstance);
  uint32_t ragdoll = model != 0 ? Load32(base, model + kCloneRagdollData) : 0;
  if (ragdoll == 0) return;
  CallByName("vel_PSRagdoll_CreateBodies", ctx, base, ragdoll, destination, source, 0xFFFFFFFFu);
  CallByName("vel_PSModule_AddToWorld", ctx, base, module, 0u);
}

}  // namespace

// (source, data block or 0, -, package index, destination or 0) -> destination or 0.
KILN_GUEST_FUNCTION(vel_GOGameObj_CloneFrom, 0x820F0440) {
  uint32_t source = ctx.r3.u32, block = ctx.r4.u32, destination = ctx.r7.u32;
  uint16_t package = static_cast<uint16_t>(ctx.r6.u32);
  if (destination == 0) {
    destination = Call<uint32_t>(&vel_ObjectPool_New, ctx, base);
    if (destination == 0) {
      ctx.r3.u64 = 0;
      return;
    }
    Call(&vel_GOGameObj_Construct, ctx, base, destination, static_cast<uint32_t>(CloneRec(base, source)->nameCrc),
         gobj::kPlain);
  }
  GOGameObj* d = CloneRec(base, destination);
  const GOGameObj* s = CloneRec(base, source);
  d->package = package;
  std::memcpy(static_cast<void*>(d->local), s->local, sizeof(d->local));
  CallAt(gobj::kUpdateWorldMatrixAddr, ctx, base, destination);
  CloneRec(base, destination)->stateMask = CloneRec(base, source)->stateMask;
  if (CloneRec(base, source)->physics != 0) ClonePhysics(ctx, base, source, destination);
  if (CloneRec(base, destination)->type == gobj::k3dObject) {
    CloneRec(base, destination)->skeletonBits = CloneRec(base, source)->skeletonBits;
    if (CloneRec(base, source)->physicsModule != 0) CloneModule(ctx, base, source, destination);
  }
  if (uint32_t parent_transform = CloneRec(base, source)->parentTransform; parent_transform != 0) {
    CloneRec(base, destination)->parentTransform = parent_transform;
    CallAt(gobj::kLinkChildAddr, ctx, base, static_cast<uint32_t>(CloneRec(base, source)->parent), destination);
  }
  if (uint32_t source_instance = CloneRec(base, source)->logicInstance; source_instance != 0) {
    uint32_t instance = Call<uint32_t>(&vel_GLLogicInstance_Alloc, ctx, base);
    if (instance != 0) Call(&vel_GLLogicInstance_Construct, ctx, base, instance);
    CloneRec(base, destination)->logicInstance = instance;
    if (instance != 0) {
      Call(&vel_GLLogicInstance_CopyFrom, ctx, base, instance, source_instance, block);
      Rec<GLLogicInstance>(base, instance)->object = destination;
      Call(&vel_GLLogicInstance_CreateLogicObject, ctx, base, instance);
    }
  }
  d = CloneRec(base, destination);
  s = CloneRec(base, source);
  d->sharedData = s->sharedData;
  if (uint32_t shared = s->sharedData; shared != 0) vel::base::Store32(base, shared + 4, Load32(base, shared + 4) + 1);
  d->sourceHandle = s->handle;
  d->usedGroup = s->usedGroup;
  if (uint32_t group = s->usedGroup; group != 0) {
    vel::mem::AtomicAdd32(base, group + 4, 1);
    vel::mem::AtomicAdd32(base, group, 1);
  }
  CallAt(gobj::kSetAutoDeactivationAddr, ctx, base, destination,
         source + static_cast<uint32_t>(offsetof(GOGameObj, autoDeactivate)));
  ctx.r3.u64 = destination;
}
