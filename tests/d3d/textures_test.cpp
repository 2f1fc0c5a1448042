// Texture headers, creation and the texture queries: sizes against values
// worked by hand from the console layout rules (rows of 32 blocks and 32 rows
// when tiled, 256-byte rows when linear, 4 KiB slices, the packed tail from
// the first level whose shorter side is 16 texels or less), the fetch words
// the GPU backend decodes, and the descriptions the renderer reads.
#include "d3d_fixture.h"

namespace tavel::test {
namespace {

class Textures : public D3DTest {
 protected:
  uint32_t Fetch(uint32_t header, int word) { return Load<uint32_t>(header + 0x1C + 4 * word); }
};

constexpr uint32_t kArgb = 0x18280186;       // 8:8:8:8, tiled, byte order 2
constexpr uint32_t kArgbGamma = 0x18287F86;  // the same with X, Y, Z sign fields 3 (gamma)
constexpr uint32_t kArgbLinear = 0x18280086; // untiled
constexpr uint32_t kDxt1 = 0x1A200152;       // DXT1, tiled
constexpr uint32_t kL8 = 0x04900102;         // 8, tiled

TEST_F(Textures, HeaderExSizesFollowTheConsoleLayout) {
  struct Case {
    uint32_t w, h, levels, format, flags, base_size, mip_size;
  } cases[] = {
      {1, 1, 1, kArgb, 1, 4096, 0},              // 32 blocks x 4 bytes x 32 rows
      {256, 256, 1, kArgb, 1, 262144, 0},
      {640, 480, 1, kDxt1, 1, 163840, 0},        // 160 x 120 blocks of 8 bytes, rows to 128
      {100, 10, 1, kArgbLinear, 1, 16384, 0},    // 400 -> 512-byte rows, 32 rows
      {256, 256, 3, kArgb, 1, 262144, 65536 + 16384},
      {256, 256, 0, kArgb, 0, 262144, 65536 + 16384 + 4096 + 4096},  // levels 1-3, tail from 16x16
      {33, 33, 1, kL8, 1, 4096, 0},              // 64 x 64 bytes
      {64, 100, 1, kL8, 1, 8192, 0},             // 64-byte rows, 128 rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " levels " << c.levels << " " << std::hex << c.format);
    const uint32_t h = Alloc(52), base_out = Alloc(4), mip_out = Alloc(4);
    const uint32_t total = Call<uint32_t>(&xdk::XGSetTextureHeaderEx, c.w, c.h, c.levels, 0u, c.format, 0u, c.flags,
                                          0u, 0xFFFFFFFFu, 0u, h, base_out, mip_out);
    EXPECT_EQ(Load<uint32_t>(base_out), c.base_size);
    EXPECT_EQ(Load<uint32_t>(mip_out), c.mip_size);
    EXPECT_EQ(total, c.base_size + c.mip_size);
    EXPECT_EQ(Load<uint32_t>(h + 0x18), c.format);
    // Contiguous mips: the chain's address is the base size.
    EXPECT_EQ(Fetch(h, 5) & ~0xFFFu, c.mip_size ? c.base_size : 0u);
  }
}

TEST_F(Textures, CubeAndVolumeHeadersCountEveryFaceAndSlice) {
  const uint32_t h = Alloc(52), b = Alloc(4), m = Alloc(4);
  // Six faces of 64 x 64 x 4 bytes.
  EXPECT_EQ(Call<uint32_t>(&xdk::XGSetCubeTextureHeaderEx, 64u, 1u, 0u, kArgb, 0u, 1u, 0u, 0u, h, b, m), 6u * 16384);
  EXPECT_EQ(Load<uint32_t>(h) & 0xFu, xdk::d3d::kTypeCubeTexture);
  EXPECT_EQ((Fetch(h, 5) >> 9) & 3u, 3u);
  EXPECT_EQ(Fetch(h, 2), 63u | 63u << 13);
  // 32 x 32 x 8: 4 KiB a slice, depth already a multiple of 4.
  EXPECT_EQ(Call<uint32_t>(&xdk::XGSetVolumeTextureHeaderEx, 32u, 32u, 8u, 1u, 0u, kArgb, 0u, 1u, 0u, 0u, h, b, m),
            8u * 4096);
  EXPECT_EQ(Load<uint32_t>(h) & 0xFu, xdk::d3d::kTypeVolumeTexture);
  EXPECT_EQ(Fetch(h, 2), 31u | 31u << 11 | 7u << 22);
  EXPECT_EQ(Load<uint32_t>(b), 8u * 4096);
}

TEST_F(Textures, DefaultTextureHeaderHasTheFetchWordsTheGpuDecodes) {
  // The renderer's default texture: 1 x 1, one level, attached to a 4 KiB block.
  const uint32_t h = Alloc(52), data = Alloc(4096, 4096);
  Call(&xdk::XGSetTextureHeader, 1u, 1u, 1u, 0u, kArgbGamma, 0u, 0u, 0u, 0u, h, 0u, 0u);
  Call(&xdk::XGOffsetResourceAddress, h, data);
  EXPECT_EQ(Load<uint32_t>(h + 0), 0x00100003u);
  EXPECT_EQ(Load<uint32_t>(h + 4), 1u);
  // Fetch type 2, X, Y, Z sign fields 3 (bits 2-7), pitch one 32-texel unit, tiled.
  EXPECT_EQ(Fetch(h, 0), 0x80000000u | 1u << 22 | 0x3Fu << 2 | 2u);
  EXPECT_EQ(Fetch(h, 1), data | 0x86u);  // format 6, byte order 2
  EXPECT_EQ(Fetch(h, 2), 0u);
  EXPECT_EQ(Fetch(h, 4), 0u);            // mip levels 0..0
  EXPECT_EQ(Fetch(h, 5), 1u << 9 | 0x800u);  // 2D, packed, no mip address
  // The swizzles of the format code (bits 18-29) go to word 3 bits 1-12.
  EXPECT_EQ(Fetch(h, 3), ((kArgbGamma >> 18) & 0xFFFu) << 1);
  // Part of the screenshot path: the highest mip level read back from +44.
  const uint32_t h2 = Alloc(52);
  Call(&xdk::XGSetTextureHeader, 512u, 256u, 0u, 0u, kArgb, 0u, 0u, 0xFFFFFFFFu, 0u, h2, 0u, 0u);
  EXPECT_EQ((Load<uint32_t>(h2 + 44) >> 6) & 0xFu, 9u);  // 10 levels: 512 .. 1
}

TEST_F(Textures, AFormatWithoutALayoutWritesNothingAndLogs) {
  const uint32_t h = Alloc(52), b = Alloc(4), m = Alloc(4);
  for (uint32_t a = 0; a < 52; a += 4) Store<uint32_t>(h + a, 0xA5A5A5A5u);
  Store<uint32_t>(b, 7u);
  Store<uint32_t>(m, 7u);
  // GPU format 0 (1-bit) has no storage rule.
  EXPECT_EQ(Call<uint32_t>(&xdk::XGSetTextureHeaderEx, 64u, 64u, 1u, 0u, 0x18280100u, 0u, 1u, 0u, 0u, 0u, h, b, m), 0u);
  for (uint32_t a = 0; a < 52; a += 4) EXPECT_EQ(Load<uint32_t>(h + a), 0xA5A5A5A5u) << a;
  EXPECT_EQ(Load<uint32_t>(b), 0u);
  EXPECT_EQ(Load<uint32_t>(m), 0u);
  EXPECT_TRUE(logs_.Contains("no texture layout for format 0x18280100 at 64x64"));
  // A zero size is refused the same way.
  EXPECT_EQ(Call<uint32_t>(&xdk::XGSetTextureHeaderEx, 0u, 64u, 1u, 0u, kArgb, 0u, 1u, 0u, 0u, 0u, h, b, m), 0u);
  EXPECT_EQ(Load<uint32_t>(h), 0xA5A5A5A5u);
}

TEST_F(Textures, LevelDescriptionsKeepTheFormatCodeTheHeaderWasBuiltWith) {
  const uint32_t h = Alloc(52), desc = Alloc(60);
  for (uint32_t code : {0x18280186u, 0x18287F86u, 0x1A207FB2u, 0x182801B6u, 0x28280186u, 0x1A22015Au, 0x04900102u,
                        0x2D200196u, 0x1A220158u, 0x04900002u, 0x18280136u}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    ASSERT_NE(Call<uint32_t>(&xdk::XGSetTextureHeaderEx, 640u, 360u, 0u, 0u, code, 0u, 0u, 0u, 0xFFFFFFFFu, 0u, h,
                             0u, 0u),
              0u);
    Call(&xdk::D3DTexture_GetLevelDesc, h, 0u, desc);
    EXPECT_EQ(Load<uint32_t>(desc + 0), code);
    EXPECT_EQ(Load<uint32_t>(desc + 24), 640u);
    EXPECT_EQ(Load<uint32_t>(desc + 28), 360u);
    Call(&xdk::D3DTexture_GetLevelDesc, h, 3u, desc);
    EXPECT_EQ(Load<uint32_t>(desc + 24), 80u);
    EXPECT_EQ(Load<uint32_t>(desc + 28), 45u);
    Call(&xdk::XGGetTextureDesc, h, 2u, desc);
    EXPECT_EQ(Load<uint32_t>(desc + 4), 160u);
    EXPECT_EQ(Load<uint32_t>(desc + 8), 90u);
    EXPECT_EQ(Load<uint32_t>(desc + 16), code);
  }
}

TEST_F(Textures, CreateTextureGivesALibraryTextureWithItsPixelsAfterTheHeader) {
  MakeTestDevice();
  const uint32_t t = Call<uint32_t>(&xdk::D3DDevice_CreateTexture, 256u, 256u, 1u, 1u, 8u, kL8, 0u, 3u);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(Load<uint32_t>(t) & 0xFu, xdk::d3d::kTypeTexture);
  EXPECT_NE(Load<uint32_t>(t) & xdk::d3d::kCommonOwnedByLibrary, 0u);
  EXPECT_EQ(Load<uint32_t>(t + 0x18), kL8);
  EXPECT_EQ(Fetch(t, 1) & ~0xFFFu, t + 4096);
  // Its layout: the base at the pixels, 256 x 256 bytes, no chain.
  const uint32_t out = Alloc(16);
  Call(&xdk::XGGetTextureLayout, t, out, out + 4, 0u, 0u, 0u, out + 8, out + 12, 0u, 0u, 0u);
  EXPECT_EQ(Load<uint32_t>(out + 0), t + 4096);
  EXPECT_EQ(Load<uint32_t>(out + 4), 65536u);
  EXPECT_EQ(Load<uint32_t>(out + 8), 0u);
  EXPECT_EQ(Load<uint32_t>(out + 12), 0u);
  // The pixels are writable and zeroed.
  EXPECT_EQ(Load<uint32_t>(t + 4096 + 65532), 0u);
  // Bound to a sampler, the fetch constant holds the physical base address;
  // the GPU's view of the physical heap (0xA0000000 + address) finds the
  // same bytes.
  Store<uint32_t>(t + 4096, 0x11223344u);
  Call(&xdk::D3DDevice_SetTexture, device_, 0u, t, 0x80000000ull);
  const uint32_t phys = DevWord(0x480 + 4) & ~0xFFFu;
  EXPECT_EQ(phys, (t + 4096) & 0x1FFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(0xA0000000u + phys), 0x11223344u);
  Call(&xdk::D3DDevice_SetTexture, device_, 0u, 0u, 0x80000000ull);
  // A full chain: the mip address follows the base.
  const uint32_t t2 = Call<uint32_t>(&xdk::D3DDevice_CreateTexture, 64u, 64u, 1u, 0u, 0u, kArgb, 0u, 3u);
  ASSERT_NE(t2, 0u);
  Call(&xdk::XGGetTextureLayout, t2, out, out + 4, 0u, 0u, 0u, out + 8, out + 12, 0u, 0u, 0u);
  EXPECT_EQ(Load<uint32_t>(out + 0), t2 + 4096);
  EXPECT_EQ(Load<uint32_t>(out + 4), 16384u);
  EXPECT_EQ(Load<uint32_t>(out + 8), t2 + 4096 + 16384);
  EXPECT_EQ(Load<uint32_t>(out + 12), 4096u + 4096u);  // 32 x 32 level 1, then the tail from 16 x 16
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DResource_Release, t), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DResource_Release, t2), 0u);
  // A cube.
  const uint32_t c = Call<uint32_t>(&xdk::D3DDevice_CreateTexture, 32u, 32u, 1u, 1u, 0u, kArgb, 0u, 5u);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(Load<uint32_t>(c) & 0xFu, xdk::d3d::kTypeCubeTexture);
  Call(&xdk::D3DResource_Release, c);
  // No layout: no texture.
  EXPECT_EQ(Call<uint32_t>(&xdk::D3DDevice_CreateTexture, 0u, 32u, 1u, 1u, 0u, kArgb, 0u, 3u), 0u);
}

}  // namespace
}  // namespace tavel::test
