// Helper pipelines: the shaders made at device creation and the pipelines
// made on first request for each key.
#include "gpu/helper_pipelines.h"

#include <cstdint>

#include "gpu/device_objects.h"
#include "gpu/g_blit_ps_spirv.h"
#include "gpu/g_copy_depth_ps_spirv.h"
#include "gpu/g_copy_vs_spirv.h"
#include "gpu/g_resolve_msaa_color_2x_ps_spirv.h"
#include "gpu/g_resolve_msaa_color_4x_ps_spirv.h"
#include "gpu/g_resolve_msaa_color_8x_ps_spirv.h"
#include "gpu/g_resolve_msaa_depth_2x_ps_spirv.h"
#include "gpu/g_resolve_msaa_depth_4x_ps_spirv.h"
#include "gpu/g_resolve_msaa_depth_8x_ps_spirv.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

template <size_t N>
std::unique_ptr<plume::RenderShader> HelperShader(VideoState& video, const uint32_t (&words)[N]) {
  return video.device->createShader(words, sizeof(words), "main", plume::RenderShaderFormat::SPIRV);
}

int SampleIndex(uint32_t samples) {
  switch (samples) {
    case 2: return 0;
    case 4: return 1;
    case 8: return 2;
    default: return -1;
  }
}

// The description every helper pipeline shares.
struct HelperDesc {
  plume::RenderGraphicsPipelineDesc desc;
  plume::RenderSpecConstant spec[2];

  HelperDesc(VideoState& video, const plume::RenderShader* pixel) {
    desc.pipelineLayout = video.pipelineLayout.get();
    desc.vertexShader = video.copyVertexShader.get();
    desc.pixelShader = pixel;
    desc.primitiveTopology = plume::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = plume::RenderCullMode::NONE;
    desc.depthClipEnabled = false;
    desc.depthFunction = plume::RenderComparisonFunction::ALWAYS;
    spec[0] = {1, video.textureSlotCapacity};
    spec[1] = {2, video.samplerSlotCapacity};
    desc.specConstants = spec;
    desc.specConstantsCount = 2;
  }
  void Colour(plume::RenderFormat format) {
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = format;
    desc.renderTargetBlend[0] = plume::RenderBlendDesc{};
  }
  void Depth(plume::RenderFormat format) {
    desc.depthTargetFormat = format;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
  }
};

plume::RenderPipeline* Cached(VideoState& video, std::unordered_map<uint64_t, std::unique_ptr<plume::RenderPipeline>>& cache,
                              uint64_t key, const plume::RenderGraphicsPipelineDesc& desc, const char* name) {
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  std::unique_ptr<plume::RenderPipeline> pipeline = CreateHostGraphicsPipeline(video.device.get(), desc, name);
  if (!pipeline) return nullptr;
  return cache.emplace(key, std::move(pipeline)).first->second.get();
}

}  // namespace

bool BuildHelperPipelines(VideoState& video) {
  video.copyVertexShader = HelperShader(video, g_copy_vs_spirv);
  video.blitPixelShader = HelperShader(video, g_blit_ps_spirv);
  video.copyDepthPixelShader = HelperShader(video, g_copy_depth_ps_spirv);
  if (!video.copyVertexShader || !video.blitPixelShader || !video.copyDepthPixelShader) {
    KILN_LOG_ERROR(vel, "createShader for the host helper passes failed");
    return false;
  }
  video.resolveColorShaders[0] = HelperShader(video, g_resolve_msaa_color_2x_ps_spirv);
  video.resolveColorShaders[1] = HelperShader(video, g_resolve_msaa_color_4x_ps_spirv);
  video.resolveColorShaders[2] = HelperShader(video, g_resolve_msaa_color_8x_ps_spirv);
  video.resolveDepthShaders[0] = HelperShader(video, g_resolve_msaa_depth_2x_ps_spirv);
  video.resolveDepthShaders[1] = HelperShader(video, g_resolve_msaa_depth_4x_ps_spirv);
  video.resolveDepthShaders[2] = HelperShader(video, g_resolve_msaa_depth_8x_ps_spirv);
  for (int i = 0; i < 3; ++i) {
    if (!video.resolveColorShaders[i] || !video.resolveDepthShaders[i]) {
      KILN_LOG_ERROR(vel, "createShader for the multisample resolve passes failed");
      return false;
    }
  }
  return GetBlitPipeline(video, plume::RenderFormat::B8G8R8A8_UNORM, 1) != nullptr;
}

plume::RenderPipeline* GetBlitPipeline(VideoState& video, plume::RenderFormat format, uint32_t samples) {
  if (samples < 2) samples = 1;
  const uint64_t key = static_cast<uint64_t>(format) | (static_cast<uint64_t>(samples) << 32);
  if (auto it = video.blitPipelines.find(key); it != video.blitPipelines.end()) return it->second.get();
  if (!video.blitPixelShader) return nullptr;
  HelperDesc d(video, video.blitPixelShader.get());
  d.Colour(format);
  d.desc.multisampling.sampleCount = samples;
  return Cached(video, video.blitPipelines, key, d.desc, samples == 1 ? "blit" : "blit-broadcast");
}

plume::RenderPipeline* GetDepthCopyPipeline(VideoState& video, plume::RenderFormat format, uint32_t samples) {
  if (samples < 2) samples = 1;
  const uint64_t key = static_cast<uint64_t>(format) | (static_cast<uint64_t>(samples) << 32);
  if (auto it = video.depthCopyPipelines.find(key); it != video.depthCopyPipelines.end()) return it->second.get();
  if (!video.copyDepthPixelShader) return nullptr;
  HelperDesc d(video, video.copyDepthPixelShader.get());
  d.Depth(format);
  d.desc.multisampling.sampleCount = samples;
  return Cached(video, video.depthCopyPipelines, key, d.desc, samples == 1 ? "copy-depth" : "copy-depth-broadcast");
}

plume::RenderPipeline* GetResolveMsaaPipeline(VideoState& video, plume::RenderFormat format, uint32_t samples,
                                              bool depth) {
  const int index = SampleIndex(samples);
  if (index < 0) return nullptr;
  const uint64_t key = static_cast<uint64_t>(format) * 256 + static_cast<uint64_t>(index) * 2 + (depth ? 1 : 0);
  if (auto it = video.resolvePipelines.find(key); it != video.resolvePipelines.end()) return it->second.get();
  const plume::RenderShader* shader =
      depth ? video.resolveDepthShaders[index].get() : video.resolveColorShaders[index].get();
  if (!shader) return nullptr;
  HelperDesc d(video, shader);
  if (depth) d.Depth(format);
  else d.Colour(format);
  return Cached(video, video.resolvePipelines, key, d.desc, "resolve-msaa");
}

plume::RenderPipeline* GetDeriveDepthStencilPipeline(VideoState&, plume::RenderFormat, uint32_t) {
  // No derive-depth-stencil shader is part of this system (the state's
  // capability stays false): callers use the depth resolve instead.
  return nullptr;
}

}  // namespace vel::gpu
