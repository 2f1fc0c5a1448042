// The state object's construction, destruction and first-use access.
#include "gpu/video_state.h"

#include "gpu/upload_ring.h"

namespace vel::gpu {

VideoState::VideoState() : frameTimes(kFrameTimeRingSize, 0.0) {
  blitPipelines.max_load_factor(1.0f);
  depthCopyPipelines.max_load_factor(1.0f);
  resolvePipelines.max_load_factor(1.0f);
  deriveDepthStencilPipelines.max_load_factor(1.0f);
  guestTextures.max_load_factor(1.0f);
  guestSurfaces.max_load_factor(1.0f);
  framebuffers.max_load_factor(1.0f);
}

namespace {

template <typename T>
void LeakGpuObject(std::unique_ptr<T>& object) {
  (void)object.release();
}

template <typename Range>
void LeakGpuObjects(Range& range) {
  for (auto& object : range) LeakGpuObject(object);
}

template <typename Map>
void LeakMappedGpuObjects(Map& map) {
  for (auto& entry : map) LeakGpuObject(entry.second);
}

}  // namespace

void VideoState::AbandonGpuObjects() {
  LeakMappedGpuObjects(blitPipelines);
  LeakMappedGpuObjects(depthCopyPipelines);
  LeakMappedGpuObjects(resolvePipelines);
  LeakMappedGpuObjects(deriveDepthStencilPipelines);
  LeakGpuObject(copyVertexShader);
  LeakGpuObject(blitPixelShader);
  LeakGpuObject(copyDepthPixelShader);
  LeakGpuObjects(resolveColorShaders);
  LeakGpuObjects(resolveDepthShaders);
  LeakGpuObject(linearClampSampler);
  LeakGpuObject(pointClampSampler);
  LeakGpuObject(samplerHeap);
  LeakGpuObjects(nullViews);
  LeakGpuObjects(nullTextures);
  for (TextureHeapSet& heap : textureHeaps) LeakGpuObject(heap.set);
  LeakGpuObject(pipelineLayout);
  for (FrameSlotParking& parked : parking) {
    LeakGpuObjects(parked.descriptorSets);
    LeakGpuObjects(parked.textures);
    LeakGpuObjects(parked.views);
    LeakGpuObjects(parked.framebuffers);
    LeakGpuObjects(parked.buffers);
  }
  for (auto& entry : framebuffers) LeakGpuObject(entry.second.framebuffer);
  LeakGpuObjects(swapFramebuffers);
  LeakGpuObjects(presentSemaphores);
  LeakGpuObject(swapChain);
  LeakGpuObject(texturePool);
  LeakGpuObjects(acquireSemaphore);
  LeakGpuObjects(commandFences);
  LeakGpuObjects(commandLists);
  LeakGpuObject(queue);
  LeakGpuObject(device);
  LeakGpuObject(renderInterface);
}

VideoState::~VideoState() {
  if (drainAbandoned.load(std::memory_order_acquire)) {
    // A thread may still be inside the renderer with the GPU busy: nothing
    // GPU-side may be destroyed under it (a deliberate leak at exit).
    AbandonGpuObjects();
    return;
  }
  // The members go children first (their declaration order); the GPU must be
  // done with every object before the first one goes.
  if (device) device->waitIdle();
  UploadRingRelease();
}

VideoState& state() {
  static VideoState video;
  return video;
}

}  // namespace vel::gpu
