// The frame ring, host textures and the recycle pool, and layout
// transitions, over test doubles.
#include <gtest/gtest.h>

#include "fake_video.h"
#include "gpu/bindless.h"
#include "gpu/device_objects.h"
#include "gpu/memory_report.h"
#include "log_capture.h"

namespace {

using namespace vel::gpu;
using tavel::test::DestroyedObjects;
using tavel::test::FakeVideo;
using Layout = plume::RenderTextureLayout;

// One frame as the present pass drives it: submit, advance, open the next list.
void EndFrame(VideoState& v) {
  SubmitOpenListLocked(v);
  AdvanceAndWaitReused(v);
  ++v.guestFrame;
  BeginCommandList(v);
}

plume::RenderTextureDesc RgbaDesc(uint32_t w, uint32_t h, uint32_t flags = 0) {
  return plume::RenderTextureDesc::Texture2D(w, h, 1, plume::RenderFormat::R8G8B8A8_UNORM, flags);
}

TEST(GpuFrameRing, FirstListBarrierOnceAndDoubleBeginBindsOnce) {
  FakeVideo f;
  BeginCommandList(f.video);
  BeginCommandList(f.video);
  EXPECT_EQ(f.lists[0]->Count("begin"), 1u);
  EXPECT_EQ(f.lists[0]->Count("setGraphicsPipelineLayout"), 1u);
  ASSERT_EQ(f.lists[0]->barrierCalls.size(), 1u);
  EXPECT_EQ(f.lists[0]->barrierCalls[0].textures.size(), 4u);  // the null textures, multisampled kind included
  for (const auto& [texture, layout] : f.lists[0]->barrierCalls[0].textures) EXPECT_EQ(layout, Layout::SHADER_READ);
  // Sets 0, 1, 2 and 4 hold the kinds, set 3 the samplers.
  ASSERT_EQ(f.lists[0]->setBindings.size(), 5u);
  EXPECT_EQ(f.lists[0]->setBindings[0], std::make_pair<const plume::RenderDescriptorSet*>(f.sets[0], 0u));
  EXPECT_EQ(f.lists[0]->setBindings[3].second, 3u);
  EXPECT_EQ(f.lists[0]->setBindings[4], std::make_pair<const plume::RenderDescriptorSet*>(f.sets[3], 4u));
  EndFrame(f.video);
  EXPECT_EQ(f.queue->submissions, 1);
  EXPECT_TRUE(f.lists[1]->barrierCalls.empty());
  EXPECT_EQ(f.lists[1]->Count("begin"), 1u);
}

TEST(GpuFrameRing, NothingAfterAShutdownRequest) {
  FakeVideo f;
  f.video.shutdownRequested.store(true);
  BeginCommandList(f.video);
  SubmitOpenListLocked(f.video);
  EXPECT_TRUE(f.lists[0]->calls.empty());
  EXPECT_EQ(f.queue->submissions, 0);
}

TEST(GpuFrameRing, ParkedInFrameFDiesAtFramePlusTwo) {
  FakeVideo f;
  BeginCommandList(f.video);
  ParkTexture(f.video, std::make_unique<tavel::test::FakeTexture>());
  ParkBuffer(f.video, std::make_unique<tavel::test::FakeBuffer>(plume::RenderBufferDesc{}));
  ParkTexture(f.video, nullptr);
  const int before = DestroyedObjects();
  EndFrame(f.video);  // end of F: the other slot drains
  EXPECT_EQ(DestroyedObjects(), before);
  EndFrame(f.video);  // end of F+1: F's slot comes round after its fence
  EXPECT_EQ(DestroyedObjects(), before + 2);
  EXPECT_EQ(f.queue->fenceWaits, 1);
  EXPECT_EQ(f.video.perf.parked, 1u);
}

TEST(GpuFrameRing, HeapSlotReleasesWriteNullViewsAndFreeBitsAboveTwo) {
  FakeVideo f;
  BeginCommandList(f.video);
  f.video.textureSlotBits[0] |= uint64_t{1} << 40;
  f.video.parking[0].heapSlots.push_back({2, kHeapCube});
  f.video.parking[0].heapSlots.push_back({40, kHeap2D});
  f.device->makeDescriptorSets = true;
  EndFrame(f.video);
  EXPECT_EQ(f.video.textureSlotBits[0], 7u | (uint64_t{1} << 40));
  // At the end of F+1 slot 0's releases run; slot 1's submitted list still binds
  // the sets, so the writes go into fresh copies, and the old sets are parked.
  EndFrame(f.video);
  EXPECT_EQ(f.video.textureSlotBits[0], 7u);
  auto last_write = [&](uint32_t kind, uint32_t slot) -> const plume::RenderTextureView* {
    auto* set = static_cast<tavel::test::FakeDescriptorSet*>(f.video.textureHeaps[kind].set.get());
    const plume::RenderTextureView* view = nullptr;
    for (auto& [s, v] : set->writes) if (s == slot) view = v;
    return view;
  };
  EXPECT_NE(f.video.textureHeaps[kHeapCube].set.get(), f.sets[kHeapCube]);
  EXPECT_EQ(last_write(kHeapCube, 2), f.video.nullViews[kHeapCube].get());
  EXPECT_EQ(last_write(kHeap2D, 40), f.video.nullViews[kHeap2D].get());
  EXPECT_TRUE(f.sets[kHeapCube]->writes.empty());  // never written while bound
  EXPECT_EQ(f.video.parking[0].descriptorSets.size(), 2u);
}

TEST(GpuFrameRing, PublishingWhileBoundMakesAFreshCopyBoundAtOnce) {
  FakeVideo f;
  BeginCommandList(f.video);
  f.device->capabilities.maxTextureDescriptors = 128;
  HostTexture t;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, t, RgbaDesc(1, 1), "test", nullptr));
  // The fake device makes no descriptor sets: the copy fails and is logged, nothing is written.
  tavel::test::LogCapture logs;
  EXPECT_NE(BindTextureSRVLocked(f.video, t), kNoSlot);
  EXPECT_TRUE(logs.Contains("createDescriptorSet for the bindless texture heap failed"));
  EXPECT_TRUE(f.sets[0]->writes.empty());
  DestroyHostTexture(f.video, t);
}

