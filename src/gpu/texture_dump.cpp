// Dumps a host texture through the blit pass into an RGBA8 target, copies it
// to a readback buffer and writes a binary PPM file.
#include <cstdio>

#include "gpu/bindless.h"
#include "gpu/device_objects.h"
#include "gpu/diagnostics.h"
#include "gpu/helper_pipelines.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

HostTexture& DumpTarget() {
  static HostTexture target;
  return target;
}

}  // namespace

uint32_t DumpRowPitch(uint32_t width) { return (width * 4 + 255) / 256 * 256; }

bool DumpHostTextureLocked(VideoState& video, HostTexture& texture, const char* path, float scale, uint32_t table,
                           uint32_t swizzle) {
  if (video.listOpen.load(std::memory_order_relaxed) != 1 || !path || !texture.texture) return false;
  const uint32_t w = texture.width, h = texture.height;
  HostTexture& target = DumpTarget();
  if (!target.texture || target.width != w || target.height != h) {
    ParkHostTexture(video, target);
    target = HostTexture();
    const plume::RenderTextureDesc desc = plume::RenderTextureDesc::Texture2D(
        w, h, 1, plume::RenderFormat::R8G8B8A8_UNORM, plume::RenderTextureFlag::RENDER_TARGET);
    target.texture = CreateHostTexture(video.device.get(), desc, "dump-target", nullptr);
    target.description = desc;
    target.width = w;
    target.height = h;
    target.depth = 1;
    target.layout = plume::RenderTextureLayout::UNKNOWN;
    target.format = plume::RenderFormat::R8G8B8A8_UNORM;
    target.samples = 1;
    if (!target.texture) return false;
  }
  const uint32_t pitch = DumpRowPitch(w);
  std::unique_ptr<plume::RenderBuffer> readback = CreateHostBuffer(
      video.device.get(), plume::RenderBufferDesc::ReadbackBuffer(uint64_t{pitch} * h), "dump-readback");
  if (!readback) return false;
  const plume::RenderTexture* attachment = target.texture.get();
  plume::RenderFramebufferDesc fb_desc;
  fb_desc.colorAttachments = &attachment;
  fb_desc.colorAttachmentsCount = 1;
  std::unique_ptr<plume::RenderFramebuffer> framebuffer = video.device->createFramebuffer(fb_desc);
  if (!framebuffer) return false;

  TransitionLocked(video, texture, plume::RenderTextureLayout::SHADER_READ);
  const uint32_t slot = (swizzle & 0xFFF) == 0x688 ? BindTextureSRVLocked(video, texture)
                                                   : BindTextureSRVSwizzledLocked(video, texture, swizzle);
  if (slot == kNoSlot) return false;

  plume::RenderCommandList* list = video.commandList;
  TransitionLocked(video, target, plume::RenderTextureLayout::COLOR_WRITE);
  list->setFramebuffer(framebuffer.get());
  list->setViewports(plume::RenderViewport{0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1});
  list->setScissors(plume::RenderRect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)});
  list->setPipeline(GetBlitPipeline(video, plume::RenderFormat::R8G8B8A8_UNORM, 1));
  PushConstants constants;
  constants.ResourceDescriptorIndex = slot;
  constants.ResourceDescriptorIndex2 = table == kNoSlot ? 0 : table;
  constants.Param0 = scale;
  constants.Param1 = table == kNoSlot ? 1.0f : 2.0f;
  list->setGraphicsPushConstants(0, &constants, kPushConstantsOffset, sizeof(constants));
  list->drawInstanced(3, 1, 0, 0);
  list->setFramebuffer(nullptr);
  TransitionLocked(video, target, plume::RenderTextureLayout::COPY_SOURCE);
  list->copyTextureRegion(plume::RenderTextureCopyLocation::PlacedFootprint(
                              readback.get(), plume::RenderFormat::R8G8B8A8_UNORM, w, h, 1, pitch / 4),
                          plume::RenderTextureCopyLocation::Subresource(target.texture.get()));
  video.bindings.framebuffer = nullptr;
  const uint32_t slot_index = video.currentSlot;
  SubmitOpenListLocked(video);
  video.queue->waitForCommandFence(video.commandFences[slot_index].get());
  video.fencePending[slot_index].store(0, std::memory_order_relaxed);

  bool wrote = false;
  if (const auto* bytes = static_cast<const uint8_t*>(readback->map(0, nullptr))) {
    if (FILE* file = std::fopen(path, "wb")) {
      std::fprintf(file, "P6\n%u %u\n255\n", w, h);
      std::vector<uint8_t> row(size_t{w} * 3);
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = bytes + size_t{y} * pitch;
        for (uint32_t x = 0; x < w; ++x) {
          row[x * 3 + 0] = src[x * 4 + 0];
          row[x * 3 + 1] = src[x * 4 + 1];
          row[x * 3 + 2] = src[x * 4 + 2];
        }
        std::fwrite(row.data(), 1, row.size(), file);
      }
      wrote = std::fclose(file) == 0;
    }
    readback->unmap(0, nullptr);
  }
  ParkFramebuffer(video, std::move(framebuffer));
  ParkBuffer(video, std::move(readback));
  BeginCommandList(video);
  KILN_LOG_INFO(vel, "[dump] {} {}x{} scale {} -> {}", wrote ? "wrote" : "FAILED", w, h, scale, path);
  return wrote;
}

}  // namespace vel::gpu
