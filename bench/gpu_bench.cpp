// GPU backend costs, each beside a baseline measured in the same run (the
// baseline first in each pair): upload-ring allocation against a bare bump
// pointer (one and two threads), layout transitions of 64 textures against
// recording the same barriers with vkCmdPipelineBarrier2 directly, a
// settings accessor against a plain global, and a limiter hit against an
// atomic increment.
#include <benchmark/benchmark.h>
#include <plume/plume_vulkan.h>

#include <atomic>
#include <memory>
#include <vector>

#include "gpu/device_objects.h"
#include "gpu/diag.h"
#include "gpu/settings.h"
#include "gpu/upload_ring.h"
#include "gpu/video_state.h"
#include "render_doubles.h"

namespace {

using namespace vel::gpu;

// The upload ring over fake, host-memory buffers.
void EnsureFakeRing() {
  static const bool ready = [] {
    auto device = std::make_unique<tavel::test::FakeDevice>();
    device->makeBuffer = [](const plume::RenderBufferDesc& d) { return std::make_unique<tavel::test::FakeBuffer>(d); };
    state().device = std::move(device);
    return UploadRingInit();
  }();
  (void)ready;
}

void BumpPointer(benchmark::State& s) {
  static std::vector<uint8_t> memory(32 << 20);
  uint64_t used = 0;
  for (auto _ : s) {
    const uint64_t offset = (used + 15) / 16 * 16;
    if (offset + 64 > memory.size()) used = 0;
    else used = offset + 64;
    benchmark::DoNotOptimize(memory.data() + offset);
  }
}
BENCHMARK(BumpPointer);

void UploadAllocate64(benchmark::State& s) {
  EnsureFakeRing();
  UploadAlloc a;
  uint32_t n = 0;
  for (auto _ : s) {
    UploadAllocate(64, 16, &a);
    benchmark::DoNotOptimize(a.mapped);
    if (s.thread_index() == 0 && ++n == 100000) {
      n = 0;
      UploadRingResetFrame(0);
    }
  }
}
BENCHMARK(UploadAllocate64)->Threads(1)->Threads(2)->UseRealTime();

// 64 textures on lavapipe, toggled between two layouts per iteration.
struct BarrierRig {
  std::unique_ptr<plume::RenderInterface> interface;
  std::unique_ptr<plume::RenderDevice> device;
  std::unique_ptr<plume::RenderCommandQueue> queue;
  std::unique_ptr<plume::RenderCommandList> list;
  std::vector<std::unique_ptr<plume::RenderTexture>> textures;
  bool ok = false;
  BarrierRig() {
    plume::RenderInterfaceOptions options;
    options.windowing = false;
    interface = plume::CreateVulkanInterface(options);
    if (!interface || !interface->hasDevice()) return;
    device = interface->createDevice();
    if (!device) return;
    queue = device->createCommandQueue(plume::RenderCommandListType::DIRECT);
    list = queue->createCommandList();
    for (int i = 0; i < 64; ++i) {
      textures.push_back(device->createTexture(
          plume::RenderTextureDesc::Texture2D(4, 4, 1, plume::RenderFormat::R8G8B8A8_UNORM)));
    }
    ok = true;
  }
};

BarrierRig& Rig() {
  static BarrierRig rig;
  return rig;
}

void RawBarrier64(benchmark::State& s) {
  BarrierRig& rig = Rig();
  if (!rig.ok) return s.SkipWithError("no Vulkan device");
  rig.list->begin();
  VkCommandBuffer cb = plume::NativeCommandBuffer(rig.list.get());
  VkImageMemoryBarrier2 images[64];
  bool flip = false;
  uint32_t n = 0;
  for (auto _ : s) {
    for (int i = 0; i < 64; ++i) {
      VkImageMemoryBarrier2& m = images[i];
      m = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
      m.srcStageMask = m.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      m.srcAccessMask = m.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
      m.oldLayout = flip ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      m.newLayout = flip ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
      m.srcQueueFamilyIndex = m.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      m.image = plume::NativeImage(rig.textures[i].get());
      m.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    }
    for (int group = 0; group < 8; ++group) {
      VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
      dep.imageMemoryBarrierCount = 8;
      dep.pImageMemoryBarriers = images + group * 8;
      vkCmdPipelineBarrier2(cb, &dep);
    }
    flip = !flip;
    if (++n == 2000) {  // keep the list from growing without bound
      n = 0;
      rig.list->end();
      rig.list->begin();
      cb = plume::NativeCommandBuffer(rig.list.get());
    }
  }
  rig.list->end();
}
BENCHMARK(RawBarrier64);

void TransitionMany64(benchmark::State& s) {
  BarrierRig& rig = Rig();
  if (!rig.ok) return s.SkipWithError("no Vulkan device");
  VideoState video;
  video.commandList = rig.list.get();
  std::vector<HostTexture> hosts(64);
  for (int i = 0; i < 64; ++i) {
    hosts[i].texture.reset(rig.textures[i].get());  // borrowed; released below
    hosts[i].layout = plume::RenderTextureLayout::SHADER_READ;
  }
  HostTextureTransition to_general[64], to_read[64];
  for (int i = 0; i < 64; ++i) {
    to_general[i] = {&hosts[i], plume::RenderTextureLayout::GENERAL};
    to_read[i] = {&hosts[i], plume::RenderTextureLayout::SHADER_READ};
  }
  rig.list->begin();
  video.listOpen.store(1);
  bool flip = false;
  uint32_t n = 0;
  for (auto _ : s) {
    TransitionManyLocked(video, flip ? to_read : to_general, 64);
    flip = !flip;
    if (++n == 2000) {
      n = 0;
      rig.list->end();
      rig.list->begin();
    }
  }
  rig.list->end();
  for (auto& h : hosts) h.texture.release();
}
BENCHMARK(TransitionMany64);

int32_t g_plain_setting = 0;

// Both read their value once per iteration (the compiler may not hoist it).
void PlainGlobal(benchmark::State& s) {
  for (auto _ : s) {
    benchmark::ClobberMemory();
    int32_t v = g_plain_setting;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(PlainGlobal);

void SettingsAccessor(benchmark::State& s) {
  for (auto _ : s) {
    benchmark::ClobberMemory();
    int32_t v = Settings::Msaa();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(SettingsAccessor);

std::atomic<uint64_t> g_counter{0};

void AtomicIncrement(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(g_counter.fetch_add(1));
}
BENCHMARK(AtomicIncrement);

void DiagShouldLogHit(benchmark::State& s) {
  uint32_t count = 0;
  DiagShouldLog(0x1234, &count);
  for (auto _ : s) benchmark::DoNotOptimize(DiagShouldLog(0x1234, &count));
}
BENCHMARK(DiagShouldLogHit);

}  // namespace

BENCHMARK_MAIN();
