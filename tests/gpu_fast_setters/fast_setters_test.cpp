// The fast guest setters on a device-block fixture in guest memory; expected
// words computed by hand from the setters' merge rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3d/d3d_device.h"
#include "gpu/hooks/fast_guest/fast_setters.h"
#include "guest_fixture.h"

namespace {

using namespace vel::gpu::fastguest;
using xdk::d3d::D3DDeviceBlock;

class FastSetters : public tavel::test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    device_ = Alloc(xdk::d3d::kDeviceBlockSize, 128);
  }
  D3DDeviceBlock& D() { return *vel::mem::at<D3DDeviceBlock>(device_); }
  std::vector<uint8_t> Snapshot() {
    const uint8_t* p = vel::mem::at(device_);
    return std::vector<uint8_t>(p, p + xdk::d3d::kDeviceBlockSize);
  }
  // A texture object with its six fetch words at +0x1C.
  uint32_t Texture(uint32_t common, const uint32_t (&t)[6]) {
    const uint32_t obj = Alloc(0x40);
    Store<uint32_t>(obj, common);
    for (int i = 0; i < 6; ++i) Store<uint32_t>(obj + 0x1C + 4 * i, t[i]);
    return obj;
  }
  uint32_t device_ = 0;
};

TEST_F(FastSetters, TextureMergesTheSixWords) {
  for (uint32_t s : {0u, 25u}) {
    auto& slot = D().fetch[s];
    const uint32_t d[6] = {0xFFFFFFFF, 0x00000800, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int i = 0; i < 6; ++i) slot[i] = d[i];
    D().mipFloor[s] = 3;
    D().mipCeiling[s] = 2;
    D().fetchPending = 0x10;
    const uint32_t tex = Texture(0x00100001, {0x00000002, 0xE0012345, 0xCAFEBABE, 0x00000001, 0x244, 0xE0001234});
    ASSERT_TRUE(FastSetTexture(base(), device_, s, tex, 0x8000000000000001ull));
    EXPECT_EQ(uint32_t(slot[0]), 0x003FFC02u);  // slot keeps its clamp modes
    EXPECT_EQ(uint32_t(slot[1]), 0x00013B45u);  // physical + 0x1000, slot's bit 11
    EXPECT_EQ(uint32_t(slot[2]), 0xCAFEBABEu);
    EXPECT_EQ(uint32_t(slot[3]), 0x7FF80001u);  // slot keeps its filters
    EXPECT_EQ(uint32_t(slot[4]), 0xFFFFFC8Fu);  // floor max(1, 3) = 3, ceiling min(9, 2) = 2
    EXPECT_EQ(uint32_t(slot[5]), 0x000023FFu);
    EXPECT_EQ(uint64_t(D().fetchPending), 0x8000000000000011ull);
    EXPECT_EQ(uint32_t(D().textures[s]), tex);
  }
}

TEST_F(FastSetters, TextureBelowThePhysicalWindowAndMipBounds) {
  auto& slot = D().fetch[4];
  D().mipFloor[4] = 0;
  D().mipCeiling[4] = 15;
  // Bits 2-5 = 5, bits 6-9 = 7; floor 0 and ceiling 15 leave them.
  const uint32_t tex = Texture(0, {0, 0x40012345, 0, 0, (5u << 2) | (7u << 6), 0x40001234});
  ASSERT_TRUE(FastSetTexture(base(), device_, 4, tex, 0));
  EXPECT_EQ(uint32_t(slot[1]), 0x00012345u & ~0x800u);
  EXPECT_EQ(uint32_t(slot[4]), (5u << 2) | (7u << 6));
  EXPECT_EQ(uint32_t(slot[5]), 0x00001200u);
}

TEST_F(FastSetters, NullTextureClearsTheFetchTypeOnly) {
  auto& slot = D().fetch[3];
  for (int i = 0; i < 6; ++i) slot[i] = 0x12345677 + i;
  D().textures[3] = Texture(0, {2, 0, 0, 0, 0, 0});
  D().fetchPending = 0x55;
  ASSERT_TRUE(FastSetTexture(base(), device_, 3, 0, 0xFF));
  EXPECT_EQ(uint32_t(slot[0]), 0x12345677u & ~3u);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(uint32_t(slot[i]), 0x12345677u + i);
  EXPECT_EQ(uint32_t(D().textures[3]), 0u);
  EXPECT_EQ(uint64_t(D().fetchPending), 0x55u);
}

TEST_F(FastSetters, ReleaseRuleOnBuffersAsTheEngineWritesThem) {
  // Headers as the engine's buffer code writes them: 0x00100001 and 0x20100002.
  const uint32_t oldTex = Texture(0x00100001, {0, 0, 0, 0, 0, 0});
  D().textures[0] = oldTex;
  D().fenceRequiredMask = 0x00000001;
  D().releaseFence = 0;
  const uint32_t tex = Texture(0, {2, 0, 0, 0, 0, 0});
  const std::vector<uint8_t> before = Snapshot();
  EXPECT_FALSE(FastSetTexture(base(), device_, 0, tex, 1));
  EXPECT_EQ(Snapshot(), before);  // refused: nothing written
  EXPECT_EQ(Load<uint32_t>(oldTex + 8), 0u);
  // With a release fence the old object gets it.
  D().releaseFence = 77;
  ASSERT_TRUE(FastSetTexture(base(), device_, 0, tex, 1));
  EXPECT_EQ(Load<uint32_t>(oldTex + 8), 77u);
  // No shared bit and no fence: the old object is not touched.
  const uint32_t vb = Alloc(0x20);
  Store<uint32_t>(vb, 0x20100002);
  D().streamSources[1] = vb;
  D().releaseFence = 0;
  ASSERT_TRUE(FastSetStreamSource(base(), device_, 1, 0, 0, 0, 0));
  EXPECT_EQ(Load<uint32_t>(vb + 8), 0u);
  // The index setter follows the same rule.
  const uint32_t ib = Alloc(0x20);
  Store<uint32_t>(ib, 0x80100001);
  D().indexBuffer = ib;
  EXPECT_FALSE(FastSetIndices(base(), device_, 0x40008000));
  EXPECT_EQ(uint32_t(D().indexBuffer), ib);
  D().fenceRequiredMask = 0x00010000;
  ASSERT_TRUE(FastSetIndices(base(), device_, 0x40008000));
  EXPECT_EQ(uint32_t(D().indexBuffer), 0x40008000u);
}

