// Discardable data of a material's textures: loaded, dropped and tested
// slot by slot, at once on the calling thread or through the resource
// manager's asynchronous queue; and the lookup in the mesh texture map.
#include "base/record.h"
#include "files/resources/request_queue.h"
#include "renderer/material.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kResourceDiscardable = 12;  // the resource's discardable-data record
constexpr uint32_t kResourceFlags = 72, kResourceResident = 0x1;
constexpr uint32_t kResidencyCheckSlot = 5;  // class-table entry at +20
constexpr uint32_t kNoKey = 0xFFFFFFFFu;
// The resource manager's discardable-data operations.
constexpr uint32_t kLoadDiscardableNow = 0x82174328u;     // (record, request, priority)
constexpr uint32_t kReleaseDiscardableNow = 0x821746E8u;  // (record, request)
constexpr uint32_t kEnqueueLoad = 0x82172D68u;            // (queue, request, priority)
constexpr uint32_t kEnqueueRelease = 0x82172F10u;         // (queue, request)

// The slot's resource request {0, 0, resource} in an 8-byte local.
uint32_t SlotRequest(uint8_t* base, const vel::guest::StackFrame& frame, uint32_t resource) {
  const uint32_t request = frame.local(0);
  vel::base::Store32(base, request, 0);
  vel::base::Store32(base, request + 4, resource);
  return request;
}

RendererMaterial* ResidencyMaterial(uint8_t* base, uint32_t m) { return Rec<RendererMaterial>(base, m); }

}  // namespace

namespace {

// Calls `each(resource, request)` for every slot of the material that has a
// resource (never past the twelve slots), with the slot's request built in
// an 8-byte local.
template <typename Each>
void ForEachSlotRequest(PPCContext& ctx, uint8_t* base, uint32_t m, Each each) {
  vel::guest::StackFrame frame(ctx, base, 8);
  for (uint32_t k = 0; k < ResidencyMaterial(base, m)->slotCount && k < kMaterialTextureSlots; ++k) {
    const uint32_t resource = ResidencyMaterial(base, m)->slots[k].resource;
    if (resource != 0) each(resource, SlotRequest(base, frame, resource));
  }
}

}  // namespace

KILN_GUEST_FUNCTION(vel_Material_LoadDiscardableData, 0x82110D18) {
  const uint32_t m = ctx.r3.u32, priority = ctx.r4.u32;
  const bool immediate = (ctx.r5.u32 & 0xFF) != 0;
  ForEachSlotRequest(ctx, base, m, [&](uint32_t resource, uint32_t request) {
    if (immediate) {
      vel::guest::CallAt(kLoadDiscardableNow, ctx, base, resource + kResourceDiscardable, request, priority);
    } else {
      vel::guest::CallAt(kEnqueueLoad, ctx, base, vel::resources::kRequestQueue, request, priority);
    }
  });
}

KILN_GUEST_FUNCTION(vel_Material_UnloadDiscardableData, 0x82110DB0) {
  const uint32_t m = ctx.r3.u32;
  const bool immediate = (ctx.r4.u32 & 0xFF) != 0;
  ForEachSlotRequest(ctx, base, m, [&](uint32_t resource, uint32_t request) {
    if (immediate) {
      vel::guest::CallAt(kReleaseDiscardableNow, ctx, base, resource + kResourceDiscardable, request);
    } else {
      vel::guest::CallAt(kEnqueueRelease, ctx, base, vel::resources::kRequestQueue, request);
    }
  });
}

KILN_GUEST_FUNCTION(vel_Material_IsDiscardableDataLoaded, 0x82110E40) {
  const uint32_t m = ctx.r3.u32;
  for (uint32_t k = 0; k < ResidencyMaterial(base, m)->slotCount && k < kMaterialTextureSlots; ++k) {
    const uint32_t resource = ResidencyMaterial(base, m)->slots[k].resource;
    if (resource == 0) continue;
    if ((vel::base::Load32(base, resource + kResourceFlags) & kResourceResident) == 0 ||
        (vel::guest::CallVirtual<uint32_t>(ctx, base, resource, kResidencyCheckSlot, 0u) & 0xFF) == 0) {
      ctx.r3.u64 = 0;
      return;
    }
  }
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_MeshTextureMap_Find, 0x82110ED8) {
  const uint32_t key = ctx.r3.u32;
  const uint32_t count = vel::base::Load32(base, kMeshTextureMapCount);
  for (uint32_t i = 0; i < count; ++i) {
    if (vel::base::Load32(base, kMeshTextureMap + 8 * i) == key) {
      ctx.r3.u64 = kMeshTextureMap + 8 * i;
      return;
    }
  }
  ctx.r3.u64 = key == kNoKey ? kMeshTextureMap : 0u;
}
