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

VideoState::~VideoState() {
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
