// Device creation and the render-state and sampler-state setters: each state
// reached through the device's setter table, checked against the field the
// GPU backend decodes and the requested-state table.
#include <bit>
#include <cstring>
#include <vector>

#include "d3d/render_states.h"
#include "d3d_fixture.h"
#include "kiln/function_registry.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace xdk::d3d;
using DeviceStates = D3DTest;

TEST_F(DeviceStates, CreateDeviceFillsSetterTablesRingAndCriticalSection) {
  const uint32_t d = MakeTestDevice(0x40000);
  ASSERT_GE(d, 0xA0000000u);  // physical memory
  for (uint32_t i = 0; i < kRenderStateSetterCount; ++i) {
    const auto& row = kRenderStateSetters[i];
    ASSERT_EQ(DevWord(0x40 + row.state), kiln::runtime::GuestAddressOf(row.setter)) << row.state;
  }
  EXPECT_EQ(kRenderStateSetterCount, (396u - 40u) / 4 + 1);  // every state 40..396
  for (uint32_t i = 0; i < kSamplerStateSetterCount; ++i) {
    const auto& row = kSamplerStateSetters[i];
    ASSERT_EQ(DevWord(0x1D4 + row.state), kiln::runtime::GuestAddressOf(row.setter)) << row.state;
  }
  EXPECT_EQ(DevWord(0x30), ring_);
  EXPECT_EQ(DevWord(0x38), ring_ + 0x40000 - 0x10000);  // a margin stays after the end word
  EXPECT_EQ(Load<int32_t>(d + 0x3BE4 + 16), -1);         // critical section free
  // One device per process.
  const uint32_t params = Alloc(0x80), out = Alloc(4);
  Store<uint32_t>(params + 0x54, 0x40000);
  Store<uint32_t>(params + 0x58, ring_);
  EXPECT_LT(Call<int32_t>(&xdk::Direct3D_CreateDevice, 1u, params, out), 0);
  EXPECT_EQ(Load<uint32_t>(out), 0u);
}

TEST_F(DeviceStates, CreateDeviceRefusesARingWithoutRoomForItsMargin) {
  const uint32_t params = Alloc(0x80), out = Alloc(4);
  Store<uint32_t>(params + 0x54, 0x10000);
  Store<uint32_t>(params + 0x58, Alloc(0x10000));
  EXPECT_LT(Call<int32_t>(&xdk::Direct3D_CreateDevice, 1u, params, out), 0);
  Store<uint32_t>(params + 0x54, 0x10004);
  EXPECT_EQ(Call<int32_t>(&xdk::Direct3D_CreateDevice, 1u, params, out), 0);
  device_ = Load<uint32_t>(out);
  EXPECT_NE(device_, 0u);
}

// A render state through the device's table, as the engine's state cache
// calls it.
struct RenderStateCase {
  uint32_t state, value;
  uint32_t reg;              // shadow word
  uint32_t mask, expected;   // bits of it and their value
};

