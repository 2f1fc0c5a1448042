// The pipeline layout and bindless heaps on the machine's Vulkan device with
// the validation layer: any validation error fails the test.
#include <gtest/gtest.h>

#include <plume/plume.h>

#include "gpu/bindless.h"
#include "gpu/device_objects.h"
#include "gpu/upload_ring.h"
#include "gpu/video_state.h"
#include "validated_device.h"

namespace {

using namespace vel::gpu;

class GpuHeapDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tavel::test::MakeValidatedDevice()) GTEST_SKIP() << "no Vulkan device on this machine";
  }
  void TearDown() override {
    VideoState& v = state();
    if (!v.device) return;
    if (v.listOpen.load() == 1) SubmitOpenListLocked(v);
    for (uint32_t s = 0; s < kFrameSlotCount; ++s) {
      if (v.fencePending[s].load() == 1) v.queue->waitForCommandFence(v.commandFences[s].get());
      v.fencePending[s].store(0);
    }
    v.device->waitIdle();
  }
  void EndFrame() {
    VideoState& v = state();
    SubmitOpenListLocked(v);
    AdvanceAndWaitReused(v);
    ++v.guestFrame;
    BeginCommandList(v);
  }
};

TEST_F(GpuHeapDevice, BuildsWithinTheDeviceLimits) {
  VideoState& v = state();
  ASSERT_TRUE(BuildPipelineLayout(v));
  const auto& caps = v.device->getCapabilities();
  EXPECT_EQ(v.textureSlotCapacity, TextureHeapCapacityFor(caps.maxTextureDescriptors, caps.maxTextureDescriptorsPerSet,
                                                          caps.maxPerStageResources, v.samplerSlotCapacity));
  EXPECT_LE(v.textureSlotCapacity, kBindlessTextureCount);
  EXPECT_GT(v.textureSlotCapacity, 3u);
  EXPECT_EQ(v.samplerSlotCapacity, SamplerHeapCapacityFor(caps.maxSamplerDescriptors));
  ASSERT_FALSE(v.textureSlotBits.empty());
  EXPECT_EQ(v.textureSlotBits[0], 7u);
  for (size_t i = 1; i < v.textureSlotBits.size(); ++i) EXPECT_EQ(v.textureSlotBits[i], 0u);
  EXPECT_EQ(v.samplerSlotBits[0], 3u);
  for (uint32_t k = 0; k < kHeapKindCount; ++k) EXPECT_TRUE(v.nullViews[k]) << k;
  if (!caps.descriptorIndexing) {
    for (uint32_t k = 0; k < kHeapKindCount; ++k) EXPECT_TRUE(v.textureHeaps[k].set) << k;
  }
}

TEST_F(GpuHeapDevice, CapacityRule) {
  // lavapipe: 128 sampled images and 128 resources per stage, 256 per layout, 32 samplers.
  EXPECT_EQ(TextureHeapCapacityFor(128, 256, 128, 32), 24u);
  EXPECT_EQ(TextureHeapCapacityFor(128, 256, 0, 32), 32u);
  EXPECT_EQ(TextureHeapCapacityFor(1u << 20, 1u << 20, 1u << 20, 512), 32768u);
  EXPECT_EQ(TextureHeapCapacityFor(128, 256, 16, 32), 0u);
  EXPECT_EQ(SamplerHeapCapacityFor(32), 32u);
  EXPECT_EQ(SamplerHeapCapacityFor(4000), 512u);
}

TEST_F(GpuHeapDevice, PublishAndReleaseEveryFrameStaysValid) {
  VideoState& v = state();
  SetTextureHeapCapacityForTesting(16);
  ASSERT_TRUE(BuildPipelineLayout(v));
  ASSERT_TRUE(UploadRingInit());
  BeginCommandList(v);
  ASSERT_EQ(v.listOpen.load(), 1);
  for (int frame = 0; frame < 10; ++frame) {
    HostTexture flat, cube;
    ASSERT_TRUE(CreateOrRecycleHostTexture(
        v, flat, plume::RenderTextureDesc::Texture2D(1, 1, 1, plume::RenderFormat::R8G8B8A8_UNORM), "test", nullptr));
    flat.format = plume::RenderFormat::R8G8B8A8_UNORM;
    TransitionLocked(v, flat, plume::RenderTextureLayout::SHADER_READ);
    const uint32_t a = BindTextureSRVLocked(v, flat);  // mid-list publish
    EXPECT_GE(a, 3u);
    EXPECT_EQ(BindTextureSRVLocked(v, flat), a);
    const uint32_t b = BindTextureSRVSwizzledLocked(v, flat, 0x1C0);  // blue from field 7: zero
    EXPECT_NE(b, a);
    EXPECT_EQ(BindTextureSRVSwizzledLocked(v, flat, 0x1688), a);
    plume::RenderTextureDesc cube_desc =
        plume::RenderTextureDesc::Texture2D(1, 1, 1, plume::RenderFormat::R8G8B8A8_UNORM, plume::RenderTextureFlag::CUBE);
    cube_desc.arraySize = 6;
    cube.viewDimension = plume::RenderTextureViewDimension::TEXTURE_CUBE;
    cube.format = plume::RenderFormat::R8G8B8A8_UNORM;
    ASSERT_TRUE(CreateOrRecycleHostTexture(v, cube, cube_desc, "test", nullptr));
    TransitionLocked(v, cube, plume::RenderTextureLayout::SHADER_READ);
    EXPECT_NE(BindTextureSRVLocked(v, cube), kNoSlot);
    DestroyHostTexture(v, flat);
    DestroyHostTexture(v, cube);
    EndFrame();
  }
  EndFrame();
  EndFrame();
  EXPECT_EQ(v.textureSlotBits[0], 7u);  // every published slot came back
}

TEST_F(GpuHeapDevice, FullHeapLogsAndKeepsTheView) {
  VideoState& v = state();
  SetTextureHeapCapacityForTesting(5);
  ASSERT_TRUE(BuildPipelineLayout(v));
  BeginCommandList(v);
  HostTexture t[3];
  for (auto& h : t) {
    ASSERT_TRUE(CreateOrRecycleHostTexture(
        v, h, plume::RenderTextureDesc::Texture2D(1, 1, 1, plume::RenderFormat::R8G8B8A8_UNORM), "test", nullptr));
    h.format = plume::RenderFormat::R8G8B8A8_UNORM;
    TransitionLocked(v, h, plume::RenderTextureLayout::SHADER_READ);
  }
  EXPECT_EQ(BindTextureSRVLocked(v, t[0]), 3u);
  EXPECT_EQ(BindTextureSRVLocked(v, t[1]), 4u);
  EXPECT_EQ(BindTextureSRVLocked(v, t[2]), kNoSlot);
  EXPECT_NE(t[2].sampledView, nullptr);
  for (auto& h : t) DestroyHostTexture(v, h);
}

}  // namespace
