// Resolve, clear and depth/stencil binding through the context's caches.
// Calls that disturb the depth/stencil state re-apply the cached request.
#include "renderer/device_helpers.h"

#include <bit>

#include "base/record.h"
#include "d3d/d3d.h"
#include "d3d/d3d_device.h"
#include "math/constants.h"
#include "renderer/gfx_context.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kClearColourScale = 0x8206AAD0u, kClearColourOffset = 0x8206AAC0u;
constexpr uint32_t kResolveKeepsDepth = 0x200;
constexpr uint32_t kClearDepth = 0x10, kClearStencil = 0x20;
constexpr uint32_t kFormatMask = 0x3F, kFormatRetyped = 0x32, kFormatResolvedAs = 6;
constexpr uint32_t kTextureFormatWord = 0x20;

GfxContext* HelperContext(uint8_t* base) { return Rec<GfxContext>(base, kGfxContext); }

}  // namespace

KILN_IMAGE_UNKNOWN("renderer: clear colour channel scale (R, G, B, A)", kClearColourScale, 16);
KILN_IMAGE_UNKNOWN("renderer: clear colour channel offset (R, G, B, A)", kClearColourOffset, 16);

// GfxDevice_ResolveTexture(flags, rectangle, texture, point, level, ...):
// D3DDevice_Resolve with the device before the caller's arguments (r3..r9
// move to r4..r10, f1 stays). A texture of format 0x32 is retyped to 6 for
// the resolve.
KILN_GUEST_FUNCTION(GfxDevice_ResolveTexture, 0x8210ACE0) {
  const uint32_t flags = ctx.r3.u32;
  const uint32_t texture = ctx.r5.u32;
  uint32_t saved_format = 0;
  bool retyped = false;
  if (texture != 0) {
    saved_format = vel::base::Load32(base, texture + kTextureFormatWord);
    if ((saved_format & kFormatMask) == kFormatRetyped) {
      vel::base::Store32(base, texture + kTextureFormatWord, (saved_format & ~kFormatMask) | kFormatResolvedAs);
      retyped = true;
    }
  }
  ctx.r10 = ctx.r9;
  ctx.r9 = ctx.r8;
  ctx.r8 = ctx.r7;
  ctx.r7 = ctx.r6;
  ctx.r6 = ctx.r5;
  ctx.r5 = ctx.r4;
  ctx.r4 = ctx.r3;
  ctx.r3.u64 = uint32_t(HelperContext(base)->device);
  // Through the dispatch table, so the backend's replacement answers.
  vel::guest::CallAddress<vel::guest::kMainImage>(ctx, base, vel::guest::AddressOf(&xdk::D3DDevice_Resolve));
  if (retyped) {
    const uint32_t now = vel::base::Load32(base, texture + kTextureFormatWord);
    vel::base::Store32(base, texture + kTextureFormatWord, (now & ~kFormatMask) | (saved_format & kFormatMask));
  }
  if (HelperContext(base)->boundDepth != 0u && (flags & kResolveKeepsDepth) != 0) {
    vel::guest::Call(&vel_GfxDevice_ApplyDepthSurfaceState, ctx, base);
  }
}

KILN_GUEST_FUNCTION(vel_GfxDevice_ClearPackedColor, 0x8210AD68) {
  const uint32_t flags = ctx.r3.u32, packed = ctx.r4.u32, stencil = ctx.r6.u32;
  const double depth = ctx.f1;
  vel::guest::StackFrame frame(ctx, base, 16);
  auto* colour = reinterpret_cast<vel::be<float>*>(frame.host(0));
  static constexpr int kShift[4] = {16, 8, 0, 24};  // R, G, B, A of 0xAARRGGBB
  for (int lane = 0; lane < 4; ++lane) {
    const uint32_t c = (packed >> kShift[lane]) & 0xFFu;
    const float v = std::bit_cast<float>(0x3F800000u | c);
    const float scale = vel::math::k::F(base, kClearColourScale + 4 * lane);
    const float offset = vel::math::k::F(base, kClearColourOffset + 4 * lane);
    colour[lane] = v * scale + offset;
  }
  const GfxContext* g = HelperContext(base);
  vel::guest::Call(&xdk::D3DDevice_ClearF, ctx, base, uint32_t(g->device), flags, 0u, frame.local(0), depth, stencil);
  if (HelperContext(base)->boundDepth != 0u && (flags & (kClearDepth | kClearStencil)) != 0) {
    vel::guest::Call(&vel_GfxDevice_ApplyDepthSurfaceState, ctx, base);
  }
}

KILN_GUEST_FUNCTION(vel_GfxDevice_SetCachedDepthStencilSurface, 0x8210AE10) {
  const uint32_t surface = ctx.r3.u32;
  GfxContext* g = HelperContext(base);
  if (uint32_t(g->boundDepth) == surface) return;
  g->boundDepth = surface;
  vel::guest::Call(&xdk::D3DDevice_SetDepthStencilSurface, ctx, base, uint32_t(g->device), surface);
  if (surface != 0) vel::guest::Call(&vel_GfxDevice_ApplyDepthSurfaceState, ctx, base);
}
