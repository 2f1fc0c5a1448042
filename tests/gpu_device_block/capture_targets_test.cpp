// Target words from a device block in guest memory, and the drop table.
#include <gtest/gtest.h>

#include "d3d/d3d_device.h"
#include "gpu/draw/capture_targets.h"
#include "gpu/draw/device_view.h"
#include "gpu/draw/draw_packet.h"
#include "gpu/settings.h"
#include "guest_fixture.h"

namespace {

using namespace vel::gpu;
using xdk::d3d::D3DDeviceBlock;

class CaptureTargets : public tavel::test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    device_ = Alloc(kDeviceBlockBytes, 128);
  }
  D3DDeviceBlock& D() { return *vel::mem::at<D3DDeviceBlock>(device_); }
  uint32_t Surface(uint32_t tag) {
    const uint32_t s = Alloc(0x40);
    for (uint32_t i = 0; i < 5; ++i) Store<uint32_t>(s + 0x18 + 4 * i, tag + i);
    return s;
  }
  uint32_t device_ = 0;
};

TEST_F(CaptureTargets, ColourTargetsStopAtTheFirstGap) {
  const uint32_t t0 = Surface(0x100), t2 = Surface(0x300), depth = Surface(0x900);
  D().colourTargets[0] = t0;
  D().colourTargets[2] = t2;  // target 1 missing: target 2 is not seen
  D().depthStencil = depth;
  D().shadow[1] = 0xC0;  // 0x2884
  TargetWords w;
  ASSERT_TRUE(CaptureTargetWords(DeviceView::Live(device_), w));
  EXPECT_EQ(w.colourCount, 1u);
  EXPECT_EQ(w.colour[0], t0);
  EXPECT_EQ(w.colourHeader[0][4], 0x104u);
  EXPECT_EQ(w.colourInfo[0], 0xC0u);
  EXPECT_EQ(w.colour[2], 0u);
  EXPECT_EQ(w.depth, depth);
  EXPECT_EQ(w.depthHeader[0], 0x900u);
}

TEST_F(CaptureTargets, UnreadableSurfacesCountAsMissing) {
  D().colourTargets[0] = Surface(0x100);
  D().colourTargets[1] = 0x30000000;  // not mapped
  D().colourTargets[2] = Surface(0x300);
  D().depthStencil = 0x30000000;
  TargetWords w;
  ASSERT_TRUE(CaptureTargetWords(DeviceView::Live(device_), w));
  EXPECT_EQ(w.colourCount, 1u);
  EXPECT_EQ(w.depth, 0u);
  // Depth only.
  D().colourTargets[0] = 0;
  D().depthStencil = Surface(0x900);
  TargetWords d;
  ASSERT_TRUE(CaptureTargetWords(DeviceView::Live(device_), d));
  EXPECT_EQ(d.colourCount, 0u);
  // Nothing bound.
  D().depthStencil = 0;
  TargetWords none;
  EXPECT_FALSE(CaptureTargetWords(DeviceView::Live(device_), none));
}

TEST_F(CaptureTargets, DropsLogTheirReasonThroughTheLimiter) {
  settings_store::vel_diag = 1;
  EXPECT_EQ(DrawDropReason(DrawDrop::kNoTargets).key, 0x6003u);
  EXPECT_STREQ(DrawDropReason(DrawDrop::kConstantUpload).text, "constant upload failed");
  EXPECT_EQ(DrawDropReason(DrawDrop::kUploadZeroBuffer).key, 0x600Cu);
  EXPECT_EQ(DrawDropReason(DrawDrop::kIndexBufferUnreadable).key, 0x6020u);
  Dropped(DrawDrop::kNoTargets);
  Dropped(DrawDrop::kNoTargets);  // within the second: limited
  EXPECT_EQ(logs_.Count("[draw] dropped: no render target or depth surface bound (x1)"), 1u);
  EXPECT_EQ(logs_.Count("[draw] dropped:"), 1u);
  settings_store::vel_diag = 0;
  Dropped(DrawDrop::kShaderCacheMiss);
  EXPECT_FALSE(logs_.Contains("shader cache miss"));
  settings_store::vel_diag = 1;
}

}  // namespace
