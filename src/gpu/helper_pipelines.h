// The backend's own full-screen passes: scaling blit, depth copy,
// multisample resolves; one cached pipeline per key.
#pragma once

#include <plume/plume_types.h>

#include <cstddef>
#include <cstdint>

namespace plume {
struct RenderPipeline;
}

namespace vel::gpu {

struct VideoState;

// The helper passes' constants, at byte 24 of the 88-byte push-constant range
// (setGraphicsPushConstants(0, &block, 24, 64)).
struct PushConstants {
  uint32_t ResourceDescriptorIndex = 0;
  // The lookup table's slot, or a swizzle code with bit 31 set.
  uint32_t ResourceDescriptorIndex2 = 0;
  float Param0 = 1.0f;  // colour multiplier
  // Below 0.5: source alpha and swizzle; 0.5 on: alpha 1; above 1.5: also the table.
  float Param1 = 0.0f;
  float SourceRect[4] = {0, 0, 1, 1};   // left, top, right, bottom (normalised)
  float ColorAdjust[4] = {0, 1, 1, 0};  // brightness, contrast, saturation, gamma (0: off)
  float Extra[4] = {0, 0, 0, 0};        // x: filter (1 box, 2 Lanczos-2, 3 Catmull-Rom), y: box factor
};
static_assert(sizeof(PushConstants) == 64);
static_assert(offsetof(PushConstants, Param0) == 8);
static_assert(offsetof(PushConstants, SourceRect) == 16);
static_assert(offsetof(PushConstants, ColorAdjust) == 32);
static_assert(offsetof(PushConstants, Extra) == 48);
constexpr uint32_t kPushConstantsOffset = 24;

bool BuildHelperPipelines(VideoState& video);
plume::RenderPipeline* GetBlitPipeline(VideoState& video, plume::RenderFormat format, uint32_t samples);
plume::RenderPipeline* GetDepthCopyPipeline(VideoState& video, plume::RenderFormat format, uint32_t samples);
plume::RenderPipeline* GetResolveMsaaPipeline(VideoState& video, plume::RenderFormat format, uint32_t samples,
                                              bool depth);
// Null: no derive-depth-stencil shader is part of this system.
plume::RenderPipeline* GetDeriveDepthStencilPipeline(VideoState& video, plume::RenderFormat format, uint32_t samples);

}  // namespace vel::gpu
