// The binding bodies against the fast-setter cases the GPU backend
// verifies them by: fetch word merges, physical addresses, mip floor and
// ceiling, null bindings, stride rules and the release rule.
#include "d3d_fixture.h"

namespace tavel::test {
namespace {

using namespace xdk::d3d;
using Bindings = D3DTest;

uint32_t Slot(uint32_t s, int w) { return 0x480 + 24 * s + 4 * w; }

class BindingsTex : public D3DTest {
 protected:
  // A texture header with fetch words T0..T5.
  uint32_t Texture(std::array<uint32_t, 6> t, uint32_t common = 0x00100003) {
    const uint32_t a = Alloc(52);
    Store<uint32_t>(a, common);
    Store<uint32_t>(a + 4, 1);
    for (int i = 0; i < 6; ++i) Store<uint32_t>(a + 0x1C + 4 * i, t[i]);
    return a;
  }
};

TEST_F(BindingsTex, SetTextureMergesTheFetchWords) {
  MakeTestDevice();
  const uint32_t s = 25;
  const uint32_t D[6] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  for (int i = 0; i < 6; ++i) Store<uint32_t>(device_ + Slot(s, i), D[i]);
  Dev()->mipFloor[s] = 3;
  Dev()->mipCeiling[s] = 2;
  // T4: first level 1 (bits 2-5), last level 9 (bits 6-9).
  const uint32_t tex = Texture({0x00000002, 0x1F401000, 0x0000ABCD, 0x00000000, (1u << 2) | (9u << 6), 0xE0012345});
  Store<uint64_t>(device_ + 0x18, 0);
  Call(&xdk::D3DDevice_SetTexture, device_, s, tex, 0x0000000040000000ull);
  EXPECT_EQ(DevWord(Slot(s, 0)), 0x003FFC00u | 0x00000002u);            // clamp modes kept
  EXPECT_EQ(DevWord(Slot(s, 1)), (0x1F401000u & 0x1FFFFFFF & ~0x800u) | 0x800u);
  EXPECT_EQ(DevWord(Slot(s, 2)), 0x0000ABCDu);
  EXPECT_EQ(DevWord(Slot(s, 3)), 0x7FF80000u);                          // filters kept
  EXPECT_EQ(DevWord(Slot(s, 4)), (0xFFFFFC03u) | 3u << 2 | 2u << 6);    // floor 3, ceiling 2
  EXPECT_EQ(DevWord(Slot(s, 5)), 0x1FFu | ((0xE0012345u & 0x1FFFFE00u) + 0x1000u));
  EXPECT_EQ(DevU64(0x18), 0x40000000ull);
  EXPECT_EQ(DevWord(0x3260 + 4 * s), tex);
  // Addresses below 0xE0000000 take the masked address alone.
  const uint32_t low = Texture({2, 0xDFFFF000, 0, 0, 0, 0x12345600});
  Call(&xdk::D3DDevice_SetTexture, device_, 0u, low, 0x80000000ull);
  EXPECT_EQ(DevWord(Slot(0, 1)) & ~0x800u, 0xDFFFF000u & 0x1FFFFFFF & ~0x800u);
  EXPECT_EQ(DevWord(Slot(0, 5)) & ~0x1FFu, 0x12345600u & 0x1FFFFE00u);
  const uint32_t high = Texture({2, 0xE0000000, 0, 0, 0, 0});
  Call(&xdk::D3DDevice_SetTexture, device_, 0u, high, 0x80000000ull);
  EXPECT_EQ(DevWord(Slot(0, 1)) & ~0x800u, 0x1000u);
}

TEST_F(BindingsTex, NullTextureClearsOnlyTheFetchType) {
  MakeTestDevice();
  Call(&xdk::D3DDevice_SetTexture, device_, 4u, Texture({0x12345672, 0x1000, 3, 4, 5, 6}), 0x08000000ull);
  uint32_t words[6];
  for (int i = 0; i < 6; ++i) words[i] = DevWord(Slot(4, i));
  Store<uint64_t>(device_ + 0x18, 0x77);
  Call(&xdk::D3DDevice_SetTexture, device_, 4u, 0u, 0xFFull);
  EXPECT_EQ(DevWord(Slot(4, 0)), words[0] & ~3u);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(DevWord(Slot(4, i)), words[i]);
  EXPECT_EQ(DevU64(0x18), 0x77u);  // pending mask untouched
  EXPECT_EQ(DevWord(0x3260 + 16), 0u);
}

TEST_F(BindingsTex, ReleaseRuleStampsTheUnboundTexture) {
  MakeTestDevice();
  const uint32_t old = Texture({2, 0x1000, 0, 0, 0, 0}, 0x00100003 | 0x40);
  const uint32_t next = Texture({2, 0x2000, 0, 0, 0, 0});
  Call(&xdk::D3DDevice_SetTexture, device_, 1u, old, 0ull);
  // Release fence non-zero: stamped into the old texture's fence word.
  Store<uint32_t>(device_ + 0x2B1C, 41);
  Call(&xdk::D3DDevice_SetTexture, device_, 1u, next, 0ull);
  EXPECT_EQ(Load<uint32_t>(old + 8), 41u);
  // Fence 0 and no shared bit with the required mask: untouched.
  Store<uint32_t>(device_ + 0x2B1C, 0);
  Store<uint32_t>(device_ + 0x2B20, 0x80);
  Store<uint32_t>(next + 8, 7);
  Call(&xdk::D3DDevice_SetTexture, device_, 1u, old, 0ull);
  EXPECT_EQ(Load<uint32_t>(next + 8), 7u);
  // Fence 0 and a shared bit (where a fast setter refuses): the device's
  // fence is raised first and stamped.
  Store<uint32_t>(device_ + 0x2B20, 0x40);
  const uint32_t fence = Dev()->fence;
  Call(&xdk::D3DDevice_SetTexture, device_, 1u, next, 0ull);
  EXPECT_EQ(DevWord(0x2B1C), fence + 1);
  EXPECT_EQ(Load<uint32_t>(old + 8), fence + 1);
  EXPECT_EQ(DevWord(0x3260 + 4), next);
}

TEST_F(Bindings, ShaderSettersSetTheirPendingBits) {
  MakeTestDevice();
  Dev()->flags2B3E = 0x80;
  Call(&xdk::D3DDevice_SetVertexShader, device_, 0u);
  EXPECT_EQ(DevU64(0x10), 0u);  // a null vertex shader sets no pending bit
  EXPECT_EQ(Dev()->flags2B3E, 0);
  Call(&xdk::D3DDevice_SetPixelShader, device_, 0u);
  EXPECT_EQ(DevU64(0x10), (1ull << 17) | (1ull << 20));  // a null pixel shader still does
  const uint32_t vs = Alloc(0x400);
  Call(&xdk::D3DDevice_SetVertexShader, device_, vs);
  EXPECT_EQ(DevU64(0x10) & (1ull << 19), 1ull << 19);
  EXPECT_EQ(DevWord(0x32F8), vs);
}

TEST_F(Bindings, VertexShaderStateBlockClearsCopiesAndMerges) {
  MakeTestDevice();
  const uint32_t vs = Alloc(0x500);
  const uint32_t block = vs + 0x368 + 0x40;
  Store<uint32_t>(vs + 0x37C, 0x40);
  Store<uint64_t>(block, 0xF000000000000000ull);  // clear the first four constant blocks
  Store<uint64_t>(block + 8, 1);                  // misc flag
  uint32_t at = block + 20;
  auto w16 = [&](uint16_t v) { Store<uint16_t>(at, v); at += 2; };
  auto w32 = [&](uint32_t v) { Store<uint32_t>(at, v); at += 4; };
  w16(0); w16(5); w32(0xAAAAAAAA);  // section 1: one skipped record
  w16(0); w16(0);                   // end of section 1
  w16(0x10); w16(2); w32(0x11111111); w32(0x22222222);  // copy 2 words at 0x490
  w16(0); w16(0);                                       // end of section 2
  w16(0x24); w16(2); w32(0xFFFF0000); w32(0x00001234);  // merge one word at 0x4A4
  w16(0); w16(0);
  Store<uint32_t>(block + 16, at - (block + 20));
  Store<uint64_t>(device_ + 0, 0xFF00000000000001ull);
  Store<uint32_t>(device_ + 0x4A4, 0xABCDEF99);
  Call(&xdk::D3DDevice_SetVertexShader, device_, vs);
  EXPECT_EQ(DevU64(0), 0x0F00000000000001ull);
  EXPECT_EQ(DevU64(0x20), 1ull << 56);
  EXPECT_EQ(DevWord(0x490), 0x11111111u);
  EXPECT_EQ(DevWord(0x494), 0x22222222u);
  EXPECT_EQ(DevWord(0x4A4), 0xABCD1234u);
}

TEST_F(Bindings, StreamStrideRules) {
  MakeTestDevice();
  const uint32_t vb = Alloc(32);
  Call(&xdk::XGSetVertexBufferHeader, 0x100u, 0u, 0u, 0u, vb);
  Call(&xdk::XGOffsetResourceAddress, vb, 0xA0123000u);
  Dev()->expectedStrides[2] = 8;
  struct Case { uint32_t stride; bool pending; } cases[] = {{0, false}, {32, false}, {24, true}, {3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stride);
    Store<uint64_t>(device_ + 0x10, 0);
    Call(&xdk::D3DDevice_SetStreamSource, device_, 2u, vb, 0x10u, c.stride, 0x100ull);
    EXPECT_EQ(Dev()->streamStrides[2], c.stride / 4);
    EXPECT_EQ(DevU64(0x10) != 0, c.pending);
  }
  EXPECT_EQ(DevWord(0x778 - 16), ((0xA0123000u | 3u) + 0x10u) & 0x1FFFFFFF);
  EXPECT_EQ(DevWord(0x778 - 16 + 4), (0x10000002u | 0x100u) - 0x10u);
  EXPECT_EQ(DevWord(0x320C + 8), vb);
  EXPECT_EQ(DevU64(0x18), 0x100ull);
  // Null buffer: the stride is still stored, the fetch pair untouched.
  Call(&xdk::D3DDevice_SetStreamSource, device_, 2u, 0u, 0u, 12u, 0x200ull);
  EXPECT_EQ(DevWord(0x320C + 8), 0u);
  EXPECT_EQ(Dev()->streamStrides[2], 3);
  EXPECT_EQ(DevU64(0x18), 0x100ull);
}

}  // namespace
}  // namespace tavel::test
