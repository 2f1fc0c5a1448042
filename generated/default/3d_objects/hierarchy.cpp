// A 3D object's children: their world matrices after the object's bones
// moved, attachment to a bone, and the refresh the engine runs after the
// frame's animation jobs.
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "logic/game_object.h"
#include "math/constants.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kChildGetInstanceDataAddr = 0x820AC018u;
constexpr uint32_t kChildSetWorldFromParentAddr = 0x820F24C0u;  // (world block, parent matrix)
constexpr uint32_t kChildUpdateChildTransformsAddr = 0x820F1678u;
constexpr uint32_t kChildLeaveParentAddr = 0x820EFFF0u;
constexpr uint32_t kChildNotifySlot = 7;      // world matrix changed
constexpr uint32_t kChildPlacementSlot = 9;   // physics object: placement changed
constexpr uint32_t kChildPhysicsKind = 4, kChildPhysicsRest = 8, kChildPhysicsBodyFlags = 148;
constexpr uint32_t kChildSkeletonBoneCount = 80;
constexpr uint32_t kChildQueued = 0x100, kChildWantsNotify = 0x00100000u;

GOGameObj* ChildGo(uint8_t* base, uint32_t object) { return Rec<GOGameObj>(base, object); }
uint32_t ChildWorld(uint32_t object) { return object + static_cast<uint32_t>(offsetof(GOGameObj, world)); }
uint32_t ChildLocal(uint32_t object) { return object + static_cast<uint32_t>(offsetof(GOGameObj, local)); }

// A grandchild's world matrix rebuilt; a physics object that is not of kind
// 3 or 4 is put to rest (kind 0, rest time 0.0, body flag 0x1 cleared).
void RefreshGrandchild(PPCContext& ctx, uint8_t* base, uint32_t g) {
  vel::guest::CallAt<void>(vel::logic::gobj::kUpdateWorldMatrixAddr, ctx, base, g);
  const uint32_t physics = ChildGo(base, g)->physics;
  if (physics == 0) return;
  const uint32_t kind = Load32(base, physics + kChildPhysicsKind);
  if (kind == 3 || kind == 4) return;
  if (kind != 0) Store32(base, physics + kChildPhysicsBodyFlags, Load32(base, physics + kChildPhysicsBodyFlags) & ~1u);
  Store32(base, physics + kChildPhysicsRest, vel::math::k::Word(base, vel::math::k::kZeroA));
  Store32(base, physics + kChildPhysicsKind, 0);
}

void UpdateOneChild(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t c) {
  GOGameObj* child = ChildGo(base, c);
  if (child->bone != 0xFF) {
    const uint32_t data = vel::guest::CallAt<uint32_t>(kChildGetInstanceDataAddr, ctx, base, object);
    const uint32_t bone = Rec<Obj3dInstanceData>(base, data)->bones + 144u * child->bone;
    vel::guest::StackFrame frame(ctx, base, 64);
    vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, frame.local(0), bone, ChildWorld(object));
    vel::guest::CallAt<void>(kChildSetWorldFromParentAddr, ctx, base, ChildWorld(c), frame.local(0));
  } else if (child->parentTransform == 0u) {
    std::memmove(Rec<uint8_t>(base, ChildWorld(c)), Rec<uint8_t>(base, ChildLocal(c)), 64);
  } else {
    const uint32_t link = child->parentTransform;
    const uint32_t further = Load32(base, link + 132);
    if (further == 0) {
      vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, ChildWorld(c), ChildLocal(c), link);
    } else {
      vel::guest::StackFrame frame(ctx, base, 64);
      vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, frame.local(0), link, further);
      vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, ChildWorld(c), ChildLocal(c), frame.local(0));
    }
  }
  for (uint32_t g = ChildGo(base, c)->firstChild; g != 0; g = ChildGo(base, g)->nextSibling) {
    RefreshGrandchild(ctx, base, g);
  }
  if (ChildGo(base, c)->flags & kChildWantsNotify) vel::guest::CallVirtual(ctx, base, c, kChildNotifySlot);
}

}  // namespace

// (object): every child's world matrix from the object's bones, links or
// its own local matrix, in child-list order.
KILN_GUEST_FUNCTION(vel_3dObj_UpdateChildWorldMatrices, 0x820E2168) {
  const uint32_t object = ctx.r3.u32;
  for (uint32_t c = ChildGo(base, object)->firstChild; c != 0; c = ChildGo(base, c)->nextSibling) {
    UpdateOneChild(ctx, base, object, c);
  }
}

// (object): after the frame's animation jobs, a shared instance's material
// slot table is rebuilt when the model's material count changed, then the
// children follow and the queued flag is cleared.
KILN_GUEST_FUNCTION(vel_3dObj_PostAnimationRefresh, 0x820E22E0) {
  const uint32_t object = ctx.r3.u32;
  vel::objects3d::RebuildMaterialSlotsOnCountChange(ctx, base, object, true);
  vel::guest::Call(&vel_3dObj_UpdateChildWorldMatrices, ctx, base, object);
  Obj3d* o = Rec<Obj3d>(base, object);
  o->go.flags = o->go.flags & ~kChildQueued;
}

// (object, child game object, bone index).
KILN_GUEST_FUNCTION(vel_3dObj_AttachChildToBone, 0) {
  const uint32_t object = ctx.r3.u32, child = ctx.r4.u32, index = ctx.r5.u32;
  const auto* data = Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->instanceData);
  const uint32_t skeleton = data->skeleton;
  if (skeleton == 0 || index >= Load32(base, skeleton + kChildSkeletonBoneCount)) return;
  const uint32_t bone = data->bones + 144u * index;
  const bool was_child = ChildGo(base, child)->parent == object;
  if (!was_child) {
    vel::guest::CallAt<void>(kChildLeaveParentAddr, ctx, base, child);
  } else if (ChildGo(base, child)->parentTransform == bone) {
    return;
  }
  const uint32_t flags = Rec<Obj3d>(base, object)->flags;
  if (flags & (vel::objects3d::kSharedInstance | vel::objects3d::kNoBoneStorage)) {
    ChildGo(base, child)->bone = static_cast<uint8_t>(index);
  } else {
    ChildGo(base, child)->parentTransform = bone;
  }
  if (!was_child) vel::guest::CallAt<void>(vel::logic::gobj::kLinkChildAddr, ctx, base, object, child);
  vel::guest::CallAt<void>(vel::logic::gobj::kUpdateWorldMatrixAddr, ctx, base, child);
  if (const uint32_t physics = ChildGo(base, child)->physics; physics != 0) {
    vel::guest::CallVirtual(ctx, base, physics, kChildPlacementSlot);
  }
  vel::guest::CallAt<void>(kChildUpdateChildTransformsAddr, ctx, base, child);
}
