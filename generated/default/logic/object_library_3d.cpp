// Object library: a 3D object's fields from its stored record (geometry,
// animation tree, flags, distances, update gate) and its shadow parameters.
#include <cstring>

#include "base/record.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "files/resources/resource.h"
#include "logic/object_library.h"
#include "math/constants.h"
#include "update_gate/update_gate.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallByName;

namespace {

constexpr uint32_t kO3Flags = 0x12C, kO3Bytes158 = 0x158, kO3Scale15C = 0x15C;
constexpr uint32_t kO3Word18C = 0x18C, kO3Fade = 0x138, kO3Clip = 0x13C, kO3Dist140 = 0x140, kO3Dist144 = 0x144;
constexpr uint32_t kO3Half334 = 0x334;
constexpr uint32_t kO3Shared = 0x4;
constexpr uint32_t kO3GateBytes = 72;

bool O3Names(uint32_t crc) { return crc != 0 && crc != 0xFFFFFFFFu; }
float O3F(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }
void O3SetF(uint8_t* base, uint32_t a, float v) { kiln::memory::Store<float>(base, a, v); }
uint32_t O3Find(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t crc) {
  if (!O3Names(crc)) return 0;
  return CallByName<uint32_t>("vel_RZResourceMgrBC_FindRecord", ctx, base, vel::resources::kResourceMgr, type, crc);
}

}  // namespace

uint32_t vel::logic::objlib::SkeletonData(uint8_t* base, uint32_t object) {
  uint32_t model = Load32(base, object + k3dModelInstance);
  return model != 0 ? Load32(base, model + 0x2C) : 0;
}

// (3D object, record block).
KILN_GUEST_FUNCTION(vel_PAK_Read3dObjShadowParams, 0x820F3788) {
  uint32_t object = ctx.r3.u32, block = ctx.r4.u32;
  vel::guest::StackFrame frame(ctx, base, sizeof(PAKShadowParams));
  uint32_t params = frame.local(0);
  std::memset(Rec<uint8_t>(base, params), 0, sizeof(PAKShadowParams));
  uint32_t texture = O3Find(ctx, base, 4, Rec<PAK3dObjRecord>(base, block)->shadowTextureCrc);
  uint32_t skeleton = vel::logic::objlib::SkeletonData(base, object);
  uint32_t bone_crc = Rec<PAK3dObjRecord>(base, block)->shadowBoneCrc;
  uint32_t bone = (bone_crc == 0xFFFFFFFFu || skeleton == 0)
                      ? 255u
                      : CallByName<uint32_t>("vel_BoneCRCTable_Find", ctx, base, skeleton, bone_crc);
  auto* r = Rec<PAK3dObjRecord>(base, block);
  auto* p = Rec<PAKShadowParams>(base, params);
  uint32_t flags = r->shadowFlags;
  if (texture == 0) flags = (flags & ~0x220u) | 0x140u;
  p->flags = flags;
  p->word04 = uint32_t(r->shadow6C);
  p->bone = bone;
  p->word0C = uint32_t(r->shadow74);
  p->byte10 = r->shadowByte79;
  p->byte11 = r->shadowByte78;
  for (int i = 0; i < 4; ++i) p->words[i] = uint32_t(r->shadowWords[i]);
  p->textureData = texture != 0 ? Load32(base, texture + 0x08) : 0xFFFFFFFFu;
  p->texture = texture;
  std::memcpy(p->floats, r->shadowFloats, sizeof(p->floats));
  if (float(p->floats[4]) == O3F(base, vel::math::k::kZeroA)) p->floats[4] = O3F(base, vel::math::k::kLargeValue);
  p->word4C = uint32_t(r->shadowB0);
  CallByName("vel_3dObj_SetShadowParams", ctx, base, object, params);
}

