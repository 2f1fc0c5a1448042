// Shader constant setters: float registers of four floats and pixel-shader
// booleans, with their pending bits.
#include "d3d/call_trace.h"
#include "d3d/d3d.h"
#include "d3d/device_internal.h"

namespace xdk {

namespace {

// Copies count float4 registers from data into the bank from register start
// on and marks their pending bits (value bit 63 - r/4 for register r).
// Registers past 255 are not written.
void SetFloatConstants(uint8_t* base, d3d::D3DDeviceBlock* d, vel::be<float> (*bank)[4], vel::be<uint64_t>& pending,
                       uint32_t start, uint32_t data, uint32_t count) {
  if (start >= 256 || data < d3d::kNullLimit) return;
  if (count > 256 - start) count = 256 - start;
  const auto* src = d3d::At<vel::be<float>>(base, data);
  uint64_t bits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int c = 0; c < 4; ++c) bank[start + i][c] = float(src[4 * i + c]);
    bits |= d3d::ConstantPendingBit(start + i);
  }
  pending = pending | bits;
}

// (device, start, data, count) into the pixel-shader bank.
void SetPixelFloatConstants(PPCContext& ctx, uint8_t* base) {
  if (auto* d = d3d::DeviceAt(base, ctx.r3.u32)) {
    SetFloatConstants(base, d, d->pixelConstants, d->pixelConstantPending, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
  }
}

}  // namespace

// void D3DDevice_SetVertexShaderConstantFN(device, start, data, count, u64 mask)
// The pending bits are computed from start and count: callers that pass no
// fifth argument leave r7 unset, and those that pass one pass these bits.
KILN_GUEST_FUNCTION(D3DDevice_SetVertexShaderConstantFN, 0) {
  XDK_D3D_TRACE("D3DDevice_SetVertexShaderConstantFN");
  if (auto* d = d3d::DeviceAt(base, ctx.r3.u32)) {
    SetFloatConstants(base, d, d->vertexConstants, d->vertexConstantPending, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
  }
}

// void D3DDevice_SetPixelShaderConstantFN(device, start, data, count, u64 mask)
KILN_GUEST_FUNCTION(D3DDevice_SetPixelShaderConstantFN, 0) {
  XDK_D3D_TRACE("D3DDevice_SetPixelShaderConstantFN");
  SetPixelFloatConstants(ctx, base);
}

// void D3DDevice_SetPixelShaderConstantF(device, start, data, count)
KILN_GUEST_FUNCTION(D3DDevice_SetPixelShaderConstantF, 0) {
  XDK_D3D_TRACE("D3DDevice_SetPixelShaderConstantF");
  SetPixelFloatConstants(ctx, base);
}

// void D3DDevice_SetPixelShaderConstantB(device, start, const BOOL* data, count):
// boolean k is bit k of the pixel boolean words; misc pending bit 56.
KILN_GUEST_FUNCTION(D3DDevice_SetPixelShaderConstantB, 0) {
  XDK_D3D_TRACE("D3DDevice_SetPixelShaderConstantB");
  auto* d = d3d::DeviceAt(base, ctx.r3.u32);
  const uint32_t start = ctx.r4.u32, data = ctx.r5.u32;
  uint32_t count = ctx.r6.u32;
  if (d == nullptr || start >= 128 || data < d3d::kNullLimit) return;
  if (count > 128 - start) count = 128 - start;
  const auto* src = d3d::At<vel::be<uint32_t>>(base, data);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t k = start + i;
    const uint32_t bit = 1u << (k % 32);
    uint32_t w = d->pixelBooleans[k / 32];
    w = src[i] != 0u ? (w | bit) : (w & ~bit);
    d->pixelBooleans[k / 32] = w;
  }
  d->miscPending = d->miscPending | d3d::kMiscPendingConstants;
}

}  // namespace xdk
