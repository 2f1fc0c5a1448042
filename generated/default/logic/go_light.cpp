// Light objects: their pool, the light-base and light construction, set-up
// from the stored record, clone, entering and leaving the world (clip list,
// resources, shadow lists, light array) and destruction.
#include <bit>
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "logic/game_object.h"
#include "logic/typed_objects.h"
#include "math/constants.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using vel::guest::CallAt;
using vel::guest::CallByName;
namespace lt = vel::logic::light;

VEL_BUPOOL_BIND_AS(vel_GOLightPool_Alloc, vel_GOLightPool_Free, vel_GOLightPool_AddBlock, vel::logic::pools::kLight);
// The pool under the name the pool constructors give its descriptor.
KILN_GUEST_ALIAS(vel_GOZoneNode_Alloc, vel_GOLightPool_Alloc);
KILN_GUEST_ALIAS(vel_GOZoneNode_Free, vel_GOLightPool_Free);
KILN_GUEST_ALIAS(vel_GOZoneNode_Grow, vel_GOLightPool_AddBlock);

const kiln::ImageClassSlot kLightClassSlots[] = {{&vel_GOLight_DeletingDestructor, 0}, {&vel_GOLight_Clone, 0},
                                                 {nullptr, 0},
                                                 {nullptr, 0},
                                                 {&vel_GOLight_RemoveFromWorld, 0}};
KILN_IMAGE_CLASS_TABLE("GOLight", lt::kClassTable, kLightClassSlots);
const kiln::ImageClassSlot kLightSubSlots[] = {{&vel_GOLight_DeletingDestructorThunk, 0}};
KILN_IMAGE_CLASS_TABLE("GOLight sub-record", lt::kSubClassTable, kLightSubSlots);
const kiln::ImageClassSlot kLightBaseClassSlots[] = {{&vel_GOLightBase_DeletingDestructor, 0}};
KILN_IMAGE_CLASS_TABLE("GOLightBase", lt::kBaseClassTable, kLightBaseClassSlots);
const kiln::ImageClassSlot kLightBaseSubSlots[] = {{&vel_GOLightBase_DeletingDestructorThunk, 0}};
KILN_IMAGE_CLASS_TABLE("GOLightBase sub-record", lt::kBaseSubClassTable, kLightBaseSubSlots);
KILN_IMAGE_UNKNOWN("light: first shadow parameter", lt::kShadowA, 4);
KILN_IMAGE_UNKNOWN("light: second shadow parameter", lt::kShadowB, 4);

namespace {

constexpr uint32_t kAcquireDiscardableAddr = 0x82177E40u;  // (resource, priority, flags)
constexpr uint32_t kReleaseDiscardableAddr = 0x821780D8u;  // (resource, flags)
constexpr uint32_t kPushBack4Addr = 0x82105EB8u;           // vel_BUArray_PushBack4 (array, value address)
constexpr uint32_t kSwapRemove4Addr = 0x821D2408u;         // vel_BUArray_SwapRemoveValue4 (array, value address)
constexpr uint32_t kRemoveShadow3dAddr = 0x820C9410u;      // vel_GRLightingMgr_RemoveShadow3dObjCastLight (light)

GOLight* LightRec(uint8_t* base, uint32_t l) { return vel::base::Rec<GOLight>(base, l); }
float LightK(uint8_t* base, uint32_t a) { return vel::math::k::F(base, a); }
void LightCopyWord(vel::be<float>& f, uint8_t* base, uint32_t a) { f = std::bit_cast<float>(vel::math::k::Word(base, a)); }

// A resource named by CRC at set-up: handle (type 4) and a referenced
// resource; CRC 0 and 0xFFFFFFFF name none.
void LightResource(PPCContext& ctx, uint8_t* base, uint32_t crc, vel::be<uint32_t>& handle, vel::be<uint32_t>& res) {
  handle = 0xFFFFFFFFu;
  if (crc == 0 || crc == 0xFFFFFFFFu) return;
  handle = CallByName<uint32_t>("vel_RZResourceMgrBC_FindHandleByTypeCRC", ctx, base, 4u, crc);
  res = CallAt<uint32_t>(vel::logic::kGoResourceByHandleAddr, ctx, base, static_cast<uint32_t>(handle));
}

// The pair rule: (0, 0) -> (L, L); (0, b) -> (K, K + b); (a, 0) -> (a, L).
void LightPair(uint8_t* base, vel::be<float>* pair, float a, float b) {
  const float k = LightK(base, lt::kFalloffK), large = LightK(base, vel::math::k::kLargeValue);
  if (a == 0.0f && b == 0.0f) {
    pair[0] = large;
    pair[1] = large;
  } else if (a == 0.0f) {
    pair[0] = k;
    pair[1] = k + b;
  } else if (b == 0.0f) {
    pair[0] = a;
    pair[1] = large;
  } else {
    pair[0] = a;
    pair[1] = b;
  }
}

uint32_t ClipListOf(uint32_t flags) {
  if (flags & lt::kPoint) return lt::kPointClipList;
  if (flags & lt::kSpot) return lt::kSpotClipList;
  return 0;
}

// Appends or swap-removes the light's address in the light array, under its lock.
void LightArrayChange(PPCContext& ctx, uint8_t* base, uint32_t l, uint32_t fn) {
  vel::guest::StackFrame frame(ctx, base, 16);
  vel::base::Store32(base, frame.local(0), l);
  vel::base::Lock(ctx, base, lt::kLightArrayLock);
  CallAt(fn, ctx, base, lt::kLightArray, frame.local(0));
  vel::base::Unlock(ctx, base, lt::kLightArrayLock);
}

}  // namespace

