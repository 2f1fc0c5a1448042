// Renderer shutdown: stop the render thread and the pipeline workers, drain
// the GPU within a bounded wait for the video mutex, then release the swap
// chain. The drain gives the mutex back: every entry point that would record
// is gated by ready or shutdown-requested, so nothing records afterwards, and
// the state object is never destroyed with its mutex held.
#include "gpu/render_thread/renderer_shutdown.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_precache.h"
#include "gpu/render_thread/lock_rank.h"
#include "gpu/render_thread/render_ring.h"
#include "gpu/video.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

// Ends an open list unsubmitted and waits for every submitted slot (video mutex held).
void DrainListsLocked(VideoState& video) {
  if (video.listOpen.load(std::memory_order_relaxed) == 1) {
    if (video.commandList) video.commandList->end();
    video.listOpen.store(0, std::memory_order_relaxed);
  }
  for (uint32_t slot = 0; slot < kFrameSlotCount; ++slot) {
    if (video.fencePending[slot].load(std::memory_order_relaxed) == 1) {
      if (video.queue && video.commandFences[slot]) video.queue->waitForCommandFence(video.commandFences[slot].get());
      video.fencePending[slot].store(0, std::memory_order_relaxed);
    }
  }
}

}  // namespace

void BeginShutdownOn(VideoState& video) {
  video.shutdownRequested.store(true, std::memory_order_seq_cst);
  const int64_t start = ShutdownClockNs();
  RenderThreadStop();
  // The worker leaves at its next wake-up; join it so that nothing of it
  // runs while statics are destroyed at exit.
  RenderThreadJoin(kShutdownDrainBudgetNs);
  PsoPrecacheStop();
  PsoCacheFlushIfDirty(true);
  if (video.drained.load(std::memory_order_acquire)) return;

  std::unique_lock<std::mutex> lock(video.mutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    if (ShutdownClockNs() - start >= kShutdownDrainBudgetNs) {
      KILN_LOG_WARN(vel, "[gpu] shutdown: a thread is still in the renderer; exiting without the drain");
      video.drainAbandoned.store(true, std::memory_order_release);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  RankedScope rank(LockRank::kVideo);
  video.ready.store(false, std::memory_order_release);
  DrainListsLocked(video);
  video.drained.store(true, std::memory_order_release);
}

void ShutdownOn(VideoState& video) {
  std::unique_lock<std::mutex> lock(video.mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    KILN_LOG_WARN(vel, "Shutdown: renderer busy, skipping GPU drain");
    return;
  }
  RankedScope rank(LockRank::kVideo);
  video.ready.store(false, std::memory_order_release);
  DrainListsLocked(video);
  while (!video.swapFramebuffers.empty()) video.swapFramebuffers.pop_back();
  while (!video.presentSemaphores.empty()) video.presentSemaphores.pop_back();
  video.swapChain.reset();
}

namespace Video {
void BeginShutdown() { BeginShutdownOn(state()); }
void Shutdown() { ShutdownOn(state()); }
}  // namespace Video

}  // namespace vel::gpu
