// Turning a 3D object into a shared instance of another and back, and
// copying instance-data settings between objects.
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "update_gate/update_gate.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace o3 = vel::objects3d;

constexpr uint32_t kInstRemoveChildAddr = 0x820F1F80u;  // (object, flag mode)
constexpr uint32_t kInstAddChildAddr = 0x820F1EC0u;     // (object, flag mode, load)
constexpr uint32_t kInstHandleAllocAddr = 0x820F5F48u;
constexpr uint32_t kInstGateCopyAddr = 0x820AEB10u, kInstGateValidateAddr = 0x820AEBA8u;
constexpr uint32_t kInstGateRerollAddr = 0x82227700u;  // (gate, f1 distance)
constexpr uint32_t kInstTrailManager = 0x824D77F0u;
constexpr uint32_t kInstDefaultData = 0x825514A0u;
constexpr uint32_t kInstResourceRefs = 48;  // u32 reference count of a resource
constexpr uint32_t kInstGroupAcquired = 0x02000000u, kInstActive = 0x04000000u;
constexpr uint32_t kInstAcquisitions = 212, kInstCopyKey = 268, kInstSourceHandle = 272;

void AddShadowReference(uint8_t* base, uint32_t resource) {
  if (resource != 0) vel::mem::AtomicAdd32(base, resource + kInstResourceRefs, 1);
}

void CopyTreeSettings(PPCContext& ctx, uint8_t* base, uint32_t to_data, uint32_t from_data) {
  const uint32_t to = Rec<Obj3dInstanceData>(base, to_data)->animTree;
  const uint32_t from = Rec<Obj3dInstanceData>(base, from_data)->animTree;
  if (to != 0 && from != 0) vel::guest::CallByName("vel_ANAnimTree_CopySettings", ctx, base, to, from);
}

void RemoveTrailSlot(PPCContext& ctx, uint8_t* base, uint32_t object) {
  vel::guest::CallByName("vel_GRMotionTrailMgrBC_RemoveSlot", ctx, base, kInstTrailManager,
                         uint32_t(int32_t(Rec<Obj3d>(base, object)->motionTrailSlot)));
  Rec<Obj3d>(base, object)->motionTrailSlot = -1;
}

void ChangeInstanceCount(uint8_t* base, uint32_t source, int32_t delta) {
  const uint32_t own = Rec<Obj3d>(base, source)->ownInstanceData;
  if (own == 0) return;
  auto* d = Rec<Obj3dInstanceData>(base, own);
  d->instanceCount = uint32_t(d->instanceCount) + uint32_t(delta);
}

}  // namespace

// (source instance data, target object, target instance data).
KILN_GUEST_FUNCTION(vel_3dObjInstanceData_CopySettings, 0) {
  namespace k = vel::math::k;
  const uint32_t from = ctx.r3.u32, object = ctx.r4.u32, to = ctx.r5.u32;
  auto* s = Rec<Obj3dInstanceData>(base, from);
  auto* n = Rec<Obj3dInstanceData>(base, to);
  n->animClipDistance = float(s->animClipDistance);
  std::memmove(static_cast<void*>(&n->shadow), &s->shadow, sizeof(Obj3dShadowParams));
  AddShadowReference(base, n->shadow.resource);
  for (int i = 0; i < 4; ++i) n->lodOverrides[i] = float(s->lodOverrides[i]);
  CopyTreeSettings(ctx, base, to, from);
  const uint32_t g_data = (Rec<Obj3d>(base, object)->flags & o3::kSharedInstance) ? kInstDefaultData : to;
  const uint32_t gate = g_data + static_cast<uint32_t>(offsetof(Obj3dInstanceData, gate));
  vel::guest::CallAt<uint32_t>(kInstGateCopyAddr, ctx, base, gate,
                               from + static_cast<uint32_t>(offsetof(Obj3dInstanceData, gate)));
  vel::guest::CallAt<void>(kInstGateValidateAddr, ctx, base, gate);
  UpdateGate* g = Rec<UpdateGate>(base, gate);
  g->flags = g->flags & ~0x4u;
  g->accumulated = k::F(base, k::kZeroA);
  const float sum = float(g->first.points[0].value) + float(g->first.points[1].value) +
                    float(g->first.points[2].value) + float(g->second.points[0].value) +
                    float(g->second.points[1].value) + float(g->second.points[2].value);
  g->flags = sum != 0.0f ? (g->flags | 0x2u) : (g->flags & ~0x6u);
  vel::guest::CallAt<void>(kInstGateRerollAddr, ctx, base, gate, float(g->distance));
  g = Rec<UpdateGate>(base, gate);
  const UpdateGate& sg = Rec<Obj3dInstanceData>(base, from)->gate;
  g->firstInterval = float(sg.firstInterval);
  g->secondInterval = float(sg.secondInterval);
  g->distance = float(sg.distance);
  g->flags = g->flags | 0x5u;
}

