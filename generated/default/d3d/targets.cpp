// Render-target and depth-stencil bindings, the viewport and the scissor
// rectangle, with the register-shadow words they determine.
#include <bit>

#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"

namespace xdk {


namespace {
constexpr uint32_t kColourInfoRegs[4] = {0x2884, 0x288C, 0x2890, 0x2894};
}

// void D3DDevice_SetRenderTarget(device, index, surface): binds a colour
// target; its colour-info word is the surface's second header word (EDRAM
// base and format).
KILN_GUEST_FUNCTION(D3DDevice_SetRenderTarget, 0) {
  XDK_D3D_TRACE("D3DDevice_SetRenderTarget");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t index = ctx.r4.u32;
  const uint32_t surface = ctx.r5.u32 < d3d::kNullLimit ? 0u : ctx.r5.u32;
  if (d == nullptr) return;
  if (index >= 4) {
    XDK_D3D_LOG_ONCE("[d3d] SetRenderTarget index {} out of range: ignored", index);
    return;
  }
  d3d::ReleaseBinding(base, d, d->colourTargets[index]);
  d->colourTargets[index] = surface;
  d->Reg(kColourInfoRegs[index]) = surface ? uint32_t(d3d::At<d3d::D3DSurfaceHeader>(base, surface)->words[1]) : 0u;
  d3d::UpdateColourWriteMask(d);
  if (index == 0) d3d::UpdateScissor(base, d);
}

// void D3DDevice_SetDepthStencilSurface(device, surface): the depth and
// stencil tests are on in the control word only while a surface is bound.
KILN_GUEST_FUNCTION(D3DDevice_SetDepthStencilSurface, 0) {
  XDK_D3D_TRACE("D3DDevice_SetDepthStencilSurface");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  if (d == nullptr) return;
  d3d::ReleaseBinding(base, d, d->depthStencil);
  d->depthStencil = ctx.r4.u32 < d3d::kNullLimit ? 0u : ctx.r4.u32;
  d3d::UpdateDepthControl(d);
}

// void D3DDevice_SetViewport(device, const D3DVIEWPORT9*): the record is
// x, y, width, height (u32) and min z, max z (floats). The device keeps it
// as six floats and the transform as scale and offset words.
KILN_GUEST_FUNCTION(D3DDevice_SetViewport, 0x8222A698) {
  XDK_D3D_TRACE("D3DDevice_SetViewport");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t vp = ctx.r4.u32;
  if (d == nullptr || vp < d3d::kNullLimit) return;
  auto* in = d3d::At<vel::be<uint32_t>>(base, vp);
  const float x = float(uint32_t(in[0])), y = float(uint32_t(in[1]));
  const float w = float(uint32_t(in[2])), h = float(uint32_t(in[3]));
  const float min_z = std::bit_cast<float>(uint32_t(in[4]));
  const float max_z = std::bit_cast<float>(uint32_t(in[5]));
  const float values[6] = {x, y, w, h, min_z, max_z};
  for (int i = 0; i < 6; ++i) d->viewport[i] = values[i];
  const float half_w = w * 0.5f, half_h = h * 0.5f;
  const float words[6] = {half_w, x + half_w, -half_h, y + half_h, max_z - min_z, min_z};
  for (int i = 0; i < 6; ++i) d->Reg(d3d::reg::kViewportXScale + 4 * i) = std::bit_cast<uint32_t>(words[i]);
}

// void D3DDevice_SetScissorRect(device, const RECT*): left, top, right,
// bottom; in force while ScissorTestEnable is set.
KILN_GUEST_FUNCTION(D3DDevice_SetScissorRect, 0) {
  XDK_D3D_TRACE("D3DDevice_SetScissorRect");
  d3d::D3DDeviceBlock* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t rect = ctx.r4.u32;
  if (d == nullptr || rect < d3d::kNullLimit) return;
  auto* in = d3d::At<vel::be<int32_t>>(base, rect);
  for (int i = 0; i < 4; ++i) d->scissor[i] = in[i];
  d3d::UpdateScissor(base, d);
}

}  // namespace xdk
