// Material passes: pass index constants and depth writes per pass, the
// shaders of a technique variant with the default variant standing in,
// per-instance parameter overrides, texture-coordinate transforms, and the
// end of a draw.
#include <cmath>

#include "d3d/render_states.h"
#include "renderer/gfx_context.h"
#include "kiln/function_registry.h"
#include "material_draw_fixture.h"

namespace tavel::test {
namespace {

using namespace vel::renderer;

class MaterialPasses : public MaterialDrawTest {
 protected:
  void SetUp() override {
    MaterialDrawTest::SetUp();
    SetK(56, 2.0f);
    SetD(1368, 2.0);  // the override exponent
    M()->drawPass = pass_;
  }
};

TEST_F(MaterialPasses, PassIndexConstantsAndDepthWritesPerPass) {
  M()->passCount = 1u;
  Call(&vel_Material_SetPassIndexConstants, material_, 0u);
  EXPECT_EQ(Vs4(17), (std::array<float, 4>{0, 1, 0, 0}));  // (0, 1, 0, K48)
  EXPECT_EQ(Ps4(16), (std::array<float, 4>{0, 1, 0, 0}));
  M()->passCount = 4u;
  M()->renderFlags = 0x80000000u;
  for (uint32_t i = 0; i < 4; ++i) {
    Call(&vel_Material_SetPassIndexConstants, material_, i);
    EXPECT_EQ(uint32_t(Cache()->renderStates[xdk::d3d::rs::kZWriteEnable]), i == 0 ? 1u : 0u) << i;
    EXPECT_EQ(uint32_t(Cache()->renderStates[xdk::d3d::rs::kZEnable]), 1u);
  }
  EXPECT_EQ(Vs4(17), (std::array<float, 4>{3, 4, 0.75f, 1}));
  EXPECT_EQ(Ps4(16), (std::array<float, 4>{3, 4, 0.75f, 1}));
}

TEST_F(MaterialPasses, EmptyVariantBindsTheDefaultVariant) {
  const uint32_t vnode = Alloc(64), pnode = Alloc(64), vshader = Alloc(64), pshader = Alloc(64);
  Store<uint32_t>(vnode + 32, 0xD3C1u);  // the vertex node's input block
  Store<uint32_t>(vnode + 36, vshader);
  Store<uint32_t>(pnode + 32, pshader);
  M()->techniques[2].vertex[3] = vnode;
  M()->techniques[2].pixel[3] = pnode;
  TakeNames();
  Call(&vel_Material_SetPassShaders, material_, 2u, 7u);
  const auto calls = xdk::d3d::CallTrace::Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "D3DDevice_SetVertexShader");
  EXPECT_EQ(uint32_t(calls[0].r[1]), vshader);
  EXPECT_EQ(calls[1].name, "D3DDevice_SetPixelShader");
  EXPECT_EQ(uint32_t(calls[1].r[1]), pshader);
  EXPECT_EQ(Dev()->vertexDeclaration, 0xD3C1u);
  // Both words 0: nothing bound, said once.
  Call(&vel_Material_SetPassShaders, material_, 1u, 7u);
  Call(&vel_Material_SetPassShaders, material_, 1u, 7u);
  EXPECT_TRUE(xdk::d3d::CallTrace::Take().empty());
  EXPECT_EQ(logs_.Count("has no shaders: none bound"), 1u);
}

TEST_F(MaterialPasses, InstanceOverridesTransformsAndEnd) {
  M()->parameterCount = 2u;
  M()->parameterWords[1] = std::bit_cast<uint32_t>(0.5f);
  const uint32_t instance = Alloc(484);
  // Parameter 1 components: 0.1 x 2 + 0.5 = 0.7 (below K36: squared), 0.25 x 2 + 0.5 = 1 (passed), 1 x 2 + 0.5.
  Store<float>(instance + 16, 0.1f);
  Store<float>(instance + 20, 0.25f);
  Store<float>(instance + 24, 1.0f);
  Store<float>(instance + 28, 9.0f);
  // Transform 2: a row-major matrix with distinct entries.
  for (uint32_t i = 0; i < 16; ++i) Store<float>(instance + 64 + 64 * 2 + 4 * i, float(i + 1));
  Store<uint32_t>(instance + 480, 0x2u | (1u << (4 + 2)));
  Store<uint32_t>(pass_ + 16, instance);
  Call(&vel_Material_UploadPassConstants, material_);
  EXPECT_FLOAT_EQ(Ps(11, 0), std::pow(0.1f * 2.0f + 0.5f, 2.0f));
  EXPECT_EQ(Ps(11, 1), 1.0f);
  EXPECT_EQ(Ps(11, 2), 2.5f);
  EXPECT_EQ(Ps(11, 3), 9.0f);
  // vs c45 = (M00, M10, M30, M30), vs c46 = (M01, M11, M31, M31).
  EXPECT_EQ(Vs4(45), (std::array<float, 4>{1, 5, 13, 13}));
  EXPECT_EQ(Vs4(46), (std::array<float, 4>{2, 6, 14, 14}));
  EXPECT_EQ(Load<uint8_t>(0x824989E0u + 2), 1);
  // Reset: the identity once, then nothing.
  TakeNames();
  Call(&vel_Material_ResetTexCoordTransforms, material_);
  EXPECT_EQ(Vs4(45), (std::array<float, 4>{1, 0, 0, 0}));
  EXPECT_EQ(Vs4(46), (std::array<float, 4>{0, 1, 0, 0}));
  EXPECT_EQ(Load<uint8_t>(0x824989E0u + 2), 0);
  Call(&vel_Material_ResetTexCoordTransforms, material_);
  Call(&vel_Material_SetTexCoordTransform, 4u, 0u);  // never set: nothing uploaded
  auto names = TakeNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "D3DDevice_SetVertexShaderConstantFN"), 1);
  // End without a secondary draw: ps c14 untouched, the flag cleared.
  Store<float>(device_address_ + 0x1780 + 16 * 14, 7.0f);
  Store<uint32_t>(0x824989DCu, 0x2u);
  Call(&vel_GRRenderMaterial_End, material_);
  EXPECT_EQ(Ps(14, 0), 7.0f);
  EXPECT_EQ(Load<uint32_t>(0x824989DCu), 0u);
  EXPECT_EQ(uint32_t(M()->drawPass), 0u);
  // With the flag's bit 0x1: ps c14 comes back from the saved copy.
  M()->drawPass = pass_;
  Store<float>(0x824989CCu, 3.0f);
  Store<uint32_t>(0x824989DCu, 0x1u);
  Call(&vel_GRRenderMaterial_End, material_);
  EXPECT_EQ(Ps(14, 0), 3.0f);
}