TEST_F(DeviceStates, EachRenderStateWritesItsShadowField) {
  MakeTestDevice();
  auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  const RenderStateCase cases[] = {
      {rs::kZWriteEnable, 1, reg::kDepthControl, 1u << 2, 1u << 2},
      {rs::kZFunc, 6, reg::kDepthControl, 7u << 4, 6u << 4},
      {rs::kTwoSidedStencilMode, 1, reg::kDepthControl, 1u << 7, 1u << 7},
      {rs::kStencilFunc, 5, reg::kDepthControl, 7u << 8, 5u << 8},
      {rs::kStencilFail, 3, reg::kDepthControl, 7u << 11, 3u << 11},
      {rs::kStencilPass, 2, reg::kDepthControl, 7u << 14, 2u << 14},
      {rs::kStencilZFail, 7, reg::kDepthControl, 7u << 17, 7u << 17},
      {rs::kCCWStencilFunc, 4, reg::kDepthControl, 7u << 20, 4u << 20},
      {rs::kCCWStencilFail, 1, reg::kDepthControl, 7u << 23, 1u << 23},
      {rs::kCCWStencilPass, 6, reg::kDepthControl, 7u << 26, 6u << 26},
      {rs::kCCWStencilZFail, 5, reg::kDepthControl, 7u << 29, 5u << 29},
      {rs::kStencilRef, 0x12, reg::kStencilRefMask, 0xFF, 0x12},
      {rs::kStencilMask, 0x34, reg::kStencilRefMask, 0xFF00, 0x3400},
      {rs::kStencilWriteMask, 0x56, reg::kStencilRefMask, 0xFF0000, 0x560000},
      {rs::kCCWStencilRef, 0x78, reg::kBackStencilRefMask, 0xFF, 0x78},
      {rs::kCCWStencilMask, 0x9A, reg::kBackStencilRefMask, 0xFF00, 0x9A00},
      {rs::kCCWStencilWriteMask, 0xBC, reg::kBackStencilRefMask, 0xFF0000, 0xBC0000},
      {rs::kAlphaFunc, 5, reg::kColourControl, 7, 5},
      {rs::kAlphaTestEnable, 1, reg::kColourControl, 1u << 3, 1u << 3},
      {rs::kAlphaToMaskEnable, 1, reg::kColourControl, 1u << 4, 1u << 4},
      {rs::kAlphaBlendEnable, 0, reg::kColourControl, 1u << 5, 1u << 5},
      {rs::kAlphaBlendEnable, 1, reg::kColourControl, 1u << 5, 0},
      {rs::kAlphaRef, 51, reg::kAlphaRef, 0xFFFFFFFF, f(51.0f / 255.0f)},
      {rs::kSrcBlend, 6, reg::kBlendControl0, 0x1F, 6},
      {rs::kBlendOp, 4, reg::kBlendControl0, 7u << 5, 4u << 5},
      {rs::kDestBlend, 7, reg::kBlendControl0, 0x1Fu << 8, 7u << 8},
      {rs::kDestBlend, 7, reg::kBlendControl3, 0x1Fu << 8, 7u << 8},
      {rs::kCullMode, 6, reg::kModeControl, 7, 6},
      {rs::kDepthBias, f(0.5f), reg::kFrontOffset, 0xFFFFFFFF, f(0.5f)},
      {rs::kDepthBias, f(0.5f), reg::kModeControl, 3u << 11, 3u << 11},
      {rs::kSlopeScaleDepthBias, f(2.0f), reg::kBackSlopeScale, 0xFFFFFFFF, f(32.0f)},
      {rs::kClipPlaneEnable, 0x25, reg::kClipControl, 0x3F, 0x25},
      {rs::kClipPlaneEnable, 0x25, reg::kClipEnableFlag, 0xFFFFFFFF, 0x1000},
      {rs::kViewportEnable, 1, reg::kViewportEnable, 0x3F, 0x3F},
      {rs::kViewportEnable, 0, reg::kViewportEnable, 0x3F, 0},
      {rs::kHalfPixelOffset, 0, reg::kHalfPixel, 1, 1},
      {rs::kHalfPixelOffset, 1, reg::kHalfPixel, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " = " << c.value);
    CallAt(DevWord(0x40 + c.state), device_, c.value);
    EXPECT_EQ(DevWord(c.reg) & c.mask, c.expected);
    EXPECT_EQ(Dev()->requestedRenderStates[c.state / 4], c.value);
  }
  // A state no decoder reads is kept in the requested-state table only.
  std::vector<uint8_t> shadow(sizeof(Dev()->shadow));
  std::memcpy(shadow.data(), Dev()->shadow, shadow.size());
  CallAt(DevWord(0x40 + rs::kPointSizeMax), device_, 0x40000000u);
  EXPECT_EQ(Dev()->requestedRenderStates[rs::kPointSizeMax / 4], 0x40000000u);
  EXPECT_EQ(std::memcmp(shadow.data(), Dev()->shadow, shadow.size()), 0);
  // The clip plane setter also sets shader pending bits 7 and 44; a zero
  // mask clears the flag word.
  EXPECT_EQ(DevU64(0x10) & kShaderPendingClip, kShaderPendingClip);
  CallAt(DevWord(0x40 + rs::kClipPlaneEnable), device_, 0u);
  EXPECT_EQ(DevWord(reg::kClipEnableFlag), 0u);
}