TEST(GpuHostTextures, RecycledFromFramePlusTwoWithAnIdenticalDescription) {
  FakeVideo f;
  BeginCommandList(f.video);
  HostTexture a;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, a, RgbaDesc(64, 64, plume::RenderTextureFlag::RENDER_TARGET),
                                         "surface-rt", nullptr));
  EXPECT_TRUE(a.clearOnFirstBind);
  const plume::RenderTexture* object = a.texture.get();
  ParkHostTexture(f.video, a);
  EXPECT_EQ(a.texture, nullptr);
  EXPECT_EQ(f.video.texturePoolEntries.size(), 1u);
  for (int frame = 0; frame < 3; ++frame) {
    HostTexture b;
    ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, b, RgbaDesc(64, 64, plume::RenderTextureFlag::RENDER_TARGET),
                                           "surface-rt", nullptr));
    EXPECT_EQ(b.texture.get() == object, frame == 2) << frame;
    if (frame == 2) {
      EXPECT_EQ(f.video.perf.recycledTextures, 1u);
      EXPECT_EQ(f.video.texturePoolBytes, 0u);
    }
    DestroyHostTexture(f.video, b);
    EndFrame(f.video);
  }
}

TEST(GpuHostTextures, PoolLimits) {
  FakeVideo f;
  BeginCommandList(f.video);
  const uint32_t side_300 = 8960;  // 8960 x 8960 x 4 bytes = 306 MiB
  HostTexture big;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, big, RgbaDesc(side_300, side_300), "big", nullptr));
  ParkHostTexture(f.video, big);
  EXPECT_TRUE(f.video.texturePoolEntries.empty());
  EXPECT_EQ(f.video.parking[f.video.currentSlot].textures.size(), 1u);

  HostTexture hundred, two_hundred;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, hundred, RgbaDesc(5120, 5120), "a", nullptr));  // 100 MiB
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, two_hundred, RgbaDesc(7240, 7240), "b", nullptr));  // 200 MiB
  ParkHostTexture(f.video, hundred);
  ParkHostTexture(f.video, two_hundred);
  ASSERT_EQ(f.video.texturePoolEntries.size(), 1u);  // the oldest went
  EXPECT_EQ(f.video.texturePoolEntries.front().texture.width, 0u);
  EXPECT_LE(f.video.texturePoolBytes, 268'435'456u);
  EXPECT_EQ(f.video.texturePoolBytes, uint64_t{7240} * 7240 * 4);
}

TEST(GpuHostTextures, AtMost192EntriesAndPoolFlagsMustMatch) {
  FakeVideo f;
  BeginCommandList(f.video);
  for (int i = 0; i < 193; ++i) {
    HostTexture t;
    ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, t, RgbaDesc(4, 4), "t", nullptr));
    ParkHostTexture(f.video, t);
  }
  EXPECT_EQ(f.video.texturePoolEntries.size(), 192u);
  f.video.guestFrame += 2;
  // A request naming a pool (that cannot serve it) gets a device texture, from-pool false, and only
  // entries made with no pool match a request without one.
  struct NoPool : plume::RenderPool {
    std::unique_ptr<plume::RenderTexture> createTexture(const plume::RenderTextureDesc&) override { return nullptr; }
    std::unique_ptr<plume::RenderBuffer> createBuffer(const plume::RenderBufferDesc&) override { return nullptr; }
  } pool;
  HostTexture t;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, t, RgbaDesc(4, 4), "t", &pool));
  EXPECT_FALSE(t.fromPool);
  EXPECT_EQ(f.video.perf.recycledTextures, 0u);  // pool entries came without a pool: no match
  HostTexture u;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, u, RgbaDesc(4, 4), "t", nullptr));
  EXPECT_EQ(f.video.perf.recycledTextures, 1u);
}

