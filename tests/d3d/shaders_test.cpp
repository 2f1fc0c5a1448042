// Shader objects from container blobs: the container at the offsets the
// GPU backend's registry reads, the microcode's physical address, the
// registration made through a guest call, refused blobs.
#include "d3d_fixture.h"

namespace tavel::test {
namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_registered;  // (object, microcode)
void RegisterDouble(PPCContext& ctx, uint8_t* base) {
  g_registered.emplace_back(ctx.r3.u32, ctx.r4.u32);
  xdk::XGRegisterVertexShader_body(ctx, base);
}

// A blob: a container of `virt` bytes (magic, sizes, no state block in
// word 5) followed by `phys` bytes of microcode.
class ShaderBlobs : public D3DTest {
 protected:
  uint32_t Blob(uint32_t magic, uint32_t virt, uint32_t phys) {
    const uint32_t b = Alloc(virt + phys);
    Store<uint32_t>(b, magic);
    Store<uint32_t>(b + 4, virt);
    Store<uint32_t>(b + 8, phys);
    for (uint32_t i = 12; i < virt; i += 4) Store<uint32_t>(b + i, 0xC0000000u | i);
    Store<uint32_t>(b + 20, 0);  // no state block
    for (uint32_t i = 0; i < phys; i += 4) Store<uint32_t>(b + virt + i, 0xABC00000u | i);
    return b;
  }
};

TEST_F(ShaderBlobs, CreateVertexShaderCopiesTheContainerAndRegistersTheMicrocode) {
  g_registered.clear();
  Double(vel::guest::AddressOf(&xdk::XGRegisterVertexShader), &RegisterDouble);
  const uint32_t blob = Blob(0x102A1105, 64, 32);
  const uint32_t vs = Call<uint32_t>(&xdk::D3DDevice_CreateVertexShader, blob);
  ASSERT_NE(vs, 0u);
  for (uint32_t i = 0; i < 64; i += 4) ASSERT_EQ(Load<uint32_t>(vs + 872 + i), Load<uint32_t>(blob + i)) << i;
  ASSERT_EQ(g_registered.size(), 1u);
  EXPECT_EQ(g_registered[0].first, vs);
  const uint32_t microcode = g_registered[0].second;
  for (uint32_t i = 0; i < 32; i += 4) EXPECT_EQ(Load<uint32_t>(microcode + i), 0xABC00000u | i);
  EXPECT_EQ(Load<uint32_t>(vs + 32), microcode & 0x1FFFFFFFu);  // physical address
  EXPECT_EQ(Load<uint32_t>(vs + 4), 1u);
  // Binding it: no state block (word 5 of the container is 0).
  MakeTestDevice();
  Call(&xdk::D3DDevice_SetVertexShader, device_, vs);
  EXPECT_EQ(DevWord(0x32F8), vs);
}

TEST_F(ShaderBlobs, CreatePixelShaderPutsTheContainerAt40) {
  const uint32_t blob = Blob(0x102A11FF, 40, 16);
  const uint32_t ps = Call<uint32_t>(&xdk::D3DDevice_CreatePixelShader, blob);
  ASSERT_NE(ps, 0u);
  EXPECT_EQ(Load<uint32_t>(ps + 40), 0x102A11FFu);
  EXPECT_EQ(Load<uint32_t>(ps + 40 + 12), 0xC000000Cu);
  const uint32_t phys = Load<uint32_t>(ps + 24);
  EXPECT_NE(phys, 0u);
  EXPECT_EQ(Load<uint32_t>(0xA0000000u + phys), 0xABC00000u);  // the GPU's view of it
}

TEST_F(ShaderBlobs, BlobsThatAreNotContainersAreRefused) {
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_CreateVertexShader, Blob(0x102A1005, 64, 32)), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_CreatePixelShader, Blob(0x102A1100, 20, 0)), 0u);  // too small
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_CreatePixelShader, 0u), 0u);
}

}  // namespace
}  // namespace tavel::test