TEST_F(DeviceStates, SeparateAlphaBlendCopiesTheColourThreeUntilEnabled) {
  MakeTestDevice();
  auto set = [&](uint32_t s, uint32_t v) { CallAt(DevWord(0x40 + s), device_, v); };
  set(rs::kSrcBlend, 4);
  set(rs::kBlendOp, 1);
  set(rs::kDestBlend, 5);
  set(rs::kSrcBlendAlpha, 10);
  set(rs::kBlendOpAlpha, 3);
  set(rs::kDestBlendAlpha, 11);
  EXPECT_EQ(DevWord(reg::kBlendControl0), 4u | 1u << 5 | 5u << 8 | 4u << 16 | 1u << 21 | 5u << 24);
  set(rs::kSeparateAlphaBlendEnable, 1);
  for (uint32_t r : {reg::kBlendControl0, reg::kBlendControl1, reg::kBlendControl2, reg::kBlendControl3}) {
    EXPECT_EQ(DevWord(r), 4u | 1u << 5 | 5u << 8 | 10u << 16 | 3u << 21 | 11u << 24);
  }
}

TEST_F(DeviceStates, ZAndStencilEnableTakeEffectOnlyWithADepthSurface) {
  MakeTestDevice();
  CallAt(DevWord(0x40 + rs::kZEnable), device_, 1u);
  CallAt(DevWord(0x40 + rs::kStencilEnable), device_, 1u);
  EXPECT_EQ(DevWord(reg::kDepthControl) & 3u, 0u);  // no surface: both off
  EXPECT_EQ(DevWord(0x3000), 1u);                   // the requested stencil enable is kept
  EXPECT_EQ(Dev()->requestedRenderStates[rs::kZEnable / 4], 1u);
  EXPECT_EQ(DevU64(0x10) & kShaderPendingDepth, kShaderPendingDepth);
  const uint32_t surface = Alloc(48);
  Call(&xdk::D3DDevice_SetDepthStencilSurface, device_, surface);
  EXPECT_EQ(DevWord(0x3208), surface);
  EXPECT_EQ(DevWord(reg::kDepthControl) & 3u, 3u);
  CallAt(DevWord(0x40 + rs::kStencilEnable), device_, 0u);
  EXPECT_EQ(DevWord(reg::kDepthControl) & 3u, 2u);
  Call(&xdk::D3DDevice_SetDepthStencilSurface, device_, 0u);
  EXPECT_EQ(DevWord(reg::kDepthControl) & 3u, 0u);
}

TEST_F(DeviceStates, ColourWriteMaskFollowsTheBoundTarget) {
  MakeTestDevice();
  CallAt(DevWord(0x40 + rs::kColorWriteEnable), device_, 7u);
  CallAt(DevWord(0x40 + rs::kColorWriteEnable2), device_, 0xFu);
  EXPECT_EQ(DevWord(reg::kColourWriteMask), 0xF00u);  // target 0 unbound
  EXPECT_EQ(DevWord(0x2FEC), 7u);
  EXPECT_NE(DevU64(0x10) & kShaderPendingColourWrite, 0u);
  const uint32_t surface = Alloc(48);
  Call(&xdk::D3DDevice_SetRenderTarget, device_, 0u, surface);
  EXPECT_EQ(DevWord(reg::kColourWriteMask), 0xF07u);
}

