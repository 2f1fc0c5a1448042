// Fast-setter verification against fake library bodies: report texts, the
// refusal path and the 40-report cap of each form.
#include <gtest/gtest.h>

#include "d3d/d3d_device.h"
#include "gpu/hooks/fast_guest/fast_setters.h"
#include "gpu/hooks/fast_guest/verify.h"
#include "guest_fixture.h"

namespace {

using namespace vel::gpu::fastguest;
using xdk::d3d::D3DDeviceBlock;

struct SetterCall {
  uint8_t* base;
  uint32_t device;
  uint32_t sampler;
  uint32_t texture;
  bool bodyRan = false;
};

bool FastTexture(void* c) {
  auto* call = static_cast<SetterCall*>(c);
  return FastSetTexture(call->base, call->device, call->sampler, call->texture, 0);
}
// A body that agrees with the fast setter except for word 2 of the slot.
void BodyOffByOne(void* c) {
  auto* call = static_cast<SetterCall*>(c);
  call->bodyRan = true;
  FastSetTexture(call->base, call->device, call->sampler, call->texture, 0);
  auto& d = *reinterpret_cast<D3DDeviceBlock*>(kiln::memory::Translate(call->base, call->device));
  d.fetch[call->sampler][2] = uint32_t(d.fetch[call->sampler][2]) + 1;
}
bool FastNullVertexShader(void* c) {
  auto* call = static_cast<SetterCall*>(c);
  return FastSetVertexShader(call->base, call->device, 0);
}
// A body that also marks the vertex shader pending for a null shader.
void BodyMarksPending(void* c) {
  auto* call = static_cast<SetterCall*>(c);
  call->bodyRan = true;
  FastSetVertexShader(call->base, call->device, 0);
  auto& d = *reinterpret_cast<D3DDeviceBlock*>(kiln::memory::Translate(call->base, call->device));
  d.shaderPending = uint64_t(d.shaderPending) | (1ull << 19);
}

class FastSetterVerify : public tavel::test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    ResetVerifyReportsForTesting();
    device_ = Alloc(xdk::d3d::kDeviceBlockSize, 128);
    texture_ = Alloc(0x40);
    Store<uint32_t>(texture_ + 0x20, 0x00000002);
    Store<uint32_t>(texture_ + 0x24, 0x11223344);
  }
  D3DDeviceBlock& D() { return *vel::mem::at<D3DDeviceBlock>(device_); }
  bool VerifyTexture(SetterCall& call) {
    VerifyRegions regions = TextureRegions(base(), device_, call.sampler);
    return VerifyRegionsAgainstBody("SetTexture", regions, &FastTexture, &BodyOffByOne, &call);
  }
  uint32_t device_ = 0;
  uint32_t texture_ = 0;
};

TEST_F(FastSetterVerify, RegionReportNamesTheRegionAndKeepsTheBodysBytes) {
  SetterCall call{base(), device_, 1, texture_};
  ASSERT_TRUE(VerifyTexture(call));
  EXPECT_TRUE(call.bodyRan);
  // Region 0 is the slot's six words: w1 = 2 and w2 = 0x11223344 from the texture, w2 + 1 from the body.
  EXPECT_TRUE(logs_.Contains("[fast-setters] SetTexture region 0 differs: hook "
                             "000000000000000211223344000000000000000000000000 xdk "
                             "000000000000000211223345000000000000000000000000"));
  EXPECT_EQ(uint32_t(D().fetch[1][2]), 0x11223345u);  // guest memory keeps the body's write
  EXPECT_EQ(logs_.Count("[fast-setters]"), 1u);
}

TEST_F(FastSetterVerify, RefusalRunsTheBodyAndReportsNothing) {
  const uint32_t old = Alloc(0x20);
  Store<uint32_t>(old, 0x00100001);
  D().textures[1] = old;
  D().fenceRequiredMask = 1;
  SetterCall call{base(), device_, 1, texture_};
  EXPECT_FALSE(VerifyTexture(call));
  EXPECT_TRUE(call.bodyRan);
  EXPECT_EQ(logs_.Count("[fast-setters]"), 0u);
}

TEST_F(FastSetterVerify, EachFormStopsAfterFortyReports) {
  for (int i = 0; i < 45; ++i) {
    SetterCall call{base(), device_, 2, texture_};
    VerifyTexture(call);
  }
  EXPECT_EQ(logs_.Count("[fast-setters] SetTexture region"), 40u);
  // The device-block form has its own counter.
  uint8_t* block = vel::mem::at(device_);
  for (int i = 0; i < 42; ++i) {
    D().shaderPending = 0;
    SetterCall call{base(), device_, 0, 0};
    ASSERT_TRUE(VerifyDeviceAgainstBody("SetVertexShader", block, &FastNullVertexShader, &BodyMarksPending, &call,
                                        nullptr, 0));
  }
  EXPECT_EQ(logs_.Count("[fast-setters] SetVertexShader differs in 1 words: +0x14: hook 00000000 xdk 00080000"), 40u);
}

TEST_F(FastSetterVerify, DeviceRangesAreSkipped) {
  uint8_t* block = vel::mem::at(device_);
  const DeviceCompare::Range skip[] = {{0x10, 0x18}};
  SetterCall call{base(), device_, 0, 0};
  ASSERT_TRUE(VerifyDeviceAgainstBody("SetVertexShader", block, &FastNullVertexShader, &BodyMarksPending, &call,
                                      skip, 1));
  EXPECT_EQ(logs_.Count("[fast-setters]"), 0u);
  EXPECT_EQ(uint64_t(D().shaderPending), 1ull << 19);  // the body's write stands
}

}  // namespace
