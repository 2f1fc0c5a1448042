// The upload ring over fake buffers.
#include <gtest/gtest.h>

#include <thread>

#include "gpu/upload_ring.h"
#include "gpu/video_state.h"
#include "log_capture.h"
#include "render_doubles.h"

namespace {

using namespace vel::gpu;
using tavel::test::FakeBuffer;
using tavel::test::FakeDevice;

constexpr uint64_t kMiB = 1024 * 1024;

class GpuUploadRing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto device = std::make_unique<FakeDevice>();
    device_ = device.get();
    device_->makeBuffer = [this](const plume::RenderBufferDesc& desc) {
      auto b = std::make_unique<FakeBuffer>(desc);
      b->address = next_address_;
      next_address_ += desc.size;
      b->failMap = fail_map_;
      if (no_address_) b->address = 0;
      buffers_.push_back(b.get());
      return b;
    };
    state().device = std::move(device);
  }
  void TearDown() override { UploadRingRelease(); }

  FakeDevice* device_ = nullptr;
  uint64_t next_address_ = 0x100000;
  bool fail_map_ = false;
  bool no_address_ = false;
  std::vector<FakeBuffer*> buffers_;
};

TEST_F(GpuUploadRing, InitGivesEachSlotOneChunk) {
  ASSERT_TRUE(UploadRingInit());
  for (uint32_t s = 0; s < 2; ++s) {
    ASSERT_EQ(UploadRingChunkCount(s), 1u);
    EXPECT_EQ(UploadRingChunkSize(s, 0), 32 * kMiB);
    EXPECT_EQ(UploadRingChunkUsed(s, 0), 0u);
  }
  EXPECT_EQ(buffers_.at(0)->desc.flags, 0xBu);
  EXPECT_EQ(buffers_.at(0)->desc.heapType, plume::RenderHeapType::UPLOAD);
  EXPECT_EQ(buffers_.at(0)->name, "upload-ring");
  uint32_t chunks = 0;
  EXPECT_EQ(UploadRingCapacityBytes(&chunks), 64 * kMiB);
  EXPECT_EQ(chunks, 2u);
}

TEST_F(GpuUploadRing, AlignmentLengthsAndAddresses) {
  ASSERT_TRUE(UploadRingInit());
  UploadAlloc a;
  a.size = 5;
  EXPECT_FALSE(UploadAllocate(0, 16, &a));
  EXPECT_EQ(a.buffer, nullptr);
  EXPECT_EQ(a.size, 0u);
  ASSERT_TRUE(UploadAllocate(10, 0, &a));  // alignment 0 acts as 1
  EXPECT_EQ(a.offset, 0u);
  UploadAlloc b;
  ASSERT_TRUE(UploadAllocate(7, 1, &b));
  EXPECT_EQ(b.offset, 10u);
  UploadAlloc c;
  ASSERT_TRUE(UploadAllocate(100, 48, &c));
  EXPECT_EQ(c.offset, 48u);  // 17 rounded up to a multiple of 48
  UploadAlloc d;
  ASSERT_TRUE(UploadAllocate(1, 48, &d));
  EXPECT_EQ(d.offset, 192u);  // 148 rounded up
  EXPECT_EQ(UploadRingBytesThisFrame(), 10u + 7 + 100 + 1);
  EXPECT_EQ(c.deviceAddress, 0x100000u + 48);
  EXPECT_EQ(c.mapped - a.mapped, 48);
  const uint8_t bytes[] = {1, 2, 3};
  UploadAlloc e;
  ASSERT_TRUE(UploadBytes(bytes, 3, 4, &e));
  EXPECT_EQ(e.mapped[2], 3);
}

TEST_F(GpuUploadRing, LargeRequestsGetAChunkOfTheirOwnAndResetsTrimToFour) {
  ASSERT_TRUE(UploadRingInit());
  UploadAlloc a;
  ASSERT_TRUE(UploadAllocate(40 * kMiB, 256, &a));
  ASSERT_EQ(UploadRingChunkCount(0), 2u);
  EXPECT_EQ(UploadRingChunkSize(0, 1), 41'943'296u);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.buffer, buffers_.back());
  ASSERT_TRUE(UploadAllocate(32 * kMiB - 256, 256, &a));  // fills the first chunk exactly
  EXPECT_EQ(a.buffer, buffers_[0]);
  EXPECT_EQ(UploadRingChunkCount(0), 2u);
  // A new chunk is length + alignment only when that exceeds 32 MiB.
  ASSERT_TRUE(UploadAllocate(32 * kMiB - 255, 256, &a));
  ASSERT_EQ(UploadRingChunkCount(0), 3u);
  EXPECT_EQ(UploadRingChunkSize(0, 2), 32 * kMiB + 1);
  ASSERT_TRUE(UploadAllocate(32 * kMiB - 256, 256, &a));
  ASSERT_EQ(UploadRingChunkCount(0), 4u);
  EXPECT_EQ(UploadRingChunkSize(0, 3), 32 * kMiB);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(UploadAllocate(30 * kMiB, 1, &a));
  ASSERT_EQ(UploadRingChunkCount(0), 6u);
  const uint64_t epoch = UploadRingEpoch();
  UploadRingResetFrame(0);
  EXPECT_EQ(UploadRingEpoch(), epoch + 1);
  ASSERT_EQ(UploadRingChunkCount(0), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(UploadRingChunkUsed(0, i), 0u);
  EXPECT_EQ(UploadRingBytesThisFrame(), 0u);
  UploadRingResetFrame(1);
  EXPECT_EQ(UploadRingEpoch(), epoch + 2);
}

TEST_F(GpuUploadRing, ChunksWithoutMappingOrAddressAreRefused) {
  tavel::test::LogCapture logs;
  fail_map_ = true;
  EXPECT_FALSE(UploadRingInit());
  EXPECT_TRUE(logs.Contains("upload ring: map() failed for a 33554432 byte chunk"));
  fail_map_ = false;
  no_address_ = true;
  UploadAlloc a;
  EXPECT_FALSE(UploadAllocate(16, 16, &a));
  EXPECT_EQ(a.mapped, nullptr);
  EXPECT_TRUE(logs.Contains(
      "upload ring: the device gave the chunk no buffer device address (VK_KHR_buffer_device_address)"));
}

TEST_F(GpuUploadRing, TwoThreadsAllocateDisjointRanges) {
  ASSERT_TRUE(UploadRingInit());
  const uint64_t before = UploadRingBytesThisFrame();
  std::vector<UploadAlloc> results[2];
  auto work = [&](int t) {
    for (int i = 0; i < 2000; ++i) {
      UploadAlloc a;
      ASSERT_TRUE(UploadAllocate(64 + t, 16, &a));
      a.mapped[0] = static_cast<uint8_t>(t);
      results[t].push_back(a);
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (auto& list : results)
    for (auto& r : list) ranges.emplace_back(r.offset, r.offset + r.size);
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].second, ranges[i].first);
  EXPECT_EQ(UploadRingBytesThisFrame() - before, 2000u * 64 + 2000u * 65);
}

}  // namespace
