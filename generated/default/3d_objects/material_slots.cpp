// The per-material slot table of a shared instance, material animations
// started and positioned on an object's materials, and the shadow
// parameter block with its shadow clip registration.
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "base/thread_data.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace o3 = vel::objects3d;

constexpr uint32_t kSlotsGetInstanceDataAddr = 0x820AC018u;
constexpr uint32_t kSlotsResourceReleaseAddr = 0x82172C38u;  // (resource) -> new count
constexpr uint32_t kShadowLengthFactor = 0x82067DCCu;
constexpr uint32_t kAllocMaterialSlotsAddr = 0x820E3060u, kFreeMaterialSlotsAddr = 0x820E3138u;
constexpr uint32_t kMaterialNeedsSlot = 0x4;
constexpr uint32_t kAnimTimeSet = 0x8;

KILN_IMAGE_UNKNOWN("3d objects: shadow fade length factor", kShadowLengthFactor, 4);

uint32_t MaterialAddress(uint8_t* base, uint32_t model, uint32_t i) {
  return Load32(base, model + o3::kModelMaterials) + o3::kMaterialBytes * i;
}

// The object's own instance data's model when the material index is below
// its count, else 0 (the checks of the start and the set-time).
uint32_t AnimatedModel(uint8_t* base, uint32_t object, uint32_t index) {
  const uint32_t own = Rec<Obj3d>(base, object)->ownInstanceData;
  if (own == 0) return 0;
  const uint32_t model = Rec<Obj3dInstanceData>(base, own)->model;
  if (model == 0 || index >= Load32(base, model + o3::kModelMaterialCount)) return 0;
  return model;
}

}  // namespace

void vel::objects3d::ReleaseMaterialSlotReferences(PPCContext& ctx, uint8_t* base, uint32_t table, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = Load32(base, table + 4 * i);
    if (slot == 0) continue;
    for (uint32_t w = 0; w < 16; w += 4) {
      if (const uint32_t ref = Load32(base, slot + w); ref != 0) {
        vel::guest::CallAt<uint32_t>(kSlotsResourceReleaseAddr, ctx, base, ref);
      }
    }
  }
}

void vel::objects3d::RebuildMaterialSlotsOnCountChange(PPCContext& ctx, uint8_t* base, uint32_t object,
                                                       bool rebuild_without_model) {
  const Obj3d* o = Rec<Obj3d>(base, object);
  const uint32_t model = Rec<Obj3dInstanceData>(base, o->instanceData)->model;
  if (model == 0 && !rebuild_without_model) return;
  const uint32_t count = model != 0 ? Load32(base, model + o3::kModelMaterialCount) : 0u;
  if (count == o->materialSlotCount) return;
  vel::guest::CallAt<void>(kFreeMaterialSlotsAddr, ctx, base, object, uint32_t(o->materialSlotCount));
  vel::guest::CallAt<void>(kAllocMaterialSlotsAddr, ctx, base, object);
}

// (object): a zero-filled table of one pointer per material and one 16-byte
// slot per material whose flags B have 0x4.
KILN_GUEST_FUNCTION(vel_3dObj_AllocMaterialSlots, kAllocMaterialSlotsAddr) {
  const uint32_t object = ctx.r3.u32;
  const uint32_t model = Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->instanceData)->model;
  if (model == 0) return;
  const uint32_t n = Load32(base, model + o3::kModelMaterialCount);
  if (n == 0) {
    Rec<Obj3d>(base, object)->materialSlotCount = uint16_t{0};
    return;
  }
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (Load32(base, MaterialAddress(base, model, i) + o3::kMaterialFlagsB) & kMaterialNeedsSlot) ++k;
  }
  const uint32_t bytes = n * 4 + k * 16;
  const uint32_t table = vel::memory::Alloc(ctx, base, bytes, 16, vel::memory::kHeapIdFromTag);
  if (table == 0) {
    KILN_LOG_ERROR(vel, "[3d objects] no memory for the {}-byte material slot table of {:08X}", bytes, object);
    return;
  }
  std::memset(Rec<uint8_t>(base, table), 0, bytes);
  uint32_t cursor = table + n * 4;
  for (uint32_t i = 0; i < n; ++i) {
    if (Load32(base, MaterialAddress(base, model, i) + o3::kMaterialFlagsB) & kMaterialNeedsSlot) {
      Store32(base, table + 4 * i, cursor);
      cursor += 16;
    }
  }
  Obj3d* o = Rec<Obj3d>(base, object);
  o->materialSlots = table;
  o->materialSlotCount = static_cast<uint16_t>(n);
}

// (object, entries to visit): the slots' references released, the table freed.
KILN_GUEST_FUNCTION(vel_3dObj_FreeMaterialSlots, kFreeMaterialSlotsAddr) {
  const uint32_t object = ctx.r3.u32, count = ctx.r4.u32;
  const uint32_t table = Rec<Obj3d>(base, object)->materialSlots;
  if (table != 0) {
    o3::ReleaseMaterialSlotReferences(ctx, base, table, count);
    vel::memory::FreeUser(ctx, base, table);
    Rec<Obj3d>(base, object)->materialSlots = 0u;
  }
  Rec<Obj3d>(base, object)->materialSlotCount = uint16_t{0};
}

