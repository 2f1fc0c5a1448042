// Float-constant file uploads and the zero block, over a device block in
// guest memory and the upload ring on fake buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "d3d/d3d_device.h"
#include "gpu/draw/device_view.h"
#include "gpu/draw/float_constants.h"
#include "gpu/settings.h"
#include "gpu/upload_ring.h"
#include "gpu/video_state.h"
#include "guest_fixture.h"
#include "render_doubles.h"

namespace {

using namespace vel::gpu;
using xdk::d3d::D3DDeviceBlock;

constexpr uint32_t kVertexFile = 0x0780;
constexpr uint32_t kPixelFile = 0x1780;

class FloatConstantUploads : public tavel::test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    auto device = std::make_unique<tavel::test::FakeDevice>();
    device->makeBuffer = [](const plume::RenderBufferDesc& d) {
      return std::make_unique<tavel::test::FakeBuffer>(d);
    };
    state().device = std::move(device);
    ASSERT_TRUE(UploadRingInit());
    ResetConstantUploadsForTesting();
    settings_store::vel_fast_setters_verify = 0;
    state().perf = PerfCounters{};
    device_ = Alloc(kDeviceBlockBytes, 128);
    for (uint32_t r = 0; r < 256; ++r) SetRegister(r, float(r));
  }
  void TearDown() override {
    UploadRingRelease();
    settings_store::vel_fast_setters_verify = 0;
    GuestTest::TearDown();
  }
  void SetRegister(uint32_t r, float x) {
    vel::mem::at<D3DDeviceBlock>(device_)->vertexConstants[r][0] = x;
    vel::mem::at<D3DDeviceBlock>(device_)->pixelConstants[r][0] = -x;
  }
  UploadAlloc Upload(uint32_t file, uint32_t registers, uint64_t pending) {
    UploadAlloc a;
    EXPECT_TRUE(UploadFloatFile(state(), DeviceView::Live(device_), file ? kPixelFile : kVertexFile, file, registers,
                                pending, &a));
    return a;
  }
  static float Uploaded(const UploadAlloc& a, uint32_t r) {
    float x;
    std::memcpy(&x, a.mapped + 16 * r, 4);
    return x;
  }
  uint32_t device_ = 0;
};

TEST_F(FloatConstantUploads, ReusePathsAndByteSwappedUploads) {
  const UploadAlloc first = Upload(0, 256, ~0ull);
  EXPECT_EQ(first.size, 4096u);
  EXPECT_EQ(first.offset % 256, 0u);
  EXPECT_EQ(Uploaded(first, 5), 5.0f);
  EXPECT_EQ(state().perf.constBytes, 4096u);
  // Nothing pending: the same upload, without a comparison.
  const UploadAlloc clean = Upload(0, 256, 0);
  EXPECT_EQ(clean.mapped, first.mapped);
  EXPECT_EQ(state().perf.maskFast, 1u);
  // A pending block that did not change: reused after a comparison.
  const UploadAlloc same = Upload(0, 256, 1ull << 1);
  EXPECT_EQ(same.mapped, first.mapped);
  EXPECT_EQ(state().perf.constFileHits, 2u);
  // A pending block that changed: a new upload with the new value.
  SetRegister(5, 50.0f);
  const UploadAlloc changed = Upload(0, 256, 1ull << 1);
  EXPECT_NE(changed.mapped, first.mapped);
  EXPECT_EQ(Uploaded(changed, 5), 50.0f);
  EXPECT_EQ(Uploaded(changed, 200), 200.0f);
  // All ones and equal to the shadow: reused.
  EXPECT_EQ(Upload(0, 256, ~0ull).mapped, changed.mapped);
}

TEST_F(FloatConstantUploads, FilesKeepSeparateShadows) {
  const UploadAlloc vertex = Upload(0, 256, ~0ull);
  const UploadAlloc pixel = Upload(1, 16, ~0ull);
  EXPECT_NE(vertex.mapped, pixel.mapped);
  EXPECT_EQ(pixel.size, 256u);
  EXPECT_EQ(Uploaded(pixel, 3), -3.0f);
  EXPECT_EQ(Upload(0, 256, 0).mapped, vertex.mapped);
}

