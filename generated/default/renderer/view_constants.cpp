// The view and world shader constants: camera view and projection into the
// vertex and pixel constant registers every engine shader reads, and the
// per-object world matrix combined with the stored view.
#include <cstring>

#include "base/record.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "d3dx/d3dx_math.h"
#include "d3dx/d3dx_transforms.h"
#include "math/constants.h"
#include "renderer/state_cache.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kViewProjection = kStateCacheBlock + offsetof(GfxStateCache, viewProjection);
constexpr uint32_t kView = kStateCacheBlock + offsetof(GfxStateCache, view);
constexpr uint32_t kProjection = kStateCacheBlock + offsetof(GfxStateCache, projection);
static_assert(kViewProjection == 0x82496E3Cu && kView == 0x82496E7Cu && kProjection == 0x82496EBCu);
constexpr uint32_t kMatrixBytes = 64;

// Pending bits of the 4-register groups that registers start..start+count-1 touch.
uint64_t GroupBits(uint32_t start, uint32_t count) {
  uint64_t bits = 0;
  for (uint32_t r = start; r < start + count; ++r) bits |= xdk::d3d::ConstantPendingBit(r);
  return bits;
}

void VertexConstants(PPCContext& ctx, uint8_t* base, uint32_t device, uint32_t start, uint32_t data, uint32_t count) {
  vel::guest::Call(&xdk::D3DDevice_SetVertexShaderConstantFN, ctx, base, device, start, data, count,
                   GroupBits(start, count));
}
void PixelConstants(PPCContext& ctx, uint8_t* base, uint32_t device, uint32_t start, uint32_t data, uint32_t count) {
  vel::guest::Call(&xdk::D3DDevice_SetPixelShaderConstantFN, ctx, base, device, start, data, count,
                   GroupBits(start, count));
}

uint32_t Device(uint8_t* base) { return Rec<GfxStateCache>(base, kStateCacheBlock)->device; }

}  // namespace

KILN_GUEST_FUNCTION(vel_GfxDevice_SetViewAndProjection, 0x82113798) {
  const uint32_t view = ctx.r3.u32, projection = ctx.r4.u32;
  std::memmove(Rec<uint8_t>(base, kView), Rec<uint8_t>(base, view), kMatrixBytes);
  std::memmove(Rec<uint8_t>(base, kProjection), Rec<uint8_t>(base, projection), kMatrixBytes);
  vel::guest::StackFrame frame(ctx, base, kMatrixBytes);
  const uint32_t t = frame.local(0);
  const uint32_t device = Device(base);
  vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, kViewProjection, kView, kProjection);
  vel::guest::Call(&xdk::D3DXMatrixMultiplyTranspose, ctx, base, t, kView, kProjection);
  VertexConstants(ctx, base, device, 0, t, 4);
  PixelConstants(ctx, base, device, 3, t, 4);
  vel::guest::Call(&xdk::D3DXMatrixTranspose, ctx, base, t, kView);
  VertexConstants(ctx, base, device, 7, t, 4);
  PixelConstants(ctx, base, device, 0, t, 4);
  vel::guest::Call(&xdk::D3DXMatrixInverse, ctx, base, t, 0u, kView);
  vel::guest::Call(&xdk::D3DXMatrixTranspose, ctx, base, t, t);
  PixelConstants(ctx, base, device, 7, t, 3);
}

KILN_GUEST_FUNCTION(vel_GfxDevice_SetMatrixShaderConstants, 0x821138A8) {
  const uint32_t world = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, kMatrixBytes);
  const uint32_t t = frame.local(0);
  const uint32_t device = Device(base);
  if (world != 0) {
    vel::guest::Call(&xdk::D3DXMatrixTranspose, ctx, base, t, world);
    VertexConstants(ctx, base, device, 4, t, 3);
    vel::guest::Call(&xdk::D3DXMatrixMultiplyTranspose, ctx, base, t, world, kView);
  } else {
    const uint32_t one = vel::math::k::Word(base, vel::math::k::kOneA);
    const uint32_t zero = vel::math::k::Word(base, vel::math::k::kZeroA);
    auto* m = Rec<vel::be<uint32_t>>(base, t);
    for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? one : zero;
    VertexConstants(ctx, base, device, 4, t, 3);
    vel::guest::Call(&xdk::D3DXMatrixTranspose, ctx, base, t, kView);
  }
  VertexConstants(ctx, base, device, 11, t, 4);
}
