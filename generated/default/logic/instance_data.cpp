// 3D-object instance-data accessors: the instance-data block (own or the
// shared default one), one bone record, and the specular colour of one or
// every material.

#include "base/record.h"
#include "logic/game_object.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::CallByName;

namespace {

constexpr uint32_t kIdDefaultBlock = 0x825514A0u, kIdDefaultGuard = 0x825515A4u;
constexpr uint32_t kId3dFlags = 0x12C, kIdOwnBlock = 0x150, kIdUsesDefault = 0x04000000u;
constexpr uint32_t kIdBones = 0x28, kIdSkeleton = 0x2C, kIdMaterials = 0x30, kIdBoneCount = 0x50;
constexpr uint32_t kIdBoneBytes = 144, kIdMaterialBytes = 960, kIdMaterialRecords = 0x54, kIdMaterialCount = 0x6C;
constexpr uint32_t kIdAllMaterials = 0xFFFFFFFEu;

uint32_t IdBlockOf(PPCContext& ctx, uint8_t* base, uint32_t object) {
  if ((Load32(base, object + kId3dFlags) & kIdUsesDefault) == 0) return Load32(base, object + kIdOwnBlock);
  if ((Load32(base, kIdDefaultGuard) & 1) == 0) {
    Store32(base, kIdDefaultGuard, Load32(base, kIdDefaultGuard) | 1);
    CallByName("vel_3dObjInstanceData_Init", ctx, base, kIdDefaultBlock);
  }
  return kIdDefaultBlock;
}

void IdSetSpecular(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t set, uint32_t i, const uint32_t rgb[3]) {
  uint32_t r = CallByName<uint32_t>("vel_3dObj_GetMaterialInstance", ctx, base, object, i);
  for (uint32_t c = 0; c < 3; ++c) Store32(base, r + 0x14 + 4 * c, rgb[c]);
  Store32(base, r + 0x20, Load32(base, Load32(base, set + kIdMaterialRecords) + kIdMaterialBytes * i + 0x194));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_3dObj_GetInstanceData, 0x820AC018) { ctx.r3.u64 = IdBlockOf(ctx, base, ctx.r3.u32); }

KILN_GUEST_FUNCTION(vel_3dObj_GetBoneRecord, 0x820ABE38) {
  uint32_t index = ctx.r4.u32;
  uint32_t d = IdBlockOf(ctx, base, ctx.r3.u32);
  uint32_t skeleton = Load32(base, d + kIdSkeleton);
  if (skeleton == 0) {
    ctx.r3.u64 = Load32(base, d + kIdBones);
    return;
  }
  ctx.r3.u64 = index < Load32(base, skeleton + kIdBoneCount) ? Load32(base, d + kIdBones) + kIdBoneBytes * index : 0;
}

// (object, material index or -2 for all, r5 = red:green, r6 = blue:fourth).
KILN_GUEST_FUNCTION(vel_3dObj_MaterialSetSpecularColor, 0x820ABEC0) {
  uint32_t object = ctx.r3.u32, index = ctx.r4.u32;
  const uint32_t rgb[3] = {static_cast<uint32_t>(ctx.r5.u64 >> 32), static_cast<uint32_t>(ctx.r5.u64),
                           static_cast<uint32_t>(ctx.r6.u64 >> 32)};
  uint32_t set = Load32(base, IdBlockOf(ctx, base, object) + kIdMaterials);
  if (set == 0) return;
  uint32_t count = Load32(base, set + kIdMaterialCount);
  if (index == kIdAllMaterials) {
    for (uint32_t i = 0; i < count; ++i) IdSetSpecular(ctx, base, object, set, i, rgb);
  } else if (index < count) {
    IdSetSpecular(ctx, base, object, set, index, rgb);
  }
}