TEST_F(FloatConstantUploads, RegisterCountsClampAndCoverBlocks) {
  EXPECT_EQ(Upload(0, 300, ~0ull).size, 4096u);  // clamped to 256
  EXPECT_EQ(Upload(1, 4, ~0ull).size, 256u);     // raised to 16
  // 20 registers: 320 bytes, blocks 0-4.
  const UploadAlloc twenty = Upload(0, 20, ~0ull);
  SetRegister(19, 1900.0f);  // block 4: covered
  const UploadAlloc inside = Upload(0, 20, 1ull << 4);
  EXPECT_NE(inside.mapped, twenty.mapped);
  EXPECT_EQ(Uploaded(inside, 19), 1900.0f);
  SetRegister(20, 2000.0f);  // block 5: not covered by 20 registers
  EXPECT_EQ(Upload(0, 20, 1ull << 5).mapped, inside.mapped);
}

TEST_F(FloatConstantUploads, MoreRegistersThanTheShadowUploadAgain) {
  const UploadAlloc small = Upload(0, 32, ~0ull);
  const UploadAlloc large = Upload(0, 64, 0);
  EXPECT_NE(large.mapped, small.mapped);
  EXPECT_EQ(large.size, 1024u);
  EXPECT_EQ(Upload(0, 64, 0).mapped, large.mapped);
}

TEST_F(FloatConstantUploads, NewEpochUploadsTheWholeFile) {
  const UploadAlloc before = Upload(0, 256, ~0ull);
  UploadRingResetFrame(1);
  const UploadAlloc after = Upload(0, 256, 0);
  EXPECT_NE(after.mapped, before.mapped);
}

TEST_F(FloatConstantUploads, VerificationWarnsAtMost24TimesButAlwaysUploads) {
  settings_store::vel_fast_setters_verify = 1;
  tavel::test::LogCapture log;
  Upload(0, 256, ~0ull);
  for (int i = 0; i < 30; ++i) {
    SetRegister(40, float(1000 + i));  // block 10, never pending
    const UploadAlloc a = Upload(0, 256, 1ull << 0);
    EXPECT_EQ(Uploaded(a, 40), float(1000 + i));
  }
  EXPECT_EQ(log.Count("[draw] float file 0 changed outside its pending mask: mask 0x0000000000000001 changed "
                      "0x0000000000000400 (regs 256)"),
            24u);
  EXPECT_EQ(state().perf.maskMiss, 30u);
}

TEST_F(FloatConstantUploads, WithoutVerificationAChangeOutsidePendingIsMissed) {
  const UploadAlloc first = Upload(0, 256, ~0ull);
  SetRegister(40, 4000.0f);
  EXPECT_EQ(Upload(0, 256, 1ull << 0).mapped, first.mapped);  // by design: the mask is trusted
}

TEST_F(FloatConstantUploads, UnreadableViewFails) {
  UploadAlloc a;
  EXPECT_FALSE(UploadFloatFile(state(), DeviceView::Live(0), kVertexFile, 0, 256, ~0ull, &a));
}

TEST_F(FloatConstantUploads, ZeroBlockPerFrameSlotAndEpoch) {
  UploadAlloc a, b, c, d;
  ASSERT_TRUE(UploadZeroBuffer(state(), &a));
  ASSERT_TRUE(UploadZeroBuffer(state(), &b));
  EXPECT_EQ(a.mapped, b.mapped);
  EXPECT_EQ(a.size, 4096u);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(a.mapped[i], 0);
  state().currentSlot = 1;
  ASSERT_TRUE(UploadZeroBuffer(state(), &c));
  EXPECT_NE(c.mapped, a.mapped);
  state().currentSlot = 0;
  UploadRingResetFrame(0);
  ASSERT_TRUE(UploadZeroBuffer(state(), &d));
  EXPECT_EQ(UploadRingChunkUsed(0, 0), d.offset + 4096);  // made again in the new epoch
}

}  // namespace
