// The facade's operations that read or flag the state object.
#include "gpu/video.h"

#include "gpu/video_state.h"

namespace vel::gpu::Video {

plume::RenderDevice* HostDevice() { return state().device.get(); }

unsigned OutputWidth() {
  VideoState& video = state();
  std::lock_guard lock(video.mutex);
  return video.swapChain ? video.swapChain->getWidth() : 0;
}

unsigned OutputHeight() {
  VideoState& video = state();
  std::lock_guard lock(video.mutex);
  return video.swapChain ? video.swapChain->getHeight() : 0;
}

void RequestResize() { state().resizeRequested.store(true, std::memory_order_seq_cst); }
void RequestShutdown() { state().shutdownRequested.store(true, std::memory_order_seq_cst); }
bool IsShuttingDown() { return state().shutdownRequested.load(std::memory_order_acquire); }

}  // namespace vel::gpu::Video
