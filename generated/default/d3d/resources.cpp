// Reference counts, CPU locks and descriptions of resources. Objects this
// layer allocated carry kCommonOwnedByLibrary and are freed when their count
// reaches 0; headers that callers built (dynamic buffers, render-target
// records) are only counted, never freed.
#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"
#include "d3d/graphics_memory.h"

namespace xdk {


// ULONG D3DResource_AddRef(resource): the new count.
KILN_GUEST_FUNCTION(D3DResource_AddRef, 0) {
  XDK_D3D_TRACE("D3DResource_AddRef");
  const uint32_t resource = ctx.r3.u32;
  if (resource < d3d::kNullLimit) {
    ctx.r3.u64 = 0;
    return;
  }
  auto* r = d3d::At<d3d::D3DResourceHeader>(base, resource);
  r->refCount = r->refCount + 1;
  ctx.r3.u64 = r->refCount;
}

// ULONG D3DResource_Release(resource): the new count; a count already 0
// stays 0.
KILN_GUEST_FUNCTION(D3DResource_Release, 0) {
  XDK_D3D_TRACE("D3DResource_Release");
  const uint32_t resource = ctx.r3.u32;
  ctx.r3.u64 = 0;
  if (resource < d3d::kNullLimit) return;
  auto* r = d3d::At<d3d::D3DResourceHeader>(base, resource);
  const uint32_t count = r->refCount;
  if (count == 0) {
    XDK_D3D_LOG_ONCE("[d3d] Release of resource {:#x} whose count is already 0", resource);
    return;
  }
  r->refCount = count - 1;
  if (count == 1 && (r->common & d3d::kCommonOwnedByLibrary) != 0u) d3d::FreeGraphicsMemory(resource);
  ctx.r3.u64 = count - 1;
}

// void D3D_LockResource(resource, ...): one more CPU lock (units of 256 in
// the common word).
KILN_GUEST_FUNCTION(D3D_LockResource, 0) {
  XDK_D3D_TRACE("D3D_LockResource");
  const uint32_t resource = ctx.r3.u32;
  if (resource < d3d::kNullLimit) return;
  auto* r = d3d::At<d3d::D3DResourceHeader>(base, resource);
  const uint32_t common = r->common;
  if ((common & d3d::kCommonLockMask) == d3d::kCommonLockMask) {
    XDK_D3D_LOG_ONCE("[d3d] lock count of resource {:#x} saturated", resource);
    return;
  }
  r->common = common + d3d::kCommonLockUnit;
}

// void D3D_UnlockResource(resource): one lock fewer; an unlocked resource
// stays unlocked.
KILN_GUEST_FUNCTION(D3D_UnlockResource, 0) {
  XDK_D3D_TRACE("D3D_UnlockResource");
  const uint32_t resource = ctx.r3.u32;
  if (resource < d3d::kNullLimit) return;
  auto* r = d3d::At<d3d::D3DResourceHeader>(base, resource);
  const uint32_t common = r->common;
  if ((common & d3d::kCommonLockMask) != 0u) r->common = common - d3d::kCommonLockUnit;
}

// void D3DSurface_GetDesc(surface, D3DSURFACE_DESC*): format +0 (the code
// the header was built with), width +24, height +28.
KILN_GUEST_FUNCTION(D3DSurface_GetDesc, 0) {
  XDK_D3D_TRACE("D3DSurface_GetDesc");
  const uint32_t surface = ctx.r3.u32, desc = ctx.r4.u32;
  if (surface < d3d::kNullLimit || desc < d3d::kNullLimit) return;
  uint32_t w = 0, h = 0;
  d3d::SurfaceSize(base, surface, w, h);
  *d3d::At<vel::be<uint32_t>>(base, desc + 0) = uint32_t(d3d::At<d3d::D3DSurfaceHeader>(base, surface)->format);
  *d3d::At<vel::be<uint32_t>>(base, desc + 24) = w;
  *d3d::At<vel::be<uint32_t>>(base, desc + 28) = h;
}

}  // namespace xdk
