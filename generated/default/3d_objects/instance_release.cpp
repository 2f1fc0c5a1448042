// Releasing a 3D object's own instance data: its animation tree and shadow
// resource, the geometry-dependent storage (material instances, slot
// references, the model) and the bone storage (the skeleton), then the
// record itself.
#include <vector>

#include "3d_objects/records.h"
#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace o3 = vel::objects3d;

constexpr uint32_t kRelResourceReleaseAddr = 0x82172C38u;
constexpr uint32_t kRelLightNodeFreeAddr = 0x821085D0u;  // vel_GRLight_PoolFree
constexpr uint32_t kRelLeaveParentAddr = 0x820EFFF0u;

void RelResource(PPCContext& ctx, uint8_t* base, uint32_t resource) {
  vel::guest::CallAt<uint32_t>(kRelResourceReleaseAddr, ctx, base, resource);
}

// A material instance: its animation stopped and freed, its text record and
// buffer freed, the record back to the light-node pool.
void ReleaseMaterialInstance(PPCContext& ctx, uint8_t* base, uint32_t record) {
  auto* m = Rec<Obj3dMaterialInstance>(base, record);
  if (const uint32_t anim = m->animInstance; anim != 0) {
    vel::guest::CallByName("vel_MaterialAnimInstance_Stop", ctx, base, anim, 0u, 0u);
    vel::memory::FreeUser(ctx, base, anim);
  }
  if (const uint32_t text = Rec<Obj3dMaterialInstance>(base, record)->text; text != 0) {
    vel::memory::FreeUser(ctx, base, Load32(base, text + 8));
    vel::memory::FreeUser(ctx, base, text);
    Rec<Obj3dMaterialInstance>(base, record)->text = 0u;
  }
  vel::guest::CallAt<void>(kRelLightNodeFreeAddr, ctx, base, record);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_3dObj_ReleaseGeometryStorage, 0) {
  const uint32_t object = ctx.r3.u32;
  const uint32_t data = Rec<Obj3d>(base, object)->ownInstanceData;
  if (data == 0) return;
  vel::guest::Call(&vel_3dObj_FreeDynamicMeshes, ctx, base, object);
  auto* d = Rec<Obj3dInstanceData>(base, data);
  const uint32_t model = d->model;
  const uint32_t count = model != 0 ? Load32(base, model + o3::kModelMaterialCount) : 0u;
  if (model != 0) {
    if (const uint32_t table = d->materialInstances; table != 0) {
      for (uint32_t i = 0; i < count; ++i) {
        if (const uint32_t record = Load32(base, table + 4 * i); record != 0) ReleaseMaterialInstance(ctx, base, record);
      }
    }
    d = Rec<Obj3dInstanceData>(base, data);
    d->aArray = 0u;
    d->materialInstances = 0u;
  }
  if (const uint32_t slots = Rec<Obj3d>(base, object)->materialSlots; slots != 0) {
    o3::ReleaseMaterialSlotReferences(ctx, base, slots, count);
    Rec<Obj3d>(base, object)->materialSlots = 0u;
  }
  d = Rec<Obj3dInstanceData>(base, data);
  if (const uint32_t list = d->animatedMaterials; list != 0) {
    vel::memory::FreeUser(ctx, base, list);
    Rec<Obj3dInstanceData>(base, data)->animatedMaterials = 0u;
  }
  Rec<Obj3dInstanceData>(base, data)->animatedMaterialCount = uint16_t{0};
  if (model != 0) RelResource(ctx, base, model);
  Rec<Obj3dInstanceData>(base, data)->model = 0u;
  if (const uint32_t block = Rec<Obj3dInstanceData>(base, data)->geometryStorage; block != 0) {
    vel::memory::FreeUser(ctx, base, block);
    Rec<Obj3dInstanceData>(base, data)->geometryStorage = 0u;
  }
  for (auto& w : Rec<Obj3d>(base, object)->extGeometryWords) w = 0u;
}

KILN_GUEST_FUNCTION(vel_3dObj_ReleaseBoneStorage, 0) {
  const uint32_t object = ctx.r3.u32;
  const uint32_t data = Rec<Obj3d>(base, object)->ownInstanceData;
  if (data == 0) return;
  const uint32_t skeleton = Rec<Obj3dInstanceData>(base, data)->skeleton;
  if (skeleton != 0 && !(Rec<Obj3d>(base, object)->flags & o3::kNoBoneStorage)) {
    const uint32_t bones = Rec<Obj3dInstanceData>(base, data)->bones, descriptors = Load32(base, skeleton + 76);
    const uint32_t n = Load32(base, skeleton + 80);
    for (uint32_t i = 0; i < n; ++i) {
      if (static_cast<int32_t>(Load32(base, descriptors + 148 * i + 128)) == -1) {
        Rec<Obj3dBone>(base, bones + 144 * i)->parentLink = 0u;
      }
    }
    // Children not hung from the object's own matrix block leave, keeping
    // their world transform (collected first: leaving changes the list).
    std::vector<uint32_t> leaving;
    for (uint32_t c = Rec<GOGameObj>(base, object)->firstChild; c != 0; c = Rec<GOGameObj>(base, c)->nextSibling) {
      if (Rec<GOGameObj>(base, c)->parentTransform != object + 32) leaving.push_back(c);
    }
    for (uint32_t c : leaving) vel::guest::CallAt<void>(kRelLeaveParentAddr, ctx, base, c);
  }
  if (skeleton != 0) {
    Rec<Obj3dInstanceData>(base, data)->bones = 0u;
    RelResource(ctx, base, skeleton);
    Rec<Obj3dInstanceData>(base, data)->skeleton = 0u;
  }
  if (const uint32_t block = Rec<Obj3dInstanceData>(base, data)->skeletonStorage; block != 0) {
    vel::memory::FreeUser(ctx, base, block);
    Rec<Obj3dInstanceData>(base, data)->skeletonStorage = 0u;
  }
}

KILN_GUEST_FUNCTION(vel_3dObj_ReleaseInstanceData, 0) {
  const uint32_t object = ctx.r3.u32;
  const uint32_t data = Rec<Obj3d>(base, object)->ownInstanceData;
  if (data == 0) return;
  if (const uint32_t tree = Rec<Obj3dInstanceData>(base, data)->animTree; tree != 0) {
    vel::guest::CallByName("vel_ANAnimTree_Destruct", ctx, base, tree);
    vel::memory::FreeUser(ctx, base, tree);
    Rec<Obj3dInstanceData>(base, data)->animTree = 0u;
  }
  if (const uint32_t resource = Rec<Obj3dInstanceData>(base, data)->shadow.resource; resource != 0) {
    RelResource(ctx, base, resource);
    Rec<Obj3dInstanceData>(base, data)->shadow.resource = 0u;
  }
  vel::guest::Call(&vel_3dObj_ReleaseGeometryStorage, ctx, base, object);
  vel::guest::Call(&vel_3dObj_ReleaseBoneStorage, ctx, base, object);
  vel::guest::Call(&vel_Node288_Free, ctx, base, data);
  Rec<Obj3d>(base, object)->ownInstanceData = 0u;
}
