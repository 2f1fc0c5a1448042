// The renderer's render-state cache: the last value given to each render
// state, each sampler state of each sampler and the texture of each sampler,
// kept in the state-cache block of the graphics device context, so that the
// console library is called only when a value changes. Touched only by the
// thread that owns the device (display initialisation, then the render
// thread): there is no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

using vel::be;

inline constexpr uint32_t kStateCacheBlock = 0x82496E18u;
inline constexpr uint32_t kSamplerCount = 16;
inline constexpr uint32_t kSamplerCacheStride = 80;  // words per sampler
inline constexpr uint32_t kRenderStateWords = 404;    // indexed by the state value
inline constexpr uint32_t kFirstRenderState = 40, kLastRenderState = 396;
inline constexpr uint32_t kLastSamplerState = 76;
inline constexpr uint32_t kTexCoordTransformSlots = 6;

// Render-state mask bits (vel_GfxDevice_ApplyRenderStateMask).
inline constexpr uint32_t kMaskBlend = 0x1, kMaskBlendOpAdd = 0x100, kMaskBlendOpMax = 0x200;
inline constexpr uint32_t kMaskSrcAlpha = 0x1000, kMaskInvSrcAlpha = 0x2000;

// The state-cache block (guest 0x82496E18), a member of the graphics device
// context; the gaps belong to the context's other members.
struct GfxStateCache {
  be<uint32_t> device;                 // +0x000 the console device
  uint8_t reserved004[0x024 - 0x004];
  be<float> viewProjection[16];        // +0x024
  be<float> view[16];                  // +0x064
  be<float> projection[16];            // +0x0A4
  uint8_t reserved0E4[0x104 - 0x0E4];
  uint8_t initialised;                 // +0x104 set by display initialisation
  uint8_t reserved105[0x110 - 0x105];
  be<float> constructedWords110[4];    // +0x110 set to K48 by the context's construction
  be<uint32_t> renderStateMask;        // +0x120
  be<uint32_t> textures[kSamplerCount];               // +0x124
  be<uint32_t> renderStates[kRenderStateWords];       // +0x164 word s: state value s
  be<uint32_t> samplerStates[kSamplerCount * kSamplerCacheStride];  // +0x7B4 word n*80 + s
  be<float> constructedWords1BB4[3];   // +0x1BB4 set to K48 by the context's construction
  be<float> constructedWord1BC0;       // +0x1BC0 set to K36 by the context's construction
  be<uint32_t> clearedByReset;         // +0x1BC4 (guest 0x824989DC)
  uint8_t texCoordTransformInUse[kTexCoordTransformSlots];  // +0x1BC8
  uint8_t reserved1BCE[2];
};
static_assert(offsetof(GfxStateCache, viewProjection) == 0x024);
static_assert(offsetof(GfxStateCache, view) == 0x064);
static_assert(offsetof(GfxStateCache, projection) == 0x0A4);
static_assert(offsetof(GfxStateCache, initialised) == 0x104);
static_assert(offsetof(GfxStateCache, renderStateMask) == 0x120);
static_assert(offsetof(GfxStateCache, textures) == 0x124);
static_assert(offsetof(GfxStateCache, renderStates) == 0x164);
static_assert(offsetof(GfxStateCache, samplerStates) == 0x7B4);
static_assert(offsetof(GfxStateCache, clearedByReset) == 0x1BC4);
static_assert(kStateCacheBlock + offsetof(GfxStateCache, clearedByReset) == 0x824989DCu);
static_assert(offsetof(GfxStateCache, texCoordTransformInUse) == 0x1BC8);
static_assert(kStateCacheBlock + sizeof(GfxStateCache) == 0x824989E8u);  // the render-target manager follows

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_GfxDevice_SetCachedRenderState);   // (state, value)
KILN_GUEST_DECLARE(vel_GfxDevice_SetCachedSamplerState);  // (sampler, state, value)
KILN_GUEST_DECLARE(vel_GfxDevice_SetCachedTexture);       // (sampler, texture)
KILN_GUEST_DECLARE(vel_GfxDevice_SetRenderPassMode);      // (depth test, depth write)
KILN_GUEST_DECLARE(vel_GfxDevice_ApplyRenderStateMask);   // (mask, alpha reference)
KILN_GUEST_DECLARE(vel_GfxDevice_ApplyDepthSurfaceState);
KILN_GUEST_DECLARE(vel_GfxDevice_SetViewportReversedZ);   // (x, y, width, height as f32[4])
KILN_GUEST_DECLARE(vel_GfxDevice_ResetRenderStates);
KILN_GUEST_DECLARE(vel_GfxDevice_SetViewAndProjection);   // (view, projection)
KILN_GUEST_DECLARE(vel_GfxDevice_SetMatrixShaderConstants);  // (world or 0)