// () -> a light slot (not constructed) or 0; a block it adds comes from heap 0.
KILN_GUEST_FUNCTION(vel_GOLight_New, 0x820F66C8) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t slot = Call<uint32_t>(&vel_GOLightPool_Alloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = slot;
}

KILN_GUEST_FUNCTION(vel_GOLightBase_Construct, 0x820F6738) {
  uint32_t l = ctx.r3.u32;
  Call(&vel_GOGameObj_Construct, ctx, base, l, ctx.r4.u32, vel::logic::gobj::kLight);
  GOLight* light = LightRec(base, l);
  light->subClassTable = lt::kClippableClassTable;
  light->subClassTable = lt::kBaseSubClassTable;
  light->object.classTable = lt::kBaseClassTable;
  light->cameraMask = 15;
  light->clipIndex = 0xFFFFFFFFu;
  light->clipSlot = 0;
  light->lightFlags = 0;
  for (auto* f : {&light->colour[0], &light->colour[1], &light->colour[2], &light->intensity, &light->falloffStart,
                  &light->falloffEnd, &light->innerAngle, &light->innerCos, &light->outerAngle, &light->outerCos,
                  &light->param178, &light->param17C, &light->params190[0], &light->params190[1],
                  &light->params198[0], &light->params198[1]})
    LightCopyWord(*f, base, vel::math::k::kZeroA);
  for (auto* f : {&light->spot[0], &light->spot[1], &light->param1B0, &light->shadow3d, &light->shadowCast,
                  &light->shadowMap})
    LightCopyWord(*f, base, vel::math::k::kOneA);
  LightCopyWord(light->shadow1CC[0], base, lt::kShadowA);
  LightCopyWord(light->shadow1CC[1], base, lt::kShadowB);
  light->frameValue = 0;
  light->resource0 = 0;
  light->resource1 = 0;
  for (auto& w : light->words1BC) w = 0;
  light->word1E0 = 0;
  for (auto& w : light->renderData) w = 0;
  light->handle0 = 0xFFFFFFFFu;
  light->handle1 = 0xFFFFFFFFu;
  ctx.r3.u64 = l;
}

KILN_GUEST_FUNCTION(vel_GOLight_Construct, 0x820F68C8) {
  uint32_t l = ctx.r3.u32;
  Call(&vel_GOLightBase_Construct, ctx, base, l, ctx.r4.u32);
  GOLight* light = LightRec(base, l);
  std::memset(light->position, 0, sizeof(GOLight) - offsetof(GOLight, position));
  light->clearedFrame = 0xFFFFFFFFu;
  for (auto& a : light->accumulators) a = 0.0f;
  light->object.classTable = lt::kClassTable;
  light->subClassTable = lt::kSubClassTable;
  ctx.r3.u64 = l;
}

