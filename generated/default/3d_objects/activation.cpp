// A 3D object's activation and deactivation (clip lists, material
// animations that play on their own, domes, the special-object list, the
// halo list and the shadow lists) and its copy.
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace o3 = vel::objects3d;

constexpr uint32_t kActGoActivateAddr = 0x820F11E0u;    // the game-object base activation
constexpr uint32_t kActGoDeactivateAddr = 0x820F1298u;  // and deactivation
constexpr uint32_t kActHandleAllocAddr = 0x820F5F48u;
constexpr uint32_t kActHaloList = 0x824E0DA0u;          // growable array of 3D objects
constexpr uint32_t kActSpecialList = 0x824E0DB8u, kActSpecialCount = 0x824E0DE8u, kActSpecialMax = 12;
constexpr uint32_t kActGroupTable = 0x824C8DF0u, kActGroupCount = 4096, kActGroupCamMask = 156;
constexpr uint32_t kActCopyMask = 0x00A15F62u;
constexpr uint32_t kActDome = 0x4000, kActSpecial = 0x400, kActInHaloList = 0x80000;
constexpr uint32_t kActCastsLight = 0x1000, kActSecondList = 0x2;

// The object's handle, allocated when it has none.
uint32_t ActHandle(PPCContext& ctx, uint8_t* base, uint32_t object) {
  if (Rec<Obj3d>(base, object)->go.handle == 0xFFFFFFFFu) {
    Rec<Obj3d>(base, object)->go.handle = vel::guest::CallAt<uint32_t>(kActHandleAllocAddr, ctx, base, object);
  }
  return Rec<Obj3d>(base, object)->go.handle;
}

const Obj3dShadowParams& ActShadow(uint8_t* base, uint32_t object) {
  return Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->instanceData)->shadow;
}

// The first animation of each material whose mode is non-zero, started.
void StartOwnMaterialAnimations(PPCContext& ctx, uint8_t* base, uint32_t object) {
  const uint32_t model = Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->instanceData)->model;
  if (model == 0) return;
  const uint32_t count = Load32(base, model + o3::kModelMaterialCount);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t material = Load32(base, model + o3::kModelMaterials) + o3::kMaterialBytes * i;
    const uint32_t list = Load32(base, material + 20), n = Load32(base, material + 24);
    for (uint32_t a = 0; a < n; ++a) {
      const uint32_t descriptor = Load32(base, list + 4 * a);
      const uint32_t mode = Load32(base, descriptor + 8) & 3u;
      if (mode == 0) continue;
      vel::guest::Call(&vel_3dObj_MaterialAnimStart, ctx, base, object, i, i << 16, descriptor, 8u | (mode & 1u),
                       0xFFFFFFFFu, 0u);
      break;
    }
  }
}

}  // namespace

