// The game-object hierarchy: world matrices rebuilt depth-first from the
// local ones (world = local x parent transform, row vectors), parent and
// child links, leaving a parent and leaving the hierarchy altogether, and
// how each change reaches the object's physics object and module.
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_math.h"
#include "kiln/guest_function.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
using vel::guest::CallVirtual;
using namespace vel::logic;

namespace {

constexpr uint32_t kHierSweepDistance = 0x82067C08u;  // squared move that makes a sweep check
constexpr uint32_t kHierCueSkipByte = 0x824E5ACCu;
constexpr uint32_t kHierStaticFlagAddr = 0x820D6A18u;
constexpr uint32_t kHierPrimitiveRefreshAddr = 0x82201358u;
constexpr uint32_t kHierSweepAddr = 0x821E1900u;
constexpr uint32_t kHierResetMarginAddr = 0x820F0E08u;
constexpr uint32_t kHierChildTransformsAddr = 0x820F1678u;
constexpr uint32_t kHierMatrixBytes = 64, kHierBoneBytes = 144, kHierPrimitiveBytes = 236;
constexpr uint32_t kHierNotifySlot = 7;
// Physics object fields and flags.
constexpr uint32_t kPsMotion = 0x04, kPsRestTime = 0x08, kPsBodyFlags = 0x94, kPsOwner = 0x9C, kPsPrimitives = 0xA8,
                   kPsPrimitiveCount = 0xB4, kPsFlags = 0x130, kPsSwept = 0x15C, kPsInverseMass = 0x284,
                   kPsMainPrimitive = 0x288, kPsPart = 0x308, kPsPartOwner = 0x30C, kPsPartKind = 0x39C,
                   kPsPartBodies = 0x3BC, kPsPartBodyCount = 0x3C0;
constexpr uint32_t kPsOrientZero = 0x4, kPsNoParentStatic = 0x20, kPsSweepCheck = 0x200, kPsPositionSet = 0x00100000u,
                   kPsStatic = 0x00200000u, kPsParented = 0x00400000u;
constexpr uint32_t kPsSlotPosition = 10, kPsSlotOrientation = 11, kPsPartSlotFlag = 16;
// Physics module (+0xEC) fields.
constexpr uint32_t kModBodies = 0xB4, kModBodyCount = 0xB8;

GOGameObj* HierObj(uint8_t* base, uint32_t o) { return Rec<GOGameObj>(base, o); }
float HierFloat(uint8_t* base, uint32_t a) { return *Rec<vel::be<float>>(base, a); }
void HierSetFloat(uint8_t* base, uint32_t a, float v) { *Rec<vel::be<float>>(base, a) = v; }
uint32_t WorldOf(uint32_t o) { return o + static_cast<uint32_t>(offsetof(GOGameObj, world)); }
uint32_t LocalOf(uint32_t o) { return o + static_cast<uint32_t>(offsetof(GOGameObj, local)); }

void HierCopyMatrix(uint8_t* base, uint32_t to, uint32_t from) {
  std::memmove(Rec<uint8_t>(base, to), Rec<uint8_t>(base, from), kHierMatrixBytes);
}

// world := local x (P x X, or P): the parent transform P with the extra
// matrix X of the block P belongs to.
void HierWorldFromParent(PPCContext& ctx, uint8_t* base, uint32_t block, uint32_t parent) {
  if (parent == 0) {
    HierCopyMatrix(base, block, block + kHierMatrixBytes);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, kHierMatrixBytes);
  uint32_t t = parent;
  if (uint32_t extra = Load32(base, parent + 0x84); extra != 0) {
    t = frame.local(0);
    Call(&xdk::D3DXMatrixMultiply, ctx, base, t, parent, extra);
  }
  Call(&xdk::D3DXMatrixMultiply, ctx, base, block, block + kHierMatrixBytes, t);
}

// The static bit of a physics object: static when it has no mass, or when
// its owner has a parent and it does not opt out of that rule.
void HierRecomputeStatic(uint8_t* base, uint32_t physics) {
  uint32_t owner = Load32(base, physics + kPsOwner);
  uint32_t flags = Load32(base, physics + kPsFlags);
  bool parented = owner != 0 && HierObj(base, owner)->parent != 0 && (flags & kPsNoParentStatic) == 0;
  bool massless = HierFloat(base, physics + kPsInverseMass) == HierFloat(base, vel::math::k::kZeroA);
  flags = (massless || parented) ? (flags | kPsStatic) : (flags & ~kPsStatic);
  Store32(base, physics + kPsFlags, flags);
}

void HierUnparentPhysics(uint8_t* base, uint32_t physics) {
  Store32(base, physics + kPsFlags, Load32(base, physics + kPsFlags) & ~kPsParented);
  HierRecomputeStatic(base, physics);
}

void HierUnlinkFromParent(uint8_t* base, uint32_t object) {
  uint32_t parent = HierObj(base, object)->parent;
  uint32_t next = HierObj(base, object)->nextSibling;
  if (HierObj(base, parent)->firstChild == object) {
    HierObj(base, parent)->firstChild = next;
    return;
  }
  for (uint32_t c = HierObj(base, parent)->firstChild; c != 0; c = HierObj(base, c)->nextSibling) {
    if (HierObj(base, c)->nextSibling == object) {
      HierObj(base, c)->nextSibling = next;
      return;
    }
  }
}

// The main collision primitive after the object left its parent: refreshed,
// and either swept against the world or simply taken as the last swept place.
void HierSettlePrimitive(PPCContext& ctx, uint8_t* base, uint32_t physics) {
  int32_t index = static_cast<int32_t>(Load32(base, physics + kPsMainPrimitive));
  if (index == -1 || static_cast<uint32_t>(index) >= Load32(base, physics + kPsPrimitiveCount)) return;
  uint32_t primitive = Load32(base, physics + kPsPrimitives) + static_cast<uint32_t>(index) * kHierPrimitiveBytes;
  if (Load32(base, primitive + 0x04) & 0x1) CallAt(kHierPrimitiveRefreshAddr, ctx, base, primitive);
  uint32_t centre = Load32(base, primitive + 0x08) + 0x38;
  float c[3], s[3];
  for (uint32_t i = 0; i < 3; ++i) {
    c[i] = HierFloat(base, centre + 4 * i);
    s[i] = HierFloat(base, physics + kPsSwept + 4 * i);
  }
  auto take_centre = [&] {
    for (uint32_t i = 0; i < 3; ++i) HierSetFloat(base, physics + kPsSwept + 4 * i, c[i]);
  };
  if ((Load32(base, physics + kPsFlags) & kPsSweepCheck) == 0) {
    take_centre();
    return;
  }
  float dx = c[0] - s[0], dy = c[1] - s[1], dz = c[2] - s[2];
  float d2 = dx * dx + dy * dy + dz * dz;
  if (d2 > HierFloat(base, kHierSweepDistance)) {
    vel::guest::StackFrame frame(ctx, base, 64);
    uint32_t hit = CallAt<uint32_t>(kHierSweepAddr, ctx, base, physics, 1u, 0u, frame.local(0), frame.local(16),
                                    frame.local(32), frame.local(48));
    if (hit == 0) take_centre();
  }
  CallVirtual(ctx, base, physics + kPsPart, kPsPartSlotFlag, kPsSweepCheck);
}

}  // namespace