// (light, stored record): the light's fields from the stored light record.
KILN_GUEST_FUNCTION(vel_GOLight_SetupFromRecord, 0x820F6C70) {
  uint32_t l = ctx.r3.u32, s = ctx.r4.u32;
  GOLight* light = LightRec(base, l);
  auto f = [&](uint32_t off) { return std::bit_cast<float>(vel::base::Load32(base, s + off)); };
  auto w = [&](uint32_t off) { return vel::base::Load32(base, s + off); };
  uint32_t flags = w(0x50);
  bool directional = (flags & lt::kDirectional) != 0;
  uint32_t bytes = directional ? 0x54 : 0x58;
  const float scale = LightK(base, lt::kColourScale);
  for (uint32_t i = 0; i < 3; ++i)
    light->colour[i] = static_cast<float>(vel::base::Rec<uint8_t>(base, s + bytes + i)[0]) * scale;
  light->intensity = f(directional ? 0x60 : 0x64);
  if (light->intensity > 0.0f) flags |= lt::kLit;
  float end = f(0x70), start = f(0x6C);
  const float k = LightK(base, lt::kFalloffK);
  if (start == 0.0f) {
    start = k;
    end = k + end;
  }
  if (end == 0.0f) end = k;
  if (start == end) start = end - 1.0f;
  light->falloffStart = start;
  light->falloffEnd = end;
  for (uint32_t i = 0; i < 2; ++i) {
    float v = f(0xB8 + 4 * i);
    light->spot[i] = v == 0.0f ? 1.0f : v;
  }
  light->innerAngle = f(0x74);
  light->innerCos = static_cast<float>(std::cos(static_cast<double>(f(0x74))));
  light->outerAngle = f(0x78);
  light->outerCos = static_cast<float>(std::cos(static_cast<double>(f(0x78))));
  light->frameValue = w(0x7C);
  LightResource(ctx, base, w(0x80), light->handle0, light->resource0);
  for (uint32_t i = 0; i < 3; ++i) light->words16C[i] = w(0x84 + 4 * i);
  light->param178 = f(0x90);
  float p17c = f(0x94), floor = LightK(base, lt::kParamFloor);
  light->param17C = p17c < floor ? floor : p17c;
  light->params198[0] = f(0xA0);
  light->params198[1] = f(0xA4);
  if (light->param178 > 0.0f) flags |= lt::kParam178;
  else flags &= ~lt::kParam178;
  LightResource(ctx, base, w(0xF4), light->handle1, light->resource1);
  LightPair(base, light->pair1A8, f(0x98), f(0x9C));
  light->shadow3d = f(0xC8);
  light->shadowCast = f(0xCC);
  light->shadowMap = f(0xE8);
  for (uint32_t i = 0; i < 4; ++i) light->words1BC[i] = w(0xD0 + 4 * i);
  light->shadow1CC[0] = f(0xE0);
  light->shadow1CC[1] = f(0xE4);
  LightPair(base, light->pair1D8, f(0xEC), f(0xF0));
  const float large = LightK(base, vel::math::k::kLargeValue);
  for (uint32_t i = 0; i < 2; ++i) {
    float v = f(0xA8 + 4 * i);
    light->far180[i] = v == 0.0f ? large : v;
  }
  light->words188[0] = w(0xB0);
  light->words188[1] = w(0xB4);
  light->params190[0] = f(0xC0);
  light->params190[1] = f(0xC4);
  light->lightFlags = flags;
}

// (source, r4, r5, package, destination or 0) -> the copy, or 0 when no
// light slot can be had. The camera mask comes from the copy's package; a
// package that is not loaded leaves the constructed mask.
KILN_GUEST_FUNCTION(vel_GOLight_Clone, 0x820F6A38) {
  uint32_t s = ctx.r3.u32, r4 = ctx.r4.u32, r5 = ctx.r5.u32, package = ctx.r6.u32, d = ctx.r7.u32;
  if (d == 0) {
    d = Call<uint32_t>(&vel_GOLight_New, ctx, base);
    if (d == 0) {
      ctx.r3.u64 = 0;
      return;
    }
    Call(&vel_GOLight_Construct, ctx, base, d, static_cast<uint32_t>(LightRec(base, s)->object.nameCrc));
  }
  auto copy = [&](size_t from, size_t to_end) {
    std::memcpy(vel::base::Rec<uint8_t>(base, d + static_cast<uint32_t>(from)),
                vel::base::Rec<uint8_t>(base, s + static_cast<uint32_t>(from)), to_end - from);
  };
  copy(offsetof(GOLight, lightFlags), offsetof(GOLight, handle0));       // +0x12C..+0x160
  copy(offsetof(GOLight, words16C), offsetof(GOLight, handle1));         // +0x16C..+0x19C
  copy(offsetof(GOLight, pair1A8), offsetof(GOLight, param1B0));         // +0x1A8, +0x1AC
  copy(offsetof(GOLight, shadow3d), offsetof(GOLight, renderData));      // +0x1B4..+0x1E0
  GOLight* src = LightRec(base, s);
  GOLight* dst = LightRec(base, d);
  dst->handle0 = src->handle0;
  dst->handle1 = src->handle1;
  if (package < 4096) {
    uint32_t record = vel::base::Load32(base, lt::kPackageTable + 4 * package);
    if (record != 0) dst->cameraMask = vel::base::Load32(base, record + lt::kPackageCameraMask);
  }
  for (auto [handle, res] : {std::pair{&dst->handle0, &dst->resource0}, std::pair{&dst->handle1, &dst->resource1}})
    *res = *handle != 0xFFFFFFFFu
               ? CallAt<uint32_t>(vel::logic::kGoResourceByHandleAddr, ctx, base, static_cast<uint32_t>(*handle))
               : 0u;
  ctx.r3.u64 = Call<uint32_t>(&vel_GOGameObj_CloneFrom, ctx, base, s, r4, r5, package, d);
}