// (object): activation virtual.
KILN_GUEST_FUNCTION(vel_3dObj_Activate, 0) {
  const uint32_t object = ctx.r3.u32;
  vel::guest::CallAt<void>(kActGoActivateAddr, ctx, base, object);
  if (object != 0) {
    vel::guest::CallByName("vel_GRClipObjList_Register", ctx, base, o3::kMainClipList,
                           object + static_cast<uint32_t>(offsetof(Obj3d, clipVptr)));
  }
  if (const uint32_t slot = Rec<Obj3d>(base, object)->clipSlot; slot != 0) {
    const uint32_t zero = vel::math::k::Word(base, vel::math::k::kZeroA);
    for (uint32_t off = 20; off <= 32; off += 4) Store32(base, slot + off, zero);
    Store32(base, slot + 12, vel::math::k::Word(base, vel::math::k::kLargeValue));
    Store32(base, slot + 16, vel::math::k::Word(base, vel::math::k::kLargeValue));
  }
  vel::guest::Call(&vel_3dObj_UpdateShadowClipRegistration, ctx, base, object);
  if (!(Rec<Obj3d>(base, object)->flags & o3::kSharedInstance)) {
    StartOwnMaterialAnimations(ctx, base, object);
    if (const uint32_t resource = ActShadow(base, object).resource; resource != 0) {
      vel::guest::CallByName("vel_RZResourceMgrBC_AcquireDiscardableData", ctx, base, resource, 1u, 0u);
    }
  }
  if (Rec<Obj3d>(base, object)->flags & kActDome) {
    const uint32_t handle = ActHandle(ctx, base, object);
    vel::guest::CallByName("vel_GRGraphicsMgr_AddDome", ctx, base, handle, uint32_t(Rec<Obj3d>(base, object)->domePriority));
  }
  if (Rec<Obj3d>(base, object)->flags & kActSpecial) {
    const uint32_t handle = ActHandle(ctx, base, object);
    const uint32_t count = Load32(base, kActSpecialCount);
    if (count < kActSpecialMax) {
      Store32(base, kActSpecialList + 4 * count, handle);
      Store32(base, kActSpecialCount, count + 1);
    }
  }
  Obj3d* o = Rec<Obj3d>(base, object);
  if ((o->haloParams[3] & 3u) != 0 && !(o->flags & kActInHaloList)) {
    o->flags = o->flags | kActInHaloList;
    vel::guest::StackFrame frame(ctx, base, 16);  // the array copies the value from its address
    Store32(base, frame.local(0), object);
    vel::guest::Call(&vel_BUArray_PushBack4, ctx, base, kActHaloList, frame.local(0));
  }
  const uint32_t shadow_flags = ActShadow(base, object).flags;
  if (shadow_flags & kActCastsLight) vel::guest::CallByName("vel_GRLightingMgr_AddShadowCaster3dObj", ctx, base, object);
  if (shadow_flags & kActSecondList) vel::guest::CallByName("vel_GRLightingMgr_AddShadowMap3dObj", ctx, base, object);
}

// (object): deactivation virtual.
KILN_GUEST_FUNCTION(vel_3dObj_Deactivate, 0) {
  const uint32_t object = ctx.r3.u32;
  vel::guest::CallAt<void>(kActGoDeactivateAddr, ctx, base, object);
  if (Rec<Obj3d>(base, object)->inShadowClipList) {
    Rec<Obj3d>(base, object)->inShadowClipList = 0;
    vel::guest::CallByName("vel_GRClipObjList_Unregister", ctx, base, o3::kShadowClipList,
                           object + static_cast<uint32_t>(offsetof(Obj3d, shadowClippable)));
  }
  vel::guest::CallByName("vel_GRClipObjList_Unregister", ctx, base, o3::kMainClipList,
                         object + static_cast<uint32_t>(offsetof(Obj3d, clipVptr)));
  if (!(Rec<Obj3d>(base, object)->flags & o3::kSharedInstance)) {
    if (const uint32_t resource = ActShadow(base, object).resource; resource != 0) {
      vel::guest::CallByName("vel_RZResourceMgrBC_ReleaseDiscardableData", ctx, base, resource, 0u);
    }
  }
  if (Rec<Obj3d>(base, object)->flags & kActDome) {
    vel::guest::CallByName("vel_GRGraphicsMgr_RemoveDome", ctx, base, ActHandle(ctx, base, object));
  }
  if (Rec<Obj3d>(base, object)->flags & kActSpecial) {
    vel::guest::CallByName("vel_GRGraphicsMgr_RemoveSpecialObject", ctx, base, ActHandle(ctx, base, object));
  }
  Obj3d* o = Rec<Obj3d>(base, object);
  if ((o->haloParams[3] & 3u) != 0 && (o->flags & kActInHaloList)) {
    o->flags = o->flags & ~kActInHaloList;
    auto* halo = Rec<BUArray>(base, kActHaloList);
    const uint32_t n = halo->count;
    for (uint32_t i = 0; i < n; ++i) {
      if (Load32(base, halo->data + 4 * i) != object) continue;
      Store32(base, halo->data + 4 * i, Load32(base, halo->data + 4 * (n - 1)));
      halo->count = n - 1;
      break;
    }
  }
  const uint32_t shadow_flags = ActShadow(base, object).flags;
  if (shadow_flags & kActCastsLight) vel::guest::CallByName("vel_GRLightingMgr_RemoveShadowCaster3dObj", ctx, base, object);
  if (shadow_flags & kActSecondList) vel::guest::CallByName("vel_GRLightingMgr_RemoveShadowMap3dObj", ctx, base, object);
}