KILN_IMAGE_UNKNOWN("game object: squared move that makes a sweep check", kHierSweepDistance, 4);

KILN_GUEST_FUNCTION(vel_GOBone_UpdateWorldMatrix, 0x820F24C0) {
  uint32_t block = ctx.r3.u32, parent = ctx.r4.u32;
  if (parent != 0) {
    Call(&xdk::D3DXMatrixMultiply, ctx, base, block, block + kHierMatrixBytes, parent);
    return;
  }
  HierWorldFromParent(ctx, base, block, Load32(base, block + 0x80));
}

KILN_GUEST_FUNCTION(vel_GOGameObj_UpdateWorldMatrix, 0x820EFE88) {
  uint32_t object = ctx.r3.u32;
  uint8_t bone = HierObj(base, object)->bone;
  if (bone == 0xFF) {
    HierWorldFromParent(ctx, base, WorldOf(object), HierObj(base, object)->parentTransform);
  } else {
    uint32_t parent = HierObj(base, object)->parent;
    uint32_t model = Load32(base, parent + 0x154);
    uint32_t bone_block = Load32(base, model + 0x28) + bone * kHierBoneBytes;
    vel::guest::StackFrame frame(ctx, base, kHierMatrixBytes);
    Call(&xdk::D3DXMatrixMultiply, ctx, base, frame.local(0), bone_block, WorldOf(parent));
    Call(&vel_GOBone_UpdateWorldMatrix, ctx, base, WorldOf(object), frame.local(0));
  }
  for (uint32_t child = HierObj(base, object)->firstChild; child != 0; child = HierObj(base, child)->nextSibling) {
    Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, child);
    uint32_t physics = HierObj(base, child)->physics;
    if (physics == 0) continue;
    uint32_t motion = Load32(base, physics + kPsMotion);
    if (motion == 3 || motion == 4) continue;
    if (motion != 0) Store32(base, physics + kPsBodyFlags, Load32(base, physics + kPsBodyFlags) & ~1u);
    HierSetFloat(base, physics + kPsRestTime, HierFloat(base, vel::math::k::kZeroA));
    Store32(base, physics + kPsMotion, 0);
  }
  if (HierObj(base, object)->flags & gobj::kRebuildNotify) CallVirtual(ctx, base, object, kHierNotifySlot);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_LinkChild, 0x820F0918) {
  uint32_t parent = ctx.r3.u32, child = ctx.r4.u32;
  if (HierObj(base, child)->parent == parent) return;
  HierObj(base, child)->parent = parent;
  HierObj(base, child)->nextSibling = HierObj(base, parent)->firstChild;
  if (uint32_t physics = HierObj(base, child)->physics; physics != 0) {
    Store32(base, physics + kPsFlags, Load32(base, physics + kPsFlags) | kPsParented);
    CallAt(kHierStaticFlagAddr, ctx, base, physics);
  }
  HierObj(base, parent)->firstChild = child;
  uint32_t parent_type = HierObj(base, parent)->type, parent_flags = Load32(base, parent + 0x12C);
  bool passes = (parent_type == gobj::k3dObject && (parent_flags & 0x00100000u)) ||
                (parent_type == gobj::kEmitter && (parent_flags & 0x40u));
  if (!passes) return;
  uint32_t child_type = HierObj(base, child)->type;
  if (child_type == gobj::k3dObject)
    CallByName("vel_3dObj_SetFlagsRecursive", ctx, base, child, 0x00100000u);
  else if (child_type == gobj::kEmitter)
    CallByName("vel_Emitter_SetFlags", ctx, base, child, Load32(base, child + 0x12C) | 0x40u);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_SetParent, 0x820F0880) {
  uint32_t parent = ctx.r3.u32, child = ctx.r4.u32;
  if (child == parent) return;
  uint32_t current = HierObj(base, child)->parent;
  if (current != 0 && current != parent) Call(&vel_GOGameObj_LeaveParent, ctx, base, child);
  if (HierObj(base, child)->parentTransform != WorldOf(parent)) HierObj(base, child)->parentTransform = WorldOf(parent);
  Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, child);
  Call(&vel_GOGameObj_LinkChild, ctx, base, parent, child);
}