// (object, material, key, descriptor, play flags, owner handle, query record).
KILN_GUEST_FUNCTION(vel_3dObj_MaterialAnimStart, 0) {
  const uint32_t object = ctx.r3.u32, index = ctx.r4.u32, key = ctx.r5.u32, descriptor = ctx.r6.u32;
  const uint32_t play_flags = ctx.r7.u32, owner = ctx.r8.u32, query = ctx.r9.u32;
  if (descriptor == 0 || AnimatedModel(base, object, index) == 0) return;
  const uint32_t record = vel::guest::Call<uint32_t>(&vel_3dObj_GetMaterialInstance, ctx, base, object, index);
  if (record == 0) return;
  uint32_t instance = Rec<Obj3dMaterialInstance>(base, record)->animInstance;
  if (instance == 0) {
    instance = vel::memory::Alloc(ctx, base, sizeof(MaterialAnimInstance), 16, vel::memory::kHeapIdFromTag);
    if (instance == 0) {
      KILN_LOG_ERROR(vel, "[3d objects] no memory for a material animation of {:08X}", object);
      return;
    }
    vel::guest::Call(&vel_MaterialAnimInstance_Init, ctx, base, instance);
    Rec<Obj3dMaterialInstance>(base, record)->animInstance = instance;
  }
  vel::guest::CallByName("vel_MaterialAnimInstance_Play", ctx, base, instance, descriptor, play_flags, owner, query,
                         key);
}

// (object, material, f1 time): every channel of a played animation to the time.
KILN_GUEST_FUNCTION(vel_3dObj_MaterialAnimSetTime, 0) {
  const uint32_t object = ctx.r3.u32, index = ctx.r4.u32;
  const float time = static_cast<float>(ctx.f1);
  if (AnimatedModel(base, object, index) == 0) return;
  const uint32_t table = Rec<Obj3dInstanceData>(base, Rec<Obj3d>(base, object)->ownInstanceData)->materialInstances;
  const uint32_t record = table != 0 ? Load32(base, table + 4 * index) : 0u;
  if (record == 0) return;
  const uint32_t instance = Rec<Obj3dMaterialInstance>(base, record)->animInstance;
  if (instance == 0) return;
  auto* m = Rec<MaterialAnimInstance>(base, instance);
  for (auto& t : m->timesA) t = time;
  for (auto& t : m->timesB) t = time;
  for (auto& t : m->timesC) t = time;
  m->stateFlags = m->stateFlags | kAnimTimeSet;
}

// (object, 80-byte block): stored in the effective instance data, then kept
// in range (radius above 0, fade length below the length, LOD level known).
KILN_GUEST_FUNCTION(vel_3dObj_SetShadowParams, 0) {
  namespace k = vel::math::k;
  const uint32_t object = ctx.r3.u32, given = ctx.r4.u32;
  const uint32_t data = vel::guest::CallAt<uint32_t>(kSlotsGetInstanceDataAddr, ctx, base, object);
  const uint32_t at = data + static_cast<uint32_t>(offsetof(Obj3dInstanceData, shadow));
  std::memmove(Rec<uint8_t>(base, at), Rec<uint8_t>(base, given), sizeof(Obj3dShadowParams));
  auto* block = Rec<Obj3dShadowParams>(base, at);
  if (!(block->radius > k::F(base, k::kZeroA))) block->radius = k::F(base, k::kOneA);
  const auto* in = Rec<Obj3dShadowParams>(base, given);
  if (!(float(in->fadeLength) < float(in->length))) {
    block->fadeLength = float(in->length) * k::F(base, kShadowLengthFactor);
  }
  const uint32_t model = Rec<Obj3dInstanceData>(base, data)->model;
  if (model != 0 && block->lodLevel >= Load32(base, model + o3::kModelLevelCount)) block->lodLevel = 15;
}

// (object): the shadow clippable part registered while the object is live
// and shown, casts a 3D-object shadow and has a shadow length.
KILN_GUEST_FUNCTION(vel_3dObj_UpdateShadowClipRegistration, 0) {
  const uint32_t object = ctx.r3.u32;
  Obj3d* o = Rec<Obj3d>(base, object);
  if (o->clipSlot == 0u) return;
  const auto* block = Rec<Obj3dShadowParams>(base, o->instanceData + offsetof(Obj3dInstanceData, shadow));
  const bool wanted = float(block->length) > vel::math::k::F(base, vel::math::k::kZeroA) &&
                      (o->go.flags & 0x81u) == 0x81u && (block->flags & 0x1u);
  if (wanted == (o->inShadowClipList != 0)) return;
  o->inShadowClipList = wanted ? 1 : 0;
  vel::guest::CallByName(wanted ? "vel_GRClipObjList_Register" : "vel_GRClipObjList_Unregister", ctx, base,
                         o3::kShadowClipList, object + static_cast<uint32_t>(offsetof(Obj3d, shadowClippable)));
}
