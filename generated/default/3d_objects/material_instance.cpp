// The per-object material instance (made on first use), the text drawn into
// a material, and the material animation instance's initial values and time.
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

constexpr uint32_t kInstanceGetInstanceDataAddr = 0x820AC018u;
constexpr uint32_t kDistortion1At = 500, kDistortion2At = 496;

}  // namespace

// (object, material index) -> the material's instance record, made with its
// defaults on first use; 0 when the light-node pool has no record (the slot
// stays empty and callers skip the material).
KILN_GUEST_FUNCTION(vel_3dObj_GetMaterialInstance, 0) {
  namespace k = vel::math::k;
  const uint32_t object = ctx.r3.u32, index = ctx.r4.u32;
  const uint32_t data = vel::guest::CallAt<uint32_t>(kInstanceGetInstanceDataAddr, ctx, base, object);
  const uint32_t slot = Rec<Obj3dInstanceData>(base, data)->materialInstances + 4 * index;
  uint32_t record = Load32(base, slot);
  if (record == 0) {
    vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
    record = vel::guest::CallByName<uint32_t>("vel_GRLight_PoolAlloc", ctx, base);
    vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
    if (record == 0) {
      KILN_LOG_ERROR(vel, "[3d objects] no material instance record for material {} of {:08X}", index, object);
      ctx.r3.u64 = 0;
      return;
    }
    Store32(base, slot, record);
    auto* m = Rec<Obj3dMaterialInstance>(base, record);
    const float zero = k::F(base, k::kZeroA);
    m->flags = static_cast<uint8_t>((m->flags | 0x80) & ~0x40);
    m->drawnMaterial = static_cast<uint16_t>(index);
    m->animInstance = 0u;
    m->text = 0u;
    m->distortion1 = zero;
    m->distortion2 = zero;
    for (auto& s : m->specular) s = zero;
    if (const uint32_t model = Rec<Obj3dInstanceData>(base, data)->model; model != 0) {
      const uint32_t material = Load32(base, model + o3::kModelMaterials) + o3::kMaterialBytes * index;
      m->distortion1 = kiln::memory::Load<float>(base, material + kDistortion1At);
      m->distortion2 = kiln::memory::Load<float>(base, material + kDistortion2At);
    }
  }
  ctx.r3.u64 = record;
}

// (object, material index, text handle, ...): the arguments after the
// handle become a variable argument list (the register ones spilled to their
// home slots in the caller's parameter area, the rest already there) for
// the HUD text code, which formats the text into the material's text record.
KILN_GUEST_FUNCTION(vel_3dObj_MaterialSetFormattedText, 0) {
  const uint32_t object = ctx.r3.u32, index = ctx.r4.u32, handle = ctx.r5.u32;
  const uint32_t sp = ctx.r1.u32;
  for (uint32_t position = 3; position < 8; ++position) {
    kiln::memory::Store<uint64_t>(base, sp + 0x10 + 8 * position, ctx.gpr(3 + position).u64);
  }
  const uint32_t args = sp + 0x10 + 8 * 3;
  const uint32_t record = vel::guest::Call<uint32_t>(&vel_3dObj_GetMaterialInstance, ctx, base, object, index);
  if (record == 0) return;
  vel::guest::CallByName("vel_HUDText_SetMaterialText", ctx, base,
                         record + static_cast<uint32_t>(offsetof(Obj3dMaterialInstance, text)), handle, 0u, args);
}

KILN_GUEST_FUNCTION(vel_MaterialAnimInstance_Init, 0) {
  namespace k = vel::math::k;
  const uint32_t block = ctx.r3.u32;
  auto* m = Rec<MaterialAnimInstance>(base, block);
  const float zero = k::F(base, k::kZeroA);
  m->current = 0u;
  for (auto& b : m->outputs) b = 0;
  m->stateFlags = 0x10u;
  m->speedScale = k::F(base, k::kOneA);
  m->ownerHandle = 0xFFFFFFFFu;
  m->queuedFollower = 0u;
  m->followerMode = 0u;
  m->followerOwner = 0xFFFFFFFFu;
  for (auto& t : m->timesA) t = zero;
  for (auto& t : m->timesB) t = zero;
  for (auto& t : m->timesC) t = zero;
  for (auto& i : m->keysA) i = 0u;
  for (auto& i : m->keysB) i = 0u;
  for (auto& i : m->keysC) i = 0u;
  ctx.r3.u64 = block;
}

// (instance) -> f1: the largest channel time, from 0.0, in the channel order
// 568..580, 520..540, 584..600.
KILN_GUEST_FUNCTION(vel_MaterialAnimInstance_GetTime, 0) {
  const auto* m = Rec<MaterialAnimInstance>(base, ctx.r3.u32);
  float best = vel::math::k::F(base, vel::math::k::kZeroA);
  auto take = [&best](float t) {
    if (!(best > t)) best = t;
  };
  for (const auto& t : m->timesB) take(t);
  for (const auto& t : m->timesA) take(t);
  for (const auto& t : m->timesC) take(t);
  ctx.f1 = best;
}
