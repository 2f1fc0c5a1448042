// Camera objects: their pool, construction (base, then camera), destruction,
// clone and copy. The render part (post-effect and shadow-map blocks, the
// resources they hold) is the renderer's, reached by address or name.
#include <atomic>
#include <bit>
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "logic/game_object.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using vel::guest::CallAt;
namespace cm = vel::logic::camera;

VEL_BUPOOL_BIND_AS(vel_GOCamera_PoolAlloc, vel_GOCamera_PoolFree, vel_GOCamera_PoolAddBlock, vel::logic::pools::kCamera);
// The pool under the name the pool constructors give its descriptor.
KILN_GUEST_ALIAS(vel_GOCameraNode_Alloc, vel_GOCamera_PoolAlloc);
KILN_GUEST_ALIAS(vel_GOCameraNode_Free, vel_GOCamera_PoolFree);
KILN_GUEST_ALIAS(vel_GOCameraNode_Grow, vel_GOCamera_PoolAddBlock);

const kiln::ImageClassSlot kCameraClassSlots[] = {{&vel_GOCamera_DeletingDestroy, 0}, {&vel_GOCamera_Clone, 0}};
KILN_IMAGE_CLASS_TABLE("GOCamera", cm::kClassTable, kCameraClassSlots);
const kiln::ImageClassSlot kCameraBaseClassSlots[] = {{&vel_GOCameraBase_DeletingDestroy, 0}};
KILN_IMAGE_CLASS_TABLE("GOCameraBase", cm::kBaseClassTable, kCameraBaseClassSlots);

namespace {

// Image floats of the constructed camera.
constexpr uint32_t kCamFov = 0x82067C54u, kCamNear = 0x82067B78u, kCamFar = 0x82067AD4u, kCamProj0 = 0x82067FF4u,
                   kCamProj1 = 0x82067B00u, kCamLodReset = 0x82068000u;
constexpr uint32_t kLargestFloat = 0x7F7FFFFFu;

GOCamera* CameraRec(uint8_t* base, uint32_t c) { return vel::base::Rec<GOCamera>(base, c); }

// One more reference on a texture resource (count at +0x30), atomically:
// other threads hold references to the same resources.
void AddTextureRef(uint8_t* base, uint32_t texture) {
  auto* word = vel::base::Rec<uint32_t>(base, texture + 0x30);
  std::atomic_ref<uint32_t> count(*word);
  uint32_t old = count.load();
  while (!count.compare_exchange_weak(old, __builtin_bswap32(__builtin_bswap32(old) + 1))) {
  }
}

}  // namespace

KILN_IMAGE_UNKNOWN("camera: field-of-view angle", kCamFov, 4);
KILN_IMAGE_UNKNOWN("camera: near clipping distance", kCamNear, 4);
KILN_IMAGE_UNKNOWN("camera: far clipping distance", kCamFar, 4);
KILN_IMAGE_UNKNOWN("camera: first projection value", kCamProj0, 4);
KILN_IMAGE_UNKNOWN("camera: second projection value", kCamProj1, 4);
KILN_IMAGE_UNKNOWN("camera: LOD transition reset distance", kCamLodReset, 4);

// () -> a camera slot (not constructed) or 0; a block it adds comes from heap 0.
KILN_GUEST_FUNCTION(vel_GOCamera_New, 0x820E7120) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t slot = Call<uint32_t>(&vel_GOCamera_PoolAlloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = slot;
}

// (record, name CRC): the common record of type 261 and the camera's own
// fields up to the camera screen.
KILN_GUEST_FUNCTION(vel_GOCameraBase_Construct, 0x820E73E8) {
  uint32_t c = ctx.r3.u32;
  Call(&vel_GOGameObj_Construct, ctx, base, c, ctx.r4.u32, vel::logic::gobj::kCamera);
  GOCamera* cam = CameraRec(base, c);
  cam->object.classTable = cm::kBaseClassTable;
  auto set = [&](vel::be<float>& f, uint32_t a) { f = std::bit_cast<float>(vel::math::k::Word(base, a)); };
  set(cam->fov, kCamFov);
  set(cam->aspect, vel::math::k::kMinusOneA);
  set(cam->nearClip, kCamNear);
  set(cam->farClip, kCamFar);
  set(cam->projection[0], kCamProj0);
  set(cam->projection[1], kCamProj1);
  cam->eyeTextures[0] = 0;
  cam->eyeTextures[1] = 0;
  for (auto* rect : {cam->viewRect, cam->secondRect}) {
    set(rect[0], vel::math::k::kZeroA);
    set(rect[1], vel::math::k::kZeroA);
    set(rect[2], vel::math::k::kOneA);
    set(rect[3], vel::math::k::kOneA);
  }
  set(cam->screenOrigin[0], vel::math::k::kZeroA);
  set(cam->screenOrigin[1], vel::math::k::kZeroA);
  cam->screenSize[0] = static_cast<float>(static_cast<int32_t>(vel::base::Load32(base, cm::kScreenWidth)));
  cam->screenSize[1] = static_cast<float>(static_cast<int32_t>(vel::base::Load32(base, cm::kScreenHeight)));
  cam->mode = 0;
  cam->clipCam = 0;
  cam->renderMask = 0xFFFFFFFFu;
  set(cam->lodResetDistance, kCamLodReset);
  cam->screen = 0;
  ctx.r3.u64 = c;
}