KILN_GUEST_FUNCTION(vel_GOGameObj_LeaveParent, 0x820EFFF0) {
  uint32_t object = ctx.r3.u32;
  if (HierObj(base, object)->parent == 0) return;
  HierUnlinkFromParent(base, object);
  GOGameObj* o = HierObj(base, object);
  o->parent = 0;
  o->nextSibling = 0;
  o->bone = 0xFF;
  HierCopyMatrix(base, LocalOf(object), WorldOf(object));
  o->local[3][3] = HierFloat(base, vel::math::k::kOneA);
  if (o->parentTransform != 0) o->parentTransform = 0;
  Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, object);
  uint32_t physics = HierObj(base, object)->physics;
  if (physics == 0) return;
  HierUnparentPhysics(base, physics);
  CallVirtual(ctx, base, physics, gobj::kPhysicsFollowOwner);
  HierSettlePrimitive(ctx, base, physics);
}

KILN_GUEST_FUNCTION(vel_Object_InitHandleSlot, 0x820F0270) {
  uint32_t object = ctx.r3.u32;
  if (HierObj(base, object)->parent != 0) {
    HierUnlinkFromParent(base, object);
    GOGameObj* o = HierObj(base, object);
    if (o->parentTransform != 0) o->parentTransform = 0;
    o->parent = 0;
    if (o->physics != 0) HierUnparentPhysics(base, o->physics);
  }
  while (uint32_t child = HierObj(base, object)->firstChild) {
    GOGameObj* c = HierObj(base, child);
    HierObj(base, object)->firstChild = c->nextSibling;
    c->parent = 0;
    if (c->physics != 0) HierUnparentPhysics(base, c->physics);
    c->nextSibling = 0;
    HierCopyMatrix(base, LocalOf(child), WorldOf(child));
    c->bone = 0xFF;
    if (c->parentTransform != 0) c->parentTransform = 0;
    Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, child);
  }
}

