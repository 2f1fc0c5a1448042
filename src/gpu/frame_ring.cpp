// The frame ring: two frame slots recorded and submitted alternately; what a
// slot's work may still use is parked there and destroyed when the slot comes
// round again, after its fence.
#include <atomic>

#include "gpu/bindless.h"
#include "gpu/device_objects.h"
#include "gpu/gpu_timing.h"
#include "gpu/memory_report.h"
#include "gpu/upload_ring.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

std::atomic<RenderThreadStartFn> g_render_thread_start{nullptr};
std::atomic<FlushGeometryStagingFn> g_flush_geometry_staging{nullptr};

template <typename T>
void DestroyLastFirst(std::vector<T>& list) {
  while (!list.empty()) list.pop_back();
}

}  // namespace

void SetRenderThreadStart(RenderThreadStartFn fn) { g_render_thread_start.store(fn); }
void SetFlushGeometryStaging(FlushGeometryStagingFn fn) { g_flush_geometry_staging.store(fn); }

void RenderThreadStart() {
  if (RenderThreadStartFn fn = g_render_thread_start.load()) {
    fn();
    return;
  }
  KILN_LOG_CRITICAL(vel, "[gpu] the render thread is not part of this build; nothing would draw");
  kiln::FlushLogging();
  std::abort();
}

void FlushGeometryStaging(VideoState& video) {
  // Without a geometry pool there is nothing staged.
  if (FlushGeometryStagingFn fn = g_flush_geometry_staging.load()) fn(video);
}

void ResetListBindings(VideoState& video) { video.bindings = ListBindings{}; }

void BeginCommandList(VideoState& video) {
  if (video.listOpen.load(std::memory_order_relaxed) == 1 || video.shutdownRequested.load() ||
      !video.pipelineLayout) {
    return;
  }
  const uint32_t slot = video.currentSlot;
  video.commandList = video.commandLists[slot].get();
  plume::RenderCommandList* list = video.commandList;
  list->begin();
  if (!video.nullTexturesTransitioned) {
    plume::RenderTextureBarrier barriers[kHeapKindCount];
    uint32_t count = 0;
    for (auto& texture : video.nullTextures) {
      if (texture) barriers[count++] = {texture.get(), plume::RenderTextureLayout::SHADER_READ};
    }
    list->barriers(plume::RenderBarrierStage::NONE, nullptr, 0, barriers, count);
    video.nullTexturesTransitioned = true;
  }
  // This slot's earlier list has finished: its bindings no longer hold a set.
  for (TextureHeapSet& heap : video.textureHeaps) heap.boundIn &= static_cast<uint8_t>(~(1u << slot));
  BindHeapsOnList(video, list);
  video.listOpen.store(1, std::memory_order_relaxed);
  GpuTimingFrameBegin(video, list, slot);
  ResetListBindings(video);
}

void SubmitOpenListLocked(VideoState& video) {
  if (video.listOpen.load(std::memory_order_relaxed) != 1) return;
  plume::RenderCommandList* list = video.commandList;
  FlushGeometryStaging(video);
  GpuTimingFrameEnd(list);
  list->end();
  video.listOpen.store(0, std::memory_order_relaxed);
  ResetListBindings(video);
  video.queue->executeCommandLists(&list, 1, nullptr, 0, nullptr, 0, video.commandFences[video.currentSlot].get());
  video.fencePending[video.currentSlot].store(1, std::memory_order_relaxed);
}

void DrainDescriptorSlotsLocked(VideoState& video, uint32_t slot) {
  std::vector<HeapSlotRelease>& releases = video.parking[slot].heapSlots;
  // The released views are gone already: no copy of a set may take them up.
  for (const HeapSlotRelease& r : releases) {
    if (r.slot < video.heapEntries.size()) video.heapEntries[r.slot] = HeapSlotEntry{};
  }
  for (const HeapSlotRelease& r : releases) {
    WriteTextureHeapSlot(video, r.slot, r.kind, nullptr, nullptr);
    if (r.slot > 2 && r.slot < video.textureSlotCapacity) {
      video.textureSlotBits[r.slot / 64] &= ~(uint64_t{1} << (r.slot % 64));
    }
  }
  releases.clear();
}

void AdvanceAndWaitReused(VideoState& video) {
  video.currentSlot = video.nextSlot;
  video.nextSlot = 1 - video.currentSlot;
  const uint32_t slot = video.currentSlot;
  video.commandList = video.commandLists[slot].get();
  if (video.fencePending[slot].load(std::memory_order_relaxed) == 1) {
    video.queue->waitForCommandFence(video.commandFences[slot].get());
    video.fencePending[slot].store(0, std::memory_order_relaxed);
    for (TextureHeapSet& heap : video.textureHeaps) heap.boundIn &= static_cast<uint8_t>(~(1u << slot));
    GpuTimingCollect(video, slot);
  }
  FrameSlotParking& parked = video.parking[slot];
  DestroyLastFirst(parked.views);
  DestroyLastFirst(parked.framebuffers);
  DestroyLastFirst(parked.textures);
  DestroyLastFirst(parked.buffers);
  DestroyLastFirst(parked.descriptorSets);
  DrainDescriptorSlotsLocked(video, slot);
  UploadRingResetFrame(slot);
}

void ParkTexture(VideoState& video, std::unique_ptr<plume::RenderTexture> texture) {
  if (!texture) return;
  ++video.perf.parked;
  NoteHostRelease(texture.get());
  video.parking[video.currentSlot].textures.push_back(std::move(texture));
}

void ParkView(VideoState& video, std::unique_ptr<plume::RenderTextureView> view) {
  if (view) video.parking[video.currentSlot].views.push_back(std::move(view));
}

void ParkFramebuffer(VideoState& video, std::unique_ptr<plume::RenderFramebuffer> framebuffer) {
  if (framebuffer) video.parking[video.currentSlot].framebuffers.push_back(std::move(framebuffer));
}

void ParkBuffer(VideoState& video, std::unique_ptr<plume::RenderBuffer> buffer) {
  if (!buffer) return;
  NoteHostRelease(buffer.get());
  video.parking[video.currentSlot].buffers.push_back(std::move(buffer));
}

}  // namespace vel::gpu