// (3D object, record block): the 3D object's fields in the order the table
// of the object library gives.
KILN_GUEST_FUNCTION(vel_PAK_Setup3dObjFromRecord, 0x820F4478) {
  uint32_t object = ctx.r3.u32, block = ctx.r4.u32;
  auto R = [&] { return Rec<PAK3dObjRecord>(base, block); };
  float zero = O3F(base, vel::math::k::kZeroA), large = O3F(base, vel::math::k::kLargeValue);
  uint32_t geometry = 0, skeleton_res = 0;
  uint32_t templ = vel::logic::objlib::FindTemplate(ctx, base, 258u, Load32(base, block + 0x4C), 1u);
  if (templ != 0) {
    CallByName("vel_3dObj_InstanciateFrom", ctx, base, object, templ);
  } else {
    geometry = O3Find(ctx, base, 2, R()->geometryCrc);
    skeleton_res = O3Find(ctx, base, 3, R()->skeletonCrc);
    if (geometry != 0 || skeleton_res != 0) CallByName("vel_3dObj_SetGeometryImpl", ctx, base, object, skeleton_res, geometry);
    Call(&vel_PAK_Read3dObjShadowParams, ctx, base, object, block);
    if (uint32_t tree = O3Find(ctx, base, 24, R()->animTreeCrc)) {
      CallByName("vel_ANAnimTree_InitializeFromResource", ctx, base, object, Load32(base, tree + 0x08));
      vel::guest::CallAt(vel::logic::objlib::kExtResourceRelease, ctx, base, tree);
    }
  }
  std::memcpy(Rec<uint8_t>(base, object + kO3Bytes158), R()->bytesC8, 4);
  O3SetF(base, object + kO3Scale15C, O3F(base, vel::math::k::kOneA));
  uint16_t f3 = R()->flags3d;
  uint32_t flags = Load32(base, object + kO3Flags);
  if (f3 & 0x0001) {
    flags |= 0x00004000u;
    kiln::memory::Store<uint16_t>(base, object + kO3Half334, R()->word66);
  }
  if (f3 & 0x0200) flags |= 0x00000400u;
  if (f3 & 0x0800) flags |= 0x00001000u;
  if (f3 & 0x0400) flags |= 0x00800000u;
  if (f3 & 0x0100) flags |= 0x00000002u;
  if (f3 & 0x0004) flags |= 0x00000800u;
  Store32(base, object + kO3Flags, flags);
  if (f3 & 0x1000) {
    uint32_t data = Call<uint32_t>(&vel_3dObj_GetInstanceData, ctx, base, object);
    for (uint32_t i = 0; i < 4; ++i) Store32(base, data + 0x10 + 4 * i, R()->instanceWords[i]);
  }
  if ((R()->boneFlags & 1u) != 0 && geometry != 0) {
    uint32_t bone = CallByName<uint32_t>("vel_BoneCRCTable_Find", ctx, base, geometry, uint32_t(R()->boneCrc));
    if ((Load32(base, object + kO3Flags) & kO3Shared) == 0 && bone <= 255) {
      uint32_t data = Call<uint32_t>(&vel_3dObj_GetInstanceData, ctx, base, object);
      Store32(base, data + 0x100, bone | ((R()->boneFlags & 2u) != 0 ? 0x30000000u : 0x10000000u));
    }
  }
  if (geometry != 0) vel::guest::CallAt(vel::logic::objlib::kExtResourceRelease, ctx, base, geometry);
  if (skeleton_res != 0) vel::guest::CallAt(vel::logic::objlib::kExtResourceRelease, ctx, base, skeleton_res);
  Store32(base, object + kO3Word18C, R()->word58);
  float clip = R()->clipDistance;
  if (clip == zero) clip = large;
  bool fade_was_clip = Load32(base, object + kO3Fade) == Load32(base, object + kO3Clip);
  O3SetF(base, object + kO3Clip, clip);
  if (fade_was_clip) O3SetF(base, object + kO3Fade, clip);
  float fade = R()->fadeDistance;
  O3SetF(base, object + kO3Fade, fade == zero ? clip : fade);
  float d120 = R()->distance120;
  O3SetF(base, object + kO3Dist144, d120 == zero ? large : d120);
  float d11C = R()->distance11C;
  O3SetF(base, object + kO3Dist140, d11C);
  if (d11C == zero) {
    O3SetF(base, object + kO3Dist140, large);
    O3SetF(base, object + kO3Dist144, large);
  }
  if ((Load32(base, object + kO3Flags) & kO3Shared) == 0) {
    vel::guest::StackFrame frame(ctx, base, 0x60 + kO3GateBytes);
    uint32_t gate = frame.local(0), params = frame.local(0x60);
    std::memset(Rec<uint8_t>(base, gate), 0, 0x60);
    std::memcpy(Rec<uint8_t>(base, params), R()->gateParams, kO3GateBytes);
    Call<uint32_t>(&vel_UpdateGate_CopyParams, ctx, base, gate, params);
    vel::guest::CallAt(0x820AECD8u, ctx, base, object, gate);
  }
}
