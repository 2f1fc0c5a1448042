// Creating and releasing the one device of the process, the device calls
// whose effects no other party reads, and the gamma tables.
#include <atomic>

#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"
#include "d3d/graphics_memory.h"
#include "d3d/render_states.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

namespace xdk {

namespace {

// Bytes the renderer's inline appends may write past the ring's end word:
// they check "past the end" only before they write, so the end word stays
// this far before the end of the caller's ring memory.
constexpr uint32_t kRingMargin = 0x10000;
constexpr uint32_t kPresentRingSize = 0x54;
constexpr uint32_t kPresentRingAddress = 0x58;

std::atomic<uint32_t> g_device{0};

int64_t Failure(uint32_t code) { return int32_t(code); }

}  // namespace

// HRESULT Direct3D_CreateDevice(adapter, D3DPRESENT_PARAMETERS*, IDirect3DDevice9** out):
// allocates the device block in physical memory, fills the render-state and
// sampler-state setter tables, initialises the critical section at +0x3BE4
// and takes the command ring from the present parameters (+0x54 size, +0x58
// address). One device per process: a second call while one exists fails.
KILN_GUEST_FUNCTION(Direct3D_CreateDevice, 0) {
  XDK_D3D_TRACE("Direct3D_CreateDevice");
  const uint32_t params = ctx.r4.u32;
  const uint32_t out = ctx.r5.u32;
  if (params < d3d::kNullLimit || out < d3d::kNullLimit) {
    ctx.r3.s64 = Failure(d3d::kD3DErrInvalidCall);
    return;
  }
  const uint32_t ring_size = *d3d::At<vel::be<uint32_t>>(base, params + kPresentRingSize);
  const uint32_t ring = *d3d::At<vel::be<uint32_t>>(base, params + kPresentRingAddress);
  if (ring < d3d::kNullLimit || ring_size <= kRingMargin) {
    KILN_LOG_ERROR(vel, "[d3d] CreateDevice: command ring {:#x} of {} bytes is unusable", ring, ring_size);
    ctx.r3.s64 = Failure(d3d::kD3DErrInvalidCall);
    return;
  }
  if (g_device.load() != 0) {
    KILN_LOG_ERROR(vel, "[d3d] CreateDevice: a device already exists ({:#x})", g_device.load());
    ctx.r3.s64 = Failure(d3d::kD3DErrInvalidCall);
    return;
  }
  const uint32_t device = d3d::AllocGraphicsMemory(base, d3d::kDeviceBlockSize);
  if (device == 0) {
    ctx.r3.s64 = Failure(d3d::kD3DErrOutOfMemory);
    return;
  }
  g_device.store(device);
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, device);
  for (uint32_t i = 0; i < d3d::kRenderStateSetterCount; ++i) {
    const auto& row = d3d::kRenderStateSetters[i];
    d->renderStateSetters[row.state / 4] = vel::guest::AddressOf(row.setter);
  }
  for (uint32_t i = 0; i < d3d::kSamplerStateSetterCount; ++i) {
    const auto& row = d3d::kSamplerStateSetters[i];
    d->samplerStateSetters[row.state / 4] = vel::guest::AddressOf(row.setter);
  }
  d->ringStart = ring;
  d->ringWrite = ring;
  d->ringEnd = ring + ring_size - kRingMargin;
  d->ringCapacity = kRingMargin;
  d->presentWidth = *d3d::At<vel::be<uint32_t>>(base, params + 0);
  d->presentHeight = *d3d::At<vel::be<uint32_t>>(base, params + 4);
  for (int s = 0; s < d3d::kSamplers; ++s) d->mipCeiling[s] = 13;
  d->ownerThread = ctx.thread_id;
  vel::guest::Call(&RtlInitializeCriticalSection, ctx, base, device + 0x3BE4u);
  *d3d::At<vel::be<uint32_t>>(base, out) = device;
  ctx.r3.u64 = 0;
}

// ULONG D3DDevice_Release(device): the device block is freed and another
// device may be created. Result 0.
KILN_GUEST_FUNCTION(D3DDevice_Release, 0) {
  XDK_D3D_TRACE("D3DDevice_Release");
  uint32_t device = ctx.r3.u32;
  if (device >= d3d::kNullLimit && g_device.compare_exchange_strong(device, 0)) d3d::FreeGraphicsMemory(device);
  ctx.r3.u64 = 0;
}

// Device calls whose effect no party of this system reads (screen-extent
// queries, shader register split, hierarchical-Z/stencil flush, predication,
// and the device function display start-up calls after its first clear):
// accepted and answered without effect.
KILN_GUEST_FUNCTION(D3DDevice_SetScreenExtentQueryMode, 0) { XDK_D3D_TRACE("D3DDevice_SetScreenExtentQueryMode"); }
KILN_GUEST_FUNCTION(D3DDevice_SetShaderGPRAllocation, 0) { XDK_D3D_TRACE("D3DDevice_SetShaderGPRAllocation"); }
KILN_GUEST_FUNCTION(D3DDevice_FlushHiZStencil, 0) { XDK_D3D_TRACE("D3DDevice_FlushHiZStencil"); }
KILN_GUEST_FUNCTION(D3DDevice_SetPredication, 0) { XDK_D3D_TRACE("D3DDevice_SetPredication"); }
KILN_GUEST_FUNCTION(D3DDevice_AfterFirstClear, 0x822346A8) { XDK_D3D_TRACE("D3DDevice_AfterFirstClear"); }

namespace {

// Copies 3 x 512 bytes of gamma table from the caller's ramp into the
// device's gamma tables: 256 u16 entries per channel, or 128 {base, delta}
// pairs of u16 in the same bytes.
void CopyGammaTables(uint8_t* base, uint32_t device, uint32_t ramp) {
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, device);
  if (d == nullptr || ramp < d3d::kNullLimit) return;
  const auto* src = d3d::At<vel::be<uint16_t>>(base, ramp);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) d->gamma[c][i] = uint16_t(src[256 * c + i]);
}

}  // namespace

// void D3DDevice_SetGammaRamp(device, const D3DGAMMARAMP*): red,
// green, blue ramps of 256 u16 each.
KILN_GUEST_FUNCTION(D3DDevice_SetGammaRamp, 0) {
  XDK_D3D_TRACE("D3DDevice_SetGammaRamp");
  CopyGammaTables(base, ctx.r3.u32, ctx.r4.u32);
}

// void D3DDevice_SetPWLGamma(device, const D3DPWLGAMMA*): red, green,
// blue tables of 128 {u16 base, u16 delta} segments each.
KILN_GUEST_FUNCTION(D3DDevice_SetPWLGamma, 0) {
  XDK_D3D_TRACE("D3DDevice_SetPWLGamma");
  CopyGammaTables(base, ctx.r3.u32, ctx.r4.u32);
}

}  // namespace xdk