// The render thread releases the device while idle (bit 1 of +0x2B3E); a
// call in that state still works and is logged once.
TEST_F(DeviceStates, UseWhileReleasedIsLoggedOnce) {
  MakeTestDevice();
  CallAt(DevWord(0x40 + rs::kCullMode), device_, 2u);
  EXPECT_FALSE(logs_.Contains("used while released"));
  Dev()->flags2B3E = 0x02;
  CallAt(DevWord(0x40 + rs::kCullMode), device_, 6u);
  CallAt(DevWord(0x40 + rs::kCullMode), device_, 0u);
  EXPECT_EQ(DevWord(reg::kModeControl) & 7u, 0u);
  int count = 0;
  for (const auto& line : logs_.lines()) count += line.find("used while released") != std::string::npos;
  EXPECT_EQ(count, 1);
}

struct SamplerCase {
  uint32_t state, value;
  int word;
  uint32_t mask, expected;
};

TEST_F(DeviceStates, EachSamplerStateWritesItsFetchField) {
  MakeTestDevice();
  const SamplerCase cases[] = {
      {ss::kAddressU, 3, 0, 7u << 10, 3u << 10},
      {ss::kAddressV, 2, 0, 7u << 13, 2u << 13},
      {ss::kAddressW, 6, 0, 7u << 16, 6u << 16},
      {ss::kMagFilter, 1, 3, 3u << 19, 1u << 19},
      {ss::kMinFilter, 4, 3, 3u << 21, 1u << 21},  // anisotropic: a non-zero field
      {ss::kMinFilter, 0, 3, 3u << 21, 0},
      {ss::kMipFilter, 2, 3, 3u << 23, 2u << 23},
      {ss::kMaxAnisotropy, 1, 3, 7u << 25, 1u << 25},
      {ss::kMaxAnisotropy, 2, 3, 7u << 25, 2u << 25},
      {ss::kMaxAnisotropy, 4, 3, 7u << 25, 3u << 25},
      {ss::kMaxAnisotropy, 16, 3, 7u << 25, 5u << 25},
      {ss::kMipMapLodBias, std::bit_cast<uint32_t>(-1.0f / 32), 4, 0x3FFu << 12, 0x3FFu << 12},
      {ss::kMipMapLodBias, std::bit_cast<uint32_t>(0.5f), 4, 0x3FFu << 12, 16u << 12},
      {ss::kBorderColor, 0xFFFFFFFF, 5, 3, 1},
      {ss::kBorderColor, 0xFF000000, 5, 3, 0},
  };
  for (uint32_t s : {0u, 25u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "sampler " << s << " state " << c.state << " = " << c.value);
      Store<uint64_t>(device_ + 0x18, 0);
      CallAt(DevWord(0x1D4 + c.state), device_, s, c.value);
      EXPECT_EQ(DevWord(0x480 + 24 * s + 4 * c.word) & c.mask, c.expected);
      EXPECT_EQ(DevU64(0x18), FetchPendingBit(int(s)));
      EXPECT_EQ(Dev()->requestedSamplerStates[s][c.state / 4], c.value);
    }
  }
  // Mip floor and ceiling.
  CallAt(DevWord(0x1D4 + ss::kMaxMipLevel), device_, 3u, 2u);
  CallAt(DevWord(0x1D4 + ss::kMinMipLevel), device_, 3u, 9u);
  EXPECT_EQ(Dev()->mipFloor[3], 2);
  EXPECT_EQ(Dev()->mipCeiling[3], 9);
  // A sampler out of range changes nothing.
  std::vector<uint8_t> before(kDeviceBlockSize);
  std::memcpy(before.data(), Dev(), kDeviceBlockSize);
  CallAt(DevWord(0x1D4 + ss::kAddressU), device_, 26u, 1u);
  EXPECT_EQ(std::memcmp(before.data(), Dev(), kDeviceBlockSize), 0);
}

}  // namespace
}  // namespace tavel::test