TEST(GpuHostTextures, DestroyReleasesSlotsAtFramePlusTwo) {
  FakeVideo f;
  BeginCommandList(f.video);
  HostTexture t;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, t, RgbaDesc(1, 1), "t", nullptr));
  t.sampledSlot = 5;
  t.stencilSlot = 6;
  t.swizzled[0x111].slot = 7;
  t.layout = Layout::SHADER_READ;
  f.video.textureSlotBits[0] |= 0xE0;
  const uint64_t generation = f.video.viewReleaseGeneration.load();
  DestroyHostTexture(f.video, t);
  EXPECT_EQ(t.sampledSlot, kNoSlot);
  EXPECT_EQ(t.stencilSlot, kNoSlot);
  EXPECT_TRUE(t.swizzled.empty());
  EXPECT_EQ(t.layout, Layout::UNKNOWN);
  EXPECT_EQ(f.video.viewReleaseGeneration.load(), generation + 1);
  EndFrame(f.video);
  EXPECT_EQ(f.video.textureSlotBits[0], 0xE7u);
  EndFrame(f.video);
  EXPECT_EQ(f.video.textureSlotBits[0], 7u);
}

TEST(GpuHostTextures, EvictionByAgeTimeAndLimits) {
  FakeVideo f;
  BeginCommandList(f.video);
  EvictHostTexturePool(f.video);
  EXPECT_EQ(f.video.perf.poolTextures, 0u);
  for (int i = 0; i < 3; ++i) {
    HostTexture t;
    ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, t, RgbaDesc(4, 4), "t", nullptr));
    ParkHostTexture(f.video, t);
    f.video.frameTimes[f.video.guestFrame % kFrameTimeRingSize] = 100.0 + i;
    ++f.video.guestFrame;  // parked at frames 0, 1, 2
  }
  f.video.guestFrame = 5;
  f.video.frameTimes[5] = 110.5;  // frame 0 was 10.5 s ago, frame 1 9.5 s
  EvictHostTexturePool(f.video);
  EXPECT_EQ(f.video.perf.poolTextures, 2u);
  f.video.guestFrame = 8194;  // frame 1 is 8193 frames old, frame 2 8192
  f.video.frameTimes[8194 % kFrameTimeRingSize] = 0;
  EvictHostTexturePool(f.video);
  EXPECT_EQ(f.video.perf.poolTextures, 0u);
}

TEST(GpuHostTextures, RecycleIntoAWrapperThatHoldsATextureDefersIt) {
  FakeVideo f;
  BeginCommandList(f.video);
  HostTexture pooled;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, pooled, RgbaDesc(8, 8), "t", nullptr));
  ParkHostTexture(f.video, pooled);
  f.video.guestFrame += 2;
  HostTexture held;
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, held, RgbaDesc(2, 2), "t", nullptr));
  held.sampledSlot = 9;
  f.video.textureSlotBits[0] |= 1u << 9;
#ifdef NDEBUG
  const int before = DestroyedObjects();
  ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, held, RgbaDesc(8, 8), "t", nullptr));
  EXPECT_EQ(DestroyedObjects(), before);  // the old texture went to the frame ring
  EXPECT_EQ(held.texture->getDesc().width, 8u);
  EndFrame(f.video);
  EndFrame(f.video);
  EXPECT_EQ(f.video.textureSlotBits[0], 7u);  // its slot came back
#else
  EXPECT_DEATH(CreateOrRecycleHostTexture(f.video, held, RgbaDesc(8, 8), "t", nullptr), "empty host texture");
#endif
}

