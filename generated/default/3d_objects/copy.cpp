// A 3D object's copy: a new record from the pool built from the source,
// with its own geometry or sharing the source's instance data.
#include "3d_objects/records.h"
#include "base/record.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
namespace o3 = vel::objects3d;

constexpr uint32_t kCopyGetInstanceDataAddr = 0x820AC018u;
constexpr uint32_t kCopyHandleAllocAddr = 0x820F5F48u;
constexpr uint32_t kCopyGroupTable = 0x824C8DF0u, kCopyGroupCount = 4096, kCopyGroupCamMask = 156;
constexpr uint32_t kCopyFlagMask = 0x00A15F62u;
constexpr uint32_t kCopyKeyAt = 268, kCopyGroupAt = 178;

}  // namespace

// (record, source instance data, share byte, copy key) -> record: the
// second and final layers, then own geometry from the source's model and
// skeleton, or the source's instance data shared.
KILN_GUEST_FUNCTION(vel_3dObj_ConstructFromSource, 0) {
  const uint32_t record = ctx.r3.u32, source_data = ctx.r4.u32, key = ctx.r6.u32;
  const bool share = (ctx.r5.u32 & 0xFF) != 0;
  vel::guest::Call(&vel_3dObj_Construct, ctx, base, record, key);
  if (!share) {
    const auto* d = Rec<Obj3dInstanceData>(base, source_data);
    vel::guest::CallByName("vel_3dObj_SetGeometryImpl", ctx, base, record, uint32_t(d->model), uint32_t(d->skeleton));
    Rec<Obj3d>(base, record)->self = record;
  } else {
    Obj3d* o = Rec<Obj3d>(base, record);
    o->instanceData = source_data;
    o->self = record;
    o->ownInstanceData = 0u;
    o->materialSlotCount = uint16_t{0};
    o->flags = o->flags | o3::kSharedInstance;
  }
  ctx.r3.u64 = record;
}

// (source, parent argument, share byte, group index) -> new object or 0.
// The slot is taken before the source is marked as shared, so an empty pool
// leaves the source as it was (and releasable).
KILN_GUEST_FUNCTION(vel_3dObj_Copy, 0) {
  const uint32_t source = ctx.r3.u32, parent_arg = ctx.r4.u32, share_arg = ctx.r5.u32, group = ctx.r6.u32;
  const bool share = (share_arg & 0xFF) != 0;
  const uint32_t source_data = vel::guest::CallAt<uint32_t>(kCopyGetInstanceDataAddr, ctx, base, source);
  const uint32_t copy = vel::guest::Call<uint32_t>(&vel_3dObj_PoolAlloc, ctx, base);
  if (copy == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  if (share) {
    Obj3d* s = Rec<Obj3d>(base, source);
    s->flags = s->flags | o3::kInstanceSource;
    auto* d = Rec<Obj3dInstanceData>(base, source_data);
    d->instanceCount = d->instanceCount + 1u;
  }
  vel::guest::Call(&vel_3dObj_ConstructFromSource, ctx, base, copy, source_data, share_arg & 0xFFu,
                   Load32(base, source + kCopyKeyAt));
  if (share) {
    Rec<Obj3d>(base, copy)->sourceObject = source;
  } else {
    kiln::memory::Store<uint16_t>(base, copy + kCopyGroupAt, static_cast<uint16_t>(group));
    vel::guest::CallByName("vel_3dObjInstanceData_CopySettings", ctx, base, source_data, copy,
                           uint32_t(Rec<Obj3d>(base, copy)->ownInstanceData));
  }
  if (Rec<Obj3d>(base, copy)->go.handle == 0xFFFFFFFFu) {
    Rec<Obj3d>(base, copy)->go.handle = vel::guest::CallAt<uint32_t>(kCopyHandleAllocAddr, ctx, base, copy);
  }
  Obj3d* c = Rec<Obj3d>(base, copy);
  const Obj3d* s = Rec<Obj3d>(base, source);
  c->lightEffectMask = s->lightEffectMask;
  c->clipDistance = s->clipDistance;
  c->fadeDistance = s->fadeDistance;
  for (int i = 0; i < 12; ++i) c->haloParams[i] = s->haloParams[i];
  c->opacity = s->opacity;
  c->distanceLimit2 = s->distanceLimit2;
  c->distanceLimit3 = s->distanceLimit3;
  // A group index of 4096 or more (or a group without a record) keeps the
  // constructor's camera mask.
  if (group < kCopyGroupCount) {
    if (const uint32_t g = Load32(base, kCopyGroupTable + 4 * group); g != 0) {
      c->renderCamMask = Load32(base, g + kCopyGroupCamMask);
    }
  }
  if (s->colorKeys != 0u && c->colorKeys == 0u) {
    const uint32_t keys = vel::guest::Call<uint32_t>(&vel_3dObjColorKeys_PoolAlloc, ctx, base);
    if (keys != 0) vel::guest::Call(&vel_3dObjColorKeys_Init, ctx, base, keys);
    Rec<Obj3d>(base, copy)->colorKeys = keys;
  }
  c = Rec<Obj3d>(base, copy);
  c->flags = c->flags | (uint32_t(Rec<Obj3d>(base, source)->flags) & kCopyFlagMask);
  vel::guest::Call(&vel_3dObj_CopyMotionTrails, ctx, base, source, copy, share_arg & 0xFFu);
  Rec<Obj3d>(base, copy)->domePriority = uint16_t(Rec<Obj3d>(base, source)->domePriority);
  vel::guest::CallByName("vel_GOGameObj_Copy", ctx, base, source, parent_arg, share_arg & 0xFFu, group, copy);
  ctx.r3.u64 = copy;
}