// (record, name CRC) -> record: the base, the renderer's parameter blocks,
// the array and the limits.
KILN_GUEST_FUNCTION(vel_GOCamera_Construct, 0x820E7190) {
  uint32_t c = ctx.r3.u32;
  Call(&vel_GOCameraBase_Construct, ctx, base, c, ctx.r4.u32);
  vel::guest::CallByName(cm::kInitPostFx, ctx, base, c + static_cast<uint32_t>(offsetof(GOCamera, postFx)));
  vel::guest::CallByName(cm::kInitShadowMap, ctx, base, c + static_cast<uint32_t>(offsetof(GOCamera, shadowMap)));
  GOCamera* cam = CameraRec(base, c);
  std::memset(&cam->array, 0, sizeof cam->array);
  cam->flag324 = 1;
  for (auto& limit : cam->limits) limit = kLargestFloat;
  cam->object.classTable = cm::kClassTable;
  ctx.r3.u64 = c;
}

// (camera, flags): detached from the renderer's views, its render part
// released with the common destructor, and with bit 0 back to the pool.
KILN_GUEST_FUNCTION(vel_GOCamera_DeletingDestroy, 0x820E7220) {
  uint32_t c = ctx.r3.u32, flags = ctx.r4.u32;
  CameraRec(base, c)->object.classTable = cm::kClassTable;
  Call(&vel_GOGameObj_CancelWorkerJobs, ctx, base, c);
  CallAt(cm::kDetachCameraAddr, ctx, base, c);
  CallAt(cm::kDestroyRenderPartAddr, ctx, base, c);
  if (flags & 1) Call(&vel_GOCamera_PoolFree, ctx, base, c);
  ctx.r3.u64 = c;
}

// (object, flags): a camera base only; its slot is the generic pool's.
KILN_GUEST_FUNCTION(vel_GOCameraBase_DeletingDestroy, 0x820E7560) {
  uint32_t c = ctx.r3.u32, flags = ctx.r4.u32;
  CameraRec(base, c)->object.classTable = cm::kBaseClassTable;
  Call(&vel_Object_InitHandleSlot, ctx, base, c);
  Call(&vel_Object_Destroy, ctx, base, c);
  if (flags & 1) Call(&vel_ObjectPool_Free, ctx, base, c);
  ctx.r3.u64 = c;
}

// (source, r4, -, package, destination or 0) -> the copy: the render part,
// then the camera fields and the common part. When no camera can be had the
// answer is 0 and nothing is copied (the common copy would otherwise make a
// plain object in its place).
KILN_GUEST_FUNCTION(vel_GOCamera_Clone, 0x820E7290) {
  uint32_t s = ctx.r3.u32, r4 = ctx.r4.u32, r5 = ctx.r5.u32, package = ctx.r6.u32, d = ctx.r7.u32;
  if (d == 0) {
    d = Call<uint32_t>(&vel_GOCamera_New, ctx, base);
    if (d == 0) {
      ctx.r3.u64 = 0;
      return;
    }
    Call(&vel_GOCamera_Construct, ctx, base, d, static_cast<uint32_t>(CameraRec(base, s)->object.nameCrc));
  }
  ctx.r3.u64 = CallAt<uint32_t>(cm::kCopyRenderPartAddr, ctx, base, s, r4, r5, package, d);
}

// (source, r4, r5, package, destination) -> the result of the common copy.
KILN_GUEST_FUNCTION(vel_GOCamera_CopyFrom, 0x820E72F0) {
  uint32_t s = ctx.r3.u32, r4 = ctx.r4.u32, r5 = ctx.r5.u32, package = ctx.r6.u32, d = ctx.r7.u32;
  if (d == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  {
    GOCamera* src = CameraRec(base, s);
    GOCamera* dst = CameraRec(base, d);
    std::memcpy(dst->viewRect, src->viewRect, offsetof(GOCamera, clipCam) - offsetof(GOCamera, viewRect));
    dst->aspect = src->aspect;
    dst->fov = src->fov;
    dst->nearClip = src->nearClip;
    dst->farClip = src->farClip;
    for (int i = 0; i < 2; ++i) {
      dst->eyeTextures[i] = src->eyeTextures[i];
      if (src->eyeTextures[i] != 0) AddTextureRef(base, src->eyeTextures[i]);
    }
  }
  ctx.r3.u64 = Call<uint32_t>(&vel_GOGameObj_CloneFrom, ctx, base, s, r4, r5, package, d);
}