TEST(GpuTransitions, GroupsOfEightStagesAndTheBatch) {
  FakeVideo f;
  HostTexture textures[30];
  for (auto& t : textures) ASSERT_TRUE(CreateOrRecycleHostTexture(f.video, t, RgbaDesc(1, 1), "t", nullptr));
  // No open list: nothing changes.
  TransitionLocked(f.video, textures[0], Layout::COPY_DEST);
  EXPECT_EQ(textures[0].layout, Layout::UNKNOWN);
  BeginCommandList(f.video);
  f.lists[0]->barrierCalls.clear();
  HostTextureTransition nine[9];
  for (int i = 0; i < 9; ++i) nine[i] = {&textures[i], Layout::SHADER_READ};
  TransitionManyLocked(f.video, nine, 9);
  ASSERT_EQ(f.lists[0]->barrierCalls.size(), 2u);
  EXPECT_EQ(f.lists[0]->barrierCalls[0].textures.size(), 8u);
  EXPECT_EQ(f.lists[0]->barrierCalls[1].textures.size(), 1u);
  EXPECT_EQ(f.video.perf.barriersB, 2u);
  EXPECT_EQ(f.video.perf.barriersA, 9u);
  TransitionManyLocked(f.video, nine, 9);  // already there: nothing
  EXPECT_EQ(f.lists[0]->barrierCalls.size(), 2u);

  HostTextureTransition mixed[] = {{&textures[10], Layout::COPY_DEST}, {&textures[11], Layout::COLOR_WRITE},
                                   {&textures[10], Layout::COPY_DEST}};
  TransitionManyLocked(f.video, mixed, 1);
  EXPECT_EQ(f.lists[0]->barrierCalls.back().stages, plume::RenderBarrierStage::COPY);
  TransitionManyLocked(f.video, mixed + 1, 1);
  EXPECT_EQ(f.lists[0]->barrierCalls.back().stages, plume::RenderBarrierStage::GRAPHICS);
  textures[10].layout = Layout::UNKNOWN;
  textures[11].layout = Layout::UNKNOWN;
  TransitionManyLocked(f.video, mixed, 3);
  EXPECT_EQ(f.lists[0]->barrierCalls.back().stages, plume::RenderBarrierStage::COPY | plume::RenderBarrierStage::GRAPHICS);
  EXPECT_EQ(f.lists[0]->barrierCalls.back().textures.size(), 2u);  // the repeat compares against the first

  const size_t calls = f.lists[0]->barrierCalls.size();
  f.video.batchTransitions = true;
  for (int i = 0; i < 24; ++i) {
    textures[i].layout = Layout::UNKNOWN;
    TransitionLocked(f.video, textures[i], Layout::SHADER_READ);
  }
  EXPECT_EQ(f.video.pendingTransitionCount, 24u);
  EXPECT_EQ(f.lists[0]->barrierCalls.size(), calls);
  EXPECT_EQ(textures[0].layout, Layout::UNKNOWN);
  TransitionLocked(f.video, textures[24], Layout::SHADER_READ);
  EXPECT_EQ(f.lists[0]->barrierCalls.size(), calls + 1);
  EXPECT_EQ(textures[24].layout, Layout::SHADER_READ);
  TransitionLocked(f.video, textures[25], Layout::COPY_SOURCE);  // not shader read: at once
  EXPECT_EQ(f.lists[0]->barrierCalls.size(), calls + 2);
}

TEST(GpuDeviceObjects, WrappersCountNameAndLog) {
  FakeVideo f;
  VideoState& counted = state();
  counted.perf = PerfCounters{};
  EXPECT_EQ(CreateHostTexture(nullptr, RgbaDesc(4, 4), "guest-texture", nullptr), nullptr);
  EXPECT_EQ(counted.perf.newHostTextures, 0u);
  for (const char* name : {"guest-texture", "resolve-mirror", "surface-rt", "null-descriptor"}) {
    auto t = CreateHostTexture(f.device, RgbaDesc(4, 4), name, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(static_cast<tavel::test::FakeTexture*>(t.get())->name, name);
  }
  EXPECT_EQ(counted.perf.newHostTextures, 4u);
  EXPECT_EQ(counted.perf.newGuestTextures, 1u);
  EXPECT_EQ(counted.perf.newMirrorTextures, 1u);
  EXPECT_EQ(counted.perf.newSurfaceTextures, 1u);
  f.device->makeTexture = nullptr;
  f.device->makeBuffer = nullptr;
  tavel::test::LogCapture logs;
  EXPECT_EQ(CreateHostTexture(f.device, RgbaDesc(16, 8), nullptr, nullptr), nullptr);
  EXPECT_TRUE(logs.Contains("CreateHostTexture(?) failed: backend resource null (16x8 fmt=20 flags=0x0) x1"));
  EXPECT_EQ(CreateHostBuffer(f.device, plume::RenderBufferDesc::UploadBuffer(100, 0), "upload-ring"), nullptr);
  EXPECT_TRUE(logs.Contains("CreateHostBuffer(upload-ring) failed: backend resource null (size=100 bytes) x1"));
  EXPECT_EQ(CreateHostGraphicsPipeline(f.device, plume::RenderGraphicsPipelineDesc{}, nullptr), nullptr);
  EXPECT_TRUE(logs.Contains("CreateHostGraphicsPipeline(?) failed: backend pipeline null x1"));
  EXPECT_EQ(CreateHostBuffer(nullptr, {}, "x"), nullptr);
  EXPECT_EQ(CreateHostGraphicsPipeline(nullptr, plume::RenderGraphicsPipelineDesc{}, "x"), nullptr);
}

}  // namespace
