// Named, tagged creation of textures, buffers and graphics pipelines; a
// failure is logged through the limiter and leaves no object.
#include "gpu/device_objects.h"

#include "gpu/diag.h"
#include "gpu/memory_report.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {

std::unique_ptr<plume::RenderTexture> CreateHostTexture(plume::RenderDevice* device,
                                                        const plume::RenderTextureDesc& desc, const char* name,
                                                        plume::RenderPool* pool) {
  if (!device) return nullptr;
  PerfCounters& perf = state().perf;
  ++perf.newHostTextures;
  if (name) {
    if (name[0] == 'g') ++perf.newGuestTextures;
    if (name[0] == 'r') ++perf.newMirrorTextures;
    if (name[0] == 's') ++perf.newSurfaceTextures;
  }
  std::unique_ptr<plume::RenderTexture> texture = pool ? pool->createTexture(desc) : device->createTexture(desc);
  if (texture) {
    if (name) texture->setName(name);
    TagHostAllocation(texture.get(), name, desc);
    return texture;
  }
  const uint64_t key = ((static_cast<uint64_t>(desc.width) * 65536) | 0x4000) ^ desc.height ^
                       (static_cast<uint64_t>(desc.format) << 40);
  uint32_t count = 0;
  if (DiagShouldLog(key, &count)) {
    KILN_LOG_ERROR(vel, "CreateHostTexture({}) failed: backend resource null ({}x{} fmt={} flags={:#x}) x{}",
                   name ? name : "?", desc.width, desc.height, static_cast<uint32_t>(desc.format), desc.flags,
                   count + 1);
  }
  return nullptr;
}

std::unique_ptr<plume::RenderBuffer> CreateHostBuffer(plume::RenderDevice* device, const plume::RenderBufferDesc& desc,
                                                      const char* name) {
  if (!device) return nullptr;
  std::unique_ptr<plume::RenderBuffer> buffer = device->createBuffer(desc);
  if (buffer) {
    if (name) buffer->setName(name);
    TagHostAllocation(buffer.get(), name);
    return buffer;
  }
  uint32_t count = 0;
  if (DiagShouldLog(desc.size ^ 0x4100, &count)) {
    KILN_LOG_ERROR(vel, "CreateHostBuffer({}) failed: backend resource null (size={} bytes) x{}", name ? name : "?",
                   desc.size, count + 1);
  }
  return nullptr;
}

std::unique_ptr<plume::RenderPipeline> CreateHostGraphicsPipeline(plume::RenderDevice* device,
                                                                  const plume::RenderGraphicsPipelineDesc& desc,
                                                                  const char* name) {
  if (!device) return nullptr;
  std::unique_ptr<plume::RenderPipeline> pipeline = device->createGraphicsPipeline(desc);
  if (pipeline) {
    if (name) pipeline->setName(name);
    return pipeline;
  }
  uint32_t count = 0;
  if (DiagShouldLog(0x4200, &count)) {
    KILN_LOG_ERROR(vel, "CreateHostGraphicsPipeline({}) failed: backend pipeline null x{}", name ? name : "?",
                   count + 1);
  }
  return nullptr;
}

}  // namespace vel::gpu