TEST_F(FastSetters, ShaderPendingBits) {
  D().flags2B3E = 0xFF;
  ASSERT_TRUE(FastSetVertexShader(base(), device_, 0));
  EXPECT_EQ(uint64_t(D().shaderPending), 0u);  // a null vertex shader sets nothing
  EXPECT_EQ(D().flags2B3E, 0x7F);
  ASSERT_TRUE(FastSetPixelShader(base(), device_, 0));
  EXPECT_EQ(uint64_t(D().shaderPending), (1ull << 17) | (1ull << 20));  // a null pixel shader still does
}

TEST_F(FastSetters, VertexShaderAppliesItsStateBlock) {
  const uint32_t shader = Alloc(0x500);
  const uint32_t block = shader + 0x368 + 0x40;
  Store<uint32_t>(shader + 0x37C, 0x40);
  Store<uint64_t>(block, 0xF000000000000000ull);  // clear mask
  Store<uint64_t>(block + 8, 1);                   // misc flag
  std::vector<uint32_t> records = {
      0x00000001, 0xDEADBEEF,  // section 1: skipped (second half-word non-zero)
      0x00000000,              // section 1 ends
      0x00100002, 0x11111111, 0x22222222,  // copy 2 words to 0x0480 + 0x10
      0x00000000,                          // section 2 ends
      0x00200002, 0xFFFF0000, 0x000000AB,  // merge one pair into 0x0480 + 0x20
      0x00000000};
  Store<uint32_t>(block + 16, uint32_t(records.size() * 4));
  for (size_t i = 0; i < records.size(); ++i) Store<uint32_t>(block + 20 + uint32_t(4 * i), records[i]);
  D().vertexConstantPending = 0xFF00000000000001ull;
  D().fetch[1][2] = 0x12345678;  // 0x0480 + 0x20
  D().fetch[0][0] = 0x0BADF00D;  // untouched by the skipped record
  ASSERT_TRUE(FastSetVertexShader(base(), device_, shader));
  EXPECT_EQ(uint64_t(D().vertexConstantPending), 0x0F00000000000001ull);
  EXPECT_EQ(uint64_t(D().miscPending), 1ull << 56);
  EXPECT_EQ(uint64_t(D().shaderPending), 1ull << 19);
  EXPECT_EQ(uint32_t(D().fetch[0][4]), 0x11111111u);
  EXPECT_EQ(uint32_t(D().fetch[0][5]), 0x22222222u);
  EXPECT_EQ(uint32_t(D().fetch[1][2]), 0x123400ABu);
  EXPECT_EQ(uint32_t(D().fetch[0][0]), 0x0BADF00Du);
  EXPECT_EQ(uint32_t(D().vertexShader), shader);
}

TEST_F(FastSetters, StreamSourceFetchPairAndStrides) {
  const uint32_t vb = Alloc(0x20);
  Store<uint32_t>(vb + 0x18, 0xE0100003);  // physical window, fetch type 3
  Store<uint32_t>(vb + 0x1C, 0x00001002);  // 4 KiB, endian mode 2
  D().expectedStrides[2] = 8;
  ASSERT_TRUE(FastSetStreamSource(base(), device_, 2, vb, 0x40, 32, 0x4));
  EXPECT_EQ(Load<uint32_t>(device_ + 0x0778 - 16), 0x00101043u);  // (0xE0100043 & 0x1FFFFFFF) + 0x1000
  EXPECT_EQ(Load<uint32_t>(device_ + 0x0778 - 12), 0x00000FC2u);
  EXPECT_EQ(uint32_t(D().streamSources[2]), vb);
  EXPECT_EQ(D().streamStrides[2], 8);
  EXPECT_EQ(uint64_t(D().shaderPending), 0u);  // 32 bytes = the expected 8 words
  EXPECT_EQ(uint64_t(D().fetchPending), 0x4u);
  D().expectedStrides[2] = 6;
  ASSERT_TRUE(FastSetStreamSource(base(), device_, 2, vb, 0, 32, 0));
  EXPECT_EQ(uint64_t(D().shaderPending), 1ull << 19);
  D().shaderPending = 0;
  ASSERT_TRUE(FastSetStreamSource(base(), device_, 2, 0, 0, 0, 0x8));
  EXPECT_EQ(D().streamStrides[2], 0);
  EXPECT_EQ(uint32_t(D().streamSources[2]), 0u);
  EXPECT_EQ(uint64_t(D().shaderPending), 0u);  // stride 0: no comparison
  EXPECT_EQ(uint64_t(D().fetchPending), 0x4u);  // a null buffer leaves the tags
}

}  // namespace
