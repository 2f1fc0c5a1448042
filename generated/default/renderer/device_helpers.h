// The device helpers every render command uses: resolve into a texture,
// clear with a packed colour, bind the depth/stencil surface through the
// context's cache, and the full-screen rect lists (eleven prebuilt strip
// geometries, one per power-of-two reduction of the back buffer).
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::renderer {

inline constexpr uint32_t kRectStripPixels = 160;
inline constexpr uint32_t kSingleRectangleByte = 0x824E63CCu;

}  // namespace vel::renderer

KILN_GUEST_DECLARE(GfxDevice_ResolveTexture);  // D3DDevice_Resolve's arguments after the device
KILN_GUEST_DECLARE(vel_GfxDevice_ClearPackedColor);  // (flags, 0xAARRGGBB, f1 depth, stencil)
KILN_GUEST_DECLARE(vel_GfxDevice_SetCachedDepthStencilSurface);  // (surface or 0)
KILN_GUEST_DECLARE(vel_GfxDevice_DrawRectListForCurrentTarget);
KILN_GUEST_DECLARE(vel_GfxDevice_SelectRectListGeometry);  // (target width, count out) -> vertex buffer
KILN_GUEST_DECLARE(vel_GfxDevice_BuildRectListGeometry);