uint32_t g_resident_resource = 0;
void ResidentOnlyOne(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = ctx.r3.u32 == g_resident_resource ? 1 : 0; }

TEST_F(MaterialPasses, InstanceTexturesBindOnlyWhenResident) {
  Double(kiln::runtime::GuestAddressOfName("vel_RZResource_IsResident"), &ResidentOnlyOne);
  M()->parameterCount = 2u;
  M()->parameters[0].missingSlot = 2;
  M()->parameters[1].missingSlot = 3;
  const uint32_t header_a = Alloc(64), header_b = Alloc(64);
  auto resource = [&](uint32_t header) {
    const uint32_t object = Alloc(100), r = Alloc(128);
    Store<uint32_t>(object + 4, header);
    Store<uint32_t>(object + 20, 4);  // four mip levels
    Store<uint32_t>(r + 88, object);
    return r;
  };
  const uint32_t a = resource(header_a), b = resource(header_b), array = Alloc(8);
  Store<uint32_t>(array, a);
  Store<uint32_t>(array + 4, b);
  g_resident_resource = a;
  Call(&vel_Material_BindInstanceTextures, material_, array);
  EXPECT_EQ(uint32_t(Cache()->textures[2]), header_a);
  EXPECT_EQ(uint32_t(Cache()->samplerStates[2 * 80 + xdk::d3d::ss::kMipFilter]), 1u);
  EXPECT_EQ(uint32_t(Cache()->samplerStates[2 * 80 + xdk::d3d::ss::kAddressU]), 2u);
  EXPECT_EQ(uint32_t(Cache()->textures[3]), 0u);  // not resident: skipped
}

TEST_F(MaterialPasses, InstanceTextureForADescriptorWithoutASamplerIsSkipped) {
  M()->parameterCount = 1u;
  M()->parameters[0].missingSlot = 0xFF;
  const uint32_t array = Alloc(16), resource = Alloc(128);
  Store<uint32_t>(array, resource);
  Cache()->textures[0] = 0u;
  Call(&vel_Material_BindInstanceTextures, material_, array);  // would address sampler 255
  for (auto& t : Cache()->textures) EXPECT_EQ(uint32_t(t), 0u);
}

}  // namespace
}  // namespace tavel::test
