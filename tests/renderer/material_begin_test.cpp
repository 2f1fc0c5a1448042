// The start of a material draw, checked through the state caches and the
// device block: sampler assignment per variant, sampler states per slot,
// alpha mask and reference, depth and cull modes under the renderer flags,
// and constants for slots without a texture.
#include "d3d/render_states.h"
#include "renderer/gfx_context.h"
#include "material_draw_fixture.h"

namespace tavel::test {
namespace {

using namespace vel::renderer;
namespace brs = xdk::d3d::rs;
namespace bss = xdk::d3d::ss;

constexpr uint32_t kUnset = 0xDEADu;

class MaterialBegin : public MaterialDrawTest {
 protected:
  void SetUp() override {
    MaterialDrawTest::SetUp();
    SetK(244, 0.5f);
    SetK(328, 2.0f);
    SetK(56, 3.0f);
    for (auto& h : headers_) h = Alloc(64);  // texture headers (zero: no format)
    Store<uint32_t>(0x824E64C4u, headers_[3]);  // the default texture
    for (auto& w : Cache()->renderStates) w = kUnset;
    for (auto& w : Cache()->samplerStates) w = kUnset;
  }
  // A texture resource whose texture object (+88) has the given fields.
  uint32_t TextureResource(uint32_t header, uint32_t mips, float scale = 1.0f) {
    const uint32_t object = Alloc(100), resource = Alloc(100);
    Store<uint32_t>(object + 4, header);
    Store<uint32_t>(object + 12, 64);
    Store<uint32_t>(object + 16, 32);
    Store<uint32_t>(object + 20, mips);
    Store<float>(object + 68, scale);
    Store<uint32_t>(resource + 88, object);
    return resource;
  }
  uint32_t Begin(uint32_t variant, uint32_t renderer_flags, float fade = 1.0f, uint8_t secondary = 0) {
    Store<uint32_t>(pass_, variant);
    Store<float>(pass_ + 8, fade);
    Store<uint8_t>(pass_ + 13, secondary);
    Store<uint32_t>(flags_, renderer_flags);
    return Call<uint32_t>(&vel_GRRenderMaterial_Begin, material_, pass_);
  }
  uint32_t RS(uint32_t s) { return Cache()->renderStates[s]; }
  uint32_t SS(uint32_t sampler, uint32_t s) { return Cache()->samplerStates[sampler * 80 + s]; }
  uint32_t headers_[4] = {};
};

TEST_F(MaterialBegin, Variant7ShiftsSamplersAndDrawsOnePass) {
  M()->slotCount = 2u;
  M()->passCount = 3u;
  M()->slots[0].resource = TextureResource(headers_[0], 1);
  M()->slots[1].resource = TextureResource(headers_[1], 5);
  M()->slots[1].parameter = 0x0001;
  EXPECT_EQ(Begin(7, 0), 1u);
  EXPECT_EQ(uint32_t(Cache()->textures[1]), headers_[0]);
  EXPECT_EQ(uint32_t(Cache()->textures[2]), headers_[1]);
  EXPECT_EQ(SS(1, bss::kMipFilter), 2u);  // one mip level
  EXPECT_EQ(SS(1, bss::kMinFilter), 4u);
  // Parameter bit 0x0001: anisotropy 4 and MagFilter 0 only.
  EXPECT_EQ(SS(2, bss::kMaxAnisotropy), 4u);
  EXPECT_EQ(SS(2, bss::kMagFilter), 0u);
  EXPECT_EQ(SS(2, bss::kMinFilter), kUnset);
  EXPECT_EQ(SS(2, bss::kMipFilter), kUnset);
  // Other variants: slot k on sampler k, the material's pass count.
  EXPECT_EQ(Begin(0, 0), 3u);
  EXPECT_EQ(uint32_t(Cache()->textures[0]), headers_[0]);
  // A slot without a resource gets the default texture and plain states.
  M()->slots[0].resource = 0u;
  Begin(0, 0);
  EXPECT_EQ(uint32_t(Cache()->textures[0]), headers_[3]);
  EXPECT_EQ(SS(0, bss::kMaxAnisotropy), 1u);
}

TEST_F(MaterialBegin, AlphaMaskAndReference) {
  M()->alphaReference = 101u;
  M()->renderMode = 0u;
  const struct {
    uint32_t variant, renderer_flags, material_flags, mode;
    float fade;
    uint32_t mask, reference;
  } cases[] = {
      {0, 0, 0, 0, 0.5f, 0x3101, 50},          // fade 0.5: blended
      {0, 0, 0, 0, 1.0f, 0, 101},              // opaque
      {0, 0, 0, 0x22, 0.5f, 0x22, 50},         // the render-mode word wins
      {8, 0, 0, 0x22, 0.5f, 0, 0},             // variant 8: nothing
      {6, 0, 0, 0x22, 1.0f, 0x1101, 101},
      {10, 0, 0x80000000u, 0x22, 1.0f, 0, 101},
  };
  for (const auto& c : cases) {
    M()->renderFlags = c.material_flags;
    M()->renderMode = c.mode;
    Cache()->renderStateMask = kUnset;
    Begin(c.variant, c.renderer_flags, c.fade);
    EXPECT_EQ(uint32_t(Cache()->renderStateMask), c.mask) << c.variant << " " << c.fade;
    EXPECT_EQ(RS(brs::kAlphaRef), c.reference) << c.variant << " " << c.fade;
    EXPECT_EQ(Ps(76, 1), float(c.reference == 0 && c.variant == 8 ? 50 : c.reference) * 0.5f);
  }
  // Renderer flags 0x2080: no blend state at all.
  for (uint32_t rf : {0x2000u, 0x80u}) {
    Cache()->renderStateMask = kUnset;
    Begin(0, rf, 0.5f);
    EXPECT_EQ(uint32_t(Cache()->renderStateMask), kUnset) << rf;
  }
}

TEST_F(MaterialBegin, DepthBiasColourWriteAndCull) {
  // 0x200 without any of 0x9FC: only the depth test from the record.
  Store<uint8_t>(pass_ + 12, 1);
  Begin(0, 0x200);
  EXPECT_EQ(RS(brs::kZEnable), 1u);
  EXPECT_EQ(RS(brs::kZWriteEnable), 0u);
  EXPECT_EQ(RS(brs::kCullMode), kUnset);
  EXPECT_EQ(RS(brs::kDepthBias), kUnset);
  // The full set-up: depth writes from 0x800, bias from 0x100, colour write, cull.
  M()->renderFlags = 0x800u | 0x100u | 0x200u;
  M()->depthBias = 0.5f;
  Begin(0, 0x10);
  EXPECT_EQ(RS(brs::kZEnable), 1u);
  EXPECT_EQ(RS(brs::kZWriteEnable), 1u);  // guard byte 0
  EXPECT_EQ(RS(brs::kDepthBias), std::bit_cast<uint32_t>(1.0f));
  EXPECT_EQ(RS(brs::kSlopeScaleDepthBias), std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(RS(brs::kColorWriteEnable), 15u);
  EXPECT_EQ(RS(brs::kCullMode), 2u);
  Begin(5, 0x8);
  EXPECT_EQ(RS(brs::kCullMode), 0u);  // variant 5
  // The secondary flag culls with mode 6 whatever the material says.
  M()->renderFlags = 0x1u;
  Begin(0, 0x8, 1.0f, 1);
  EXPECT_EQ(RS(brs::kCullMode), 6u);
}

TEST_F(MaterialBegin, SlotsWithoutTexturesGiveZerosOrUnscaledFactors) {
  M()->renderFlags = 0x40000000u | 0x10000000u;
  M()->c63Slot = 3;  // no resource there
  M()->floats424[0] = 2.0f;
  M()->floats424[1] = 5.0f;
  M()->scaleSlots[0] = 0;
  M()->scaleSlots[1] = 1;
  M()->slotCount = 1u;
  M()->slots[0].resource = TextureResource(headers_[0], 1, 4.0f);  // slot 1 has none
  Store<float>(device_address_ + 0x1780 + 16 * 63, 9.0f);
  Begin(0, 0);
  EXPECT_EQ(Ps(63, 0), 0.0f);
  EXPECT_EQ(Ps(60, 0), 8.0f);  // scaled by slot 0's texture
  EXPECT_EQ(Ps(60, 1), 5.0f);  // slot 1 without a texture: unscaled
  // With a texture in slot 3, c63 carries its size.
  M()->slotCount = 4u;
  M()->slots[3].resource = TextureResource(headers_[2], 1);
  Begin(0, 0);
  EXPECT_EQ(Ps(63, 0), 64.0f);
  EXPECT_EQ(Ps(63, 1), 32.0f);
}

}  // namespace
}  // namespace tavel::test