KILN_GUEST_FUNCTION(vel_GOGameObj_SetPhysicsObject, 0x820F0A08) {
  uint32_t object = ctx.r3.u32, physics = ctx.r4.u32;
  HierObj(base, object)->physics = physics;
  if (physics == 0) return;
  Store32(base, physics + kPsPartOwner, object);
  uint32_t kind = Load32(base, physics + kPsPartKind);
  if (kind == 2) {
    uint32_t bodies = Load32(base, physics + kPsPartBodies), count = Load32(base, physics + kPsPartBodyCount);
    for (uint32_t i = 0; i < count; ++i) Store32(base, Load32(base, bodies + 4 * i) + kPsOwner, object);
  } else if (kind == 0) {
    Store32(base, physics + kPsOwner, object);
  }
}

// (object, matrix, set orientation, set position, quiet): the guest body; a
// host replacement may take its place and call it.
KILN_GUEST_FUNCTION(vel_GOGameObj_SetLocalMatrix, 0x820F1AC8) {
  uint32_t object = ctx.r3.u32, m = ctx.r4.u32;
  bool orient = (ctx.r5.u32 & 0xFF) != 0, pos = (ctx.r6.u32 & 0xFF) != 0, quiet = (ctx.r7.u32 & 0xFF) != 0;
  GOGameObj* o = HierObj(base, object);
  auto* mat = Rec<vel::be<float>>(base, m);
  if (orient)
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t c = 0; c < 3; ++c) o->local[r][c] = mat[4 * r + c];
  if (pos) {
    for (uint32_t c = 0; c < 3; ++c) o->local[3][c] = mat[12 + c];
    CallAt(kHierResetMarginAddr, ctx, base, object);
    Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, object);
    bool per_frame_cues = Rec<uint8_t>(base, kHierCueSkipByte)[0] != 0 && (HierObj(base, object)->flags & 0x87) == 0x81;
    if (!per_frame_cues) CallAt(kHierChildTransformsAddr, ctx, base, object);
  } else {
    Call(&vel_GOGameObj_UpdateWorldMatrix, ctx, base, object);
  }
  if (uint32_t physics = HierObj(base, object)->physics; physics != 0) {
    if (orient)
      CallVirtual(ctx, base, physics, kPsSlotOrientation, (Load32(base, physics + kPsFlags) & kPsOrientZero) ? 0u : 1u);
    if (pos) {
      CallVirtual(ctx, base, physics, kPsSlotPosition);
      Store32(base, physics + kPsFlags, Load32(base, physics + kPsFlags) | kPsPositionSet);
      if (static_cast<int32_t>(Load32(base, physics + kPsMainPrimitive)) != -1 && quiet)
        Store32(base, physics + kPsFlags, Load32(base, physics + kPsFlags) & ~kPsPositionSet);
    }
  }
  if (uint32_t module = HierObj(base, object)->physicsModule; module != 0) {
    uint32_t bodies = Load32(base, module + kModBodies);
    if (bodies != 0) {
      uint32_t count = Load32(base, module + kModBodyCount);
      for (uint32_t i = 0; i < count; ++i) CallVirtual(ctx, base, Load32(base, bodies + 4 * i), gobj::kPhysicsFollowOwner);
    }
  }
}