KILN_GUEST_FUNCTION(vel_GOLight_AddToWorld, 0x820F7048) {
  uint32_t l = ctx.r3.u32;
  Call(&vel_GOGameObj_AddToWorld, ctx, base, l);
  GOLight* light = LightRec(base, l);
  uint32_t flags = light->lightFlags;
  if (uint32_t list = ClipListOf(flags); list != 0)
    CallByName("vel_GRClipObjList_Register", ctx, base, list, l + static_cast<uint32_t>(offsetof(GOLight, subClassTable)));
  for (uint32_t r : {static_cast<uint32_t>(light->resource0), static_cast<uint32_t>(light->resource1)})
    if (r != 0) CallAt(kAcquireDiscardableAddr, ctx, base, r, 1u, 0u);
  if (flags & lt::kShadowCast) CallByName("vel_GRLightingMgr_AddShadowCastingLight", ctx, base, l);
  if (flags & lt::kShadow3d) CallByName("vel_GRLightingMgr_AddShadow3dObjCastLight", ctx, base, l);
  if (flags & lt::kInArray) LightArrayChange(ctx, base, l, kPushBack4Addr);
}

KILN_GUEST_FUNCTION(vel_GOLight_RemoveFromWorld, 0x820F7160) {
  uint32_t l = ctx.r3.u32;
  Call(&vel_GOGameObj_RemoveFromWorld, ctx, base, l);
  GOLight* light = LightRec(base, l);
  uint32_t flags = light->lightFlags;
  if (uint32_t list = ClipListOf(flags); list != 0)
    CallByName("vel_GRClipObjList_Unregister", ctx, base, list,
               l + static_cast<uint32_t>(offsetof(GOLight, subClassTable)));
  for (uint32_t r : {static_cast<uint32_t>(light->resource0), static_cast<uint32_t>(light->resource1)})
    if (r != 0) CallAt(kReleaseDiscardableAddr, ctx, base, r, 0u);
  if (flags & lt::kShadowCast) CallByName("vel_GRLightingMgr_RemoveShadowCastingLight", ctx, base, l);
  if (flags & lt::kShadow3d) CallAt(kRemoveShadow3dAddr, ctx, base, l);
  if (flags & lt::kInArray) LightArrayChange(ctx, base, l, kSwapRemove4Addr);
}

// (light): releases the two resources and the five renderer data records,
// then the common part.
KILN_GUEST_FUNCTION(vel_GOLight_Destruct, 0x820F6998) {
  uint32_t l = ctx.r3.u32;
  GOLight* light = LightRec(base, l);
  light->object.classTable = lt::kClassTable;
  light->subClassTable = lt::kSubClassTable;
  Call(&vel_GOGameObj_CancelWorkerJobs, ctx, base, l);
  for (uint32_t r : {static_cast<uint32_t>(light->resource0), static_cast<uint32_t>(light->resource1)})
    if (r != 0) CallAt(vel::logic::kGoResourceReleaseAddr, ctx, base, r);
  for (auto& record : light->renderData) {
    if (record == 0) continue;
    CallByName("vel_ObjRenderData_FreeBuffers", ctx, base, static_cast<uint32_t>(record));
    vel::logic::zone::FreeBlock(ctx, base, record);
    record = 0;
  }
  light->subClassTable = lt::kClippableClassTable;
  Call(&vel_Object_Destroy, ctx, base, l);
  ctx.r3.u64 = l;
}

KILN_GUEST_FUNCTION(vel_GOLight_DeletingDestructor, 0x820F6948) {
  uint32_t l = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_GOLight_Destruct, ctx, base, l);
  if (flags & 1) Call(&vel_GOLightPool_Free, ctx, base, l);
  ctx.r3.u64 = l;
}

KILN_GUEST_FUNCTION(vel_GOLightBase_DeletingDestructor, 0x820F6868) {
  uint32_t l = ctx.r3.u32, flags = ctx.r4.u32;
  LightRec(base, l)->subClassTable = lt::kClippableClassTable;
  Call(&vel_Object_Destroy, ctx, base, l);
  if (flags & 1) Call(&vel_ObjectPool_Free, ctx, base, l);
  ctx.r3.u64 = l;
}

// The sub-record's deleting destructors: from light + 0x11C to the light.
KILN_GUEST_FUNCTION(vel_GOLight_DeletingDestructorThunk, 0x820F76B0) {
  ctx.r3.u64 = ctx.r3.u32 - static_cast<uint32_t>(offsetof(GOLight, subClassTable));
  vel_GOLight_DeletingDestructor(ctx, base);
}
KILN_GUEST_FUNCTION(vel_GOLightBase_DeletingDestructorThunk, 0x820F76A8) {
  ctx.r3.u64 = ctx.r3.u32 - static_cast<uint32_t>(offsetof(GOLight, subClassTable));
  vel_GOLightBase_DeletingDestructor(ctx, base);
}
