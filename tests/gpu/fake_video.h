// A video state over test doubles: recording lists, a counting queue, fake
// textures and buffers, four recording heap sets of 64 slots.
#pragma once

#include <memory>

#include "gpu/video_state.h"
#include "render_doubles.h"

namespace tavel::test {

struct FakeVideo {
  vel::gpu::VideoState video;
  FakeDevice* device = nullptr;
  FakeQueue* queue = nullptr;
  RecordingCommandList* lists[2] = {};
  FakeDescriptorSet* sets[4] = {};

  FakeVideo() {
    auto d = std::make_unique<FakeDevice>();
    device = d.get();
    device->makeTexture = [](const plume::RenderTextureDesc& desc) { return std::make_unique<FakeTexture>(desc); };
    device->makeBuffer = [](const plume::RenderBufferDesc& desc) { return std::make_unique<FakeBuffer>(desc); };
    video.device = std::move(d);
    auto q = std::make_unique<FakeQueue>();
    queue = q.get();
    video.queue = std::move(q);
    for (int s = 0; s < 2; ++s) {
      auto list = std::make_unique<RecordingCommandList>();
      lists[s] = list.get();
      video.commandLists[s] = std::move(list);
      video.commandFences[s] = std::make_unique<FakeFence>();
    }
    video.commandList = lists[0];
    video.pipelineLayout = std::make_unique<FakeLayout>();
    video.textureSlotCapacity = 64;
    video.textureSlotBits.assign(1, 7);
    video.heapEntries.assign(64, vel::gpu::HeapSlotEntry{});
    for (int k = 0; k < 4; ++k) {
      auto set = std::make_unique<FakeDescriptorSet>(64);
      sets[k] = set.get();
      video.textureHeaps[k].set = std::move(set);
      video.nullTextures[k] = std::make_unique<FakeTexture>();
      video.nullViews[k] = std::make_unique<FakeView>();
    }
    video.samplerHeap = std::make_unique<FakeDescriptorSet>(32);
  }
};

}  // namespace tavel::test
