// Layout transitions: barriers in groups of eight on the open list, with
// shader-read requests deferred into the draw path's batch while it is on.
#include "gpu/device_objects.h"
#include "gpu/video_state.h"

namespace vel::gpu {

void TransitionManyLocked(VideoState& video, const HostTextureTransition* transitions, uint32_t count) {
  if (!transitions || count == 0 || video.listOpen.load(std::memory_order_relaxed) != 1) return;
  for (uint32_t first = 0; first < count; first += 8) {
    plume::RenderTextureBarrier barriers[8];
    uint32_t n = 0;
    plume::RenderBarrierStages stages = plume::RenderBarrierStage::NONE;
    for (uint32_t i = first; i < count && i < first + 8; ++i) {
      HostTexture* texture = transitions[i].texture;
      const plume::RenderTextureLayout layout = transitions[i].layout;
      if (!texture || !texture->texture || texture->layout == layout) continue;
      barriers[n++] = {texture->texture.get(), layout};
      texture->layout = layout;
      const bool copy =
          layout == plume::RenderTextureLayout::COPY_SOURCE || layout == plume::RenderTextureLayout::COPY_DEST;
      stages |= copy ? plume::RenderBarrierStage::COPY : plume::RenderBarrierStage::GRAPHICS;
    }
    if (n == 0) continue;
    video.commandList->barriers(stages, nullptr, 0, barriers, n);
    ++video.perf.barriersB;
    video.perf.barriersA += n;
  }
}

void TransitionLocked(VideoState& video, HostTexture& texture, plume::RenderTextureLayout layout) {
  if (!texture.texture || texture.layout == layout || video.listOpen.load(std::memory_order_relaxed) != 1) return;
  if (layout == plume::RenderTextureLayout::SHADER_READ && video.batchTransitions &&
      video.pendingTransitionCount < kPendingTransitionCapacity) {
    video.pendingTransitions[video.pendingTransitionCount++] = {&texture, layout};
    return;
  }
  const HostTextureTransition one{&texture, layout};
  TransitionManyLocked(video, &one, 1);
}

}  // namespace vel::gpu