// (object, source): the object renders through the source's instance data.
KILN_GUEST_FUNCTION(vel_3dObj_InstanciateFrom, 0) {
  const uint32_t object = ctx.r3.u32, source = ctx.r4.u32;
  const bool acquired = (Rec<Obj3d>(base, object)->go.flags & kInstGroupAcquired) != 0;
  const bool counted = static_cast<int32_t>(Load32(base, object + kInstAcquisitions)) > 0;
  if (acquired) vel::guest::CallAt<void>(kInstRemoveChildAddr, ctx, base, object, 1u);
  if (counted) vel::guest::CallAt<void>(kInstRemoveChildAddr, ctx, base, object, 0u);
  if (Rec<Obj3d>(base, object)->flags & o3::kSharedInstance) {
    if (const uint32_t old = Rec<Obj3d>(base, object)->sourceObject; old != 0) ChangeInstanceCount(base, old, -1);
  } else {
    vel::guest::Call(&vel_3dObj_ReleaseInstanceData, ctx, base, object);
  }
  RemoveTrailSlot(ctx, base, object);
  Obj3d* s = Rec<Obj3d>(base, source);
  s->flags = s->flags | o3::kInstanceSource;
  ChangeInstanceCount(base, source, 1);
  if (Rec<Obj3d>(base, source)->go.handle == 0xFFFFFFFFu) {
    Rec<Obj3d>(base, source)->go.handle = vel::guest::CallAt<uint32_t>(kInstHandleAllocAddr, ctx, base, source);
  }
  Obj3d* o = Rec<Obj3d>(base, object);
  s = Rec<Obj3d>(base, source);
  o->flags = o->flags | o3::kSharedInstance;
  o->instanceData = uint32_t(s->ownInstanceData);
  o->materialSlotCount = uint16_t{0};
  o->sourceObject = source;
  Store32(base, object + kInstCopyKey, Load32(base, source + kInstCopyKey));
  Store32(base, object + kInstSourceHandle, s->go.handle);
  if (s->colorKeys != 0u && o->colorKeys == 0u) {
    const uint32_t keys = vel::guest::Call<uint32_t>(&vel_3dObjColorKeys_PoolAlloc, ctx, base);
    if (keys != 0) vel::guest::Call(&vel_3dObjColorKeys_Init, ctx, base, keys);
    Rec<Obj3d>(base, object)->colorKeys = keys;
  }
  if (const uint32_t physics = Rec<Obj3d>(base, object)->go.physics; physics != 0) {
    vel::guest::CallByName("vel_PSObjectDesc_Reset", ctx, base, physics + 168);
    const uint32_t skeleton = Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->instanceData)->skeleton;
    if (skeleton != 0) vel::guest::CallByName("vel_RZPhysicsData_CreateBody", ctx, base, skeleton, physics);
  }
  vel::guest::Call(&vel_3dObj_CopyMotionTrails, ctx, base, source, object, 1u);
  if (acquired) vel::guest::CallAt<void>(kInstAddChildAddr, ctx, base, object, 1u, 0u);
  if (counted) vel::guest::CallAt<void>(kInstAddChildAddr, ctx, base, object, 0u, 0u);
}

// (object): a shared instance gets its own instance data again.
KILN_GUEST_FUNCTION(vel_3dObj_Uninstanciate, 0) {
  const uint32_t object = ctx.r3.u32;
  if (!(Rec<Obj3d>(base, object)->flags & o3::kSharedInstance)) return;
  const uint32_t shared = Rec<Obj3d>(base, object)->instanceData;
  const uint32_t model = Rec<Obj3dInstanceData>(base, shared)->model;
  const uint32_t skeleton = Rec<Obj3dInstanceData>(base, shared)->skeleton;
  if (model != 0) {
    vel::guest::Call(&vel_3dObj_FreeMaterialSlots, ctx, base, object, Load32(base, model + o3::kModelMaterialCount));
  }
  if (const uint32_t buffer = Rec<Obj3d>(base, object)->extBuffer; buffer != 0) {
    vel::memory::FreeUser(ctx, base, buffer);
    Rec<Obj3d>(base, object)->extBuffer = 0u;
  }
  Rec<Obj3d>(base, object)->flags = Rec<Obj3d>(base, object)->flags & ~o3::kSharedInstance;
  vel::guest::CallByName("vel_3dObj_SetGeometryImpl", ctx, base, object, model, skeleton);
  const uint32_t own = Rec<Obj3d>(base, object)->ownInstanceData;
  if (own != 0) {
    auto* n = Rec<Obj3dInstanceData>(base, own);
    const auto* d = Rec<Obj3dInstanceData>(base, shared);
    std::memmove(static_cast<void*>(&n->shadow), &d->shadow, sizeof(Obj3dShadowParams));
    if (const uint32_t resource = n->shadow.resource; resource != 0) {
      AddShadowReference(base, resource);
      if (Rec<Obj3d>(base, object)->go.flags & kInstActive) {
        vel::guest::CallByName("vel_RZResourceMgrBC_AcquireDiscardableData", ctx, base, resource, 1u, 0u);
      }
    }
    n = Rec<Obj3dInstanceData>(base, own);
    n->animClipDistance = float(Rec<Obj3dInstanceData>(base, shared)->animClipDistance);
    n->instanceCount = 0u;
    CopyTreeSettings(ctx, base, own, shared);
  }
  RemoveTrailSlot(ctx, base, object);
  const uint32_t source = Rec<Obj3d>(base, object)->sourceObject;
  if (source != 0) {
    vel::guest::Call(&vel_3dObj_CopyMotionTrails, ctx, base, source, object, 0u);
    ChangeInstanceCount(base, source, -1);
  }
  Rec<Obj3d>(base, object)->sourceObject = 0u;
}
