// The two storage blocks the geometry set-up makes for a 3D object's
// instance data: the geometry-dependent block (its size and its carving)
// and the bone storage.
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
namespace o3 = vel::objects3d;

constexpr uint32_t kStoreBoneInitAddr = 0x820E6698u;  // vel_3dObjBone_Init
constexpr uint32_t kStoreA = 152, kStoreE = 154;      // model u16 counts
constexpr uint32_t kStoreNeedsSlot = 0x4;

uint32_t Round16(uint32_t n) { return (n + 15u) & ~15u; }

struct GeometryCounts {
  uint32_t a = 0, b = 0, c = 0, e = 0, flagged = 0;
  bool noBones = false;
};

GeometryCounts CountsOf(uint8_t* base, uint32_t object, uint32_t model) {
  GeometryCounts g;
  g.noBones = (Rec<Obj3d>(base, object)->flags & o3::kNoBoneStorage) != 0;
  if (model == 0) return g;
  g.a = kiln::memory::Load<uint16_t>(base, model + kStoreA);
  g.e = kiln::memory::Load<uint16_t>(base, model + kStoreE);
  g.b = Load32(base, model + o3::kModelLevelCount);
  g.c = Load32(base, model + o3::kModelMaterialCount);
  for (uint32_t i = 0; i < g.c; ++i) {
    const uint32_t material = Load32(base, model + o3::kModelMaterials) + o3::kMaterialBytes * i;
    if (Load32(base, material + o3::kMaterialFlagsB) & kStoreNeedsSlot) ++g.flagged;
  }
  return g;
}

// A zeroed part of `bytes` at the cursor, stored at `where`; the cursor moves.
uint32_t TakePart(uint8_t* base, uint32_t& cursor, uint32_t bytes) {
  const uint32_t at = cursor;
  if (bytes != 0) std::memset(Rec<uint8_t>(base, at), 0, bytes);
  cursor += bytes;
  return at;
}

}  // namespace

// (object, model or 0, counter address): adds the geometry block's size.
KILN_GUEST_FUNCTION(vel_3dObj_ComputeGeometryBlockSize, 0) {
  const uint32_t object = ctx.r3.u32, model = ctx.r4.u32, counter = ctx.r5.u32;
  const GeometryCounts g = CountsOf(base, object, model);
  uint32_t n = Load32(base, counter);
  if (!g.noBones) n += Round16(g.a * 4);
  n += g.c * 4;
  if (!g.noBones) n += (g.a != 0 ? g.b * 4 : 0) + g.b * 4;
  if (g.c != 0) n += g.c * 4 + 16 * g.flagged;
  n = Round16(n);
  if (g.a != 0) n += g.b * 12;
  if (g.e != 0) n += g.b * 16;
  Store32(base, counter, n);
}

// (object, model or 0, instance data, cursor address): carves the parts in
// the order of the size rule, then the renderer carves its arrays.
KILN_GUEST_FUNCTION(vel_3dObj_CarveGeometryBlock, 0) {
  const uint32_t object = ctx.r3.u32, model = ctx.r4.u32, data = ctx.r5.u32, cursor_at = ctx.r6.u32;
  const GeometryCounts g = CountsOf(base, object, model);
  uint32_t cursor = Load32(base, cursor_at);
  auto* d = Rec<Obj3dInstanceData>(base, data);
  const bool with_a = g.a != 0 && !g.noBones;
  d->aArray = with_a ? TakePart(base, cursor, Round16(g.a * 4)) : 0u;
  d->materialInstances = TakePart(base, cursor, g.c * 4);
  d->levelArray1 = with_a ? TakePart(base, cursor, g.b * 4) : 0u;
  d->levelArray2 = !g.noBones ? TakePart(base, cursor, g.b * 4) : 0u;
  if (g.c != 0) {
    const uint32_t table = cursor;
    uint32_t slot = table + g.c * 4;
    for (uint32_t i = 0; i < g.c; ++i) {
      const uint32_t material = Load32(base, model + o3::kModelMaterials) + o3::kMaterialBytes * i;
      if (Load32(base, material + o3::kMaterialFlagsB) & kStoreNeedsSlot) {
        Store32(base, table + 4 * i, slot);
        slot += 16;
      } else {
        Store32(base, table + 4 * i, 0);
      }
    }
    Rec<Obj3d>(base, object)->materialSlots = table;
    cursor = slot;
  }
  cursor = Round16(cursor);
  Store32(base, cursor_at, cursor);
  vel::guest::CallByName("vel_GRRender3dObj_CarveRenderArrays", ctx, base, object, model, cursor_at);
}

// (object, skeleton or 0, instance data, cursor address): the bone records,
// each with its bind-pose local matrix and its parent and owner links.
KILN_GUEST_FUNCTION(vel_3dObj_LayOutBones, 0) {
  const uint32_t object = ctx.r3.u32, skeleton = ctx.r4.u32, data = ctx.r5.u32, cursor_at = ctx.r6.u32;
  if (skeleton == 0) return;
  if (Rec<Obj3d>(base, object)->flags & o3::kNoBoneStorage) {
    Rec<Obj3dInstanceData>(base, data)->bones =
        vel::guest::CallByName<uint32_t>("vel_RZSkeleton_GetSharedBoneArray", ctx, base, skeleton);
    return;
  }
  const uint32_t bones = Load32(base, cursor_at), n = Load32(base, skeleton + 80);
  Rec<Obj3dInstanceData>(base, data)->bones = bones;
  Store32(base, cursor_at, bones + Round16(n * 144));
  for (uint32_t i = 0; i < n; ++i) vel::guest::CallAt<void>(kStoreBoneInitAddr, ctx, base, bones + 144 * i);
  const uint32_t descriptors = Load32(base, skeleton + 76), block = object + 32;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t descriptor = descriptors + 148 * i, bone = bones + 144 * i;
    std::memmove(Rec<uint8_t>(base, bone + 64), Rec<uint8_t>(base, descriptor), 64);
    const int32_t parent = static_cast<int32_t>(Load32(base, descriptor + 128));
    Rec<Obj3dBone>(base, bone)->parentLink = parent == -1 ? block : bones + 144 * static_cast<uint32_t>(parent);
    Rec<Obj3dBone>(base, bone)->ownerLink = block;
  }
  Store32(base, cursor_at, Round16(Load32(base, cursor_at)));
}
