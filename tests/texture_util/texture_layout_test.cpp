// Guest texture layout and packed-tail positions, against hand-worked figures.
#include <gtest/gtest.h>

#include "kiln/graphics/texture_util.h"
#include "kiln/logging.h"
#include "log_capture.h"

namespace {

using namespace kiln::graphics::texture_util;
using kiln::graphics::xenos::DataDimension;
using kiln::graphics::xenos::TextureFormat;

struct LevelFigures {
  uint32_t row_pitch, rows, extent, offset;
};

void ExpectLevel(const GuestLevelLayout& level, uint32_t row_pitch, uint32_t rows, uint32_t extent) {
  EXPECT_EQ(level.row_pitch_bytes, row_pitch);
  EXPECT_EQ(level.z_slice_stride_block_rows, rows);
  EXPECT_EQ(level.y_extent_blocks, rows);
  EXPECT_EQ(level.byte_extent, extent);
}

// 256 x 256 8:8:8:8 tiled: level v is (256 >> v) blocks square, rows and row
// lengths at least 32 blocks, so levels 1-3 take 64 KiB, 16 KiB and 4 KiB and
// every later one 4 KiB.
TEST(GuestTextureLayout, TiledChainWithAndWithoutPackedTail) {
  auto packed = GetGuestTextureLayout(DataDimension::k2DOrStacked, 8, 256, 256, 1, true,
                                      TextureFormat::k_8_8_8_8, true, true, 8);
  ASSERT_TRUE(packed.valid);
  ExpectLevel(packed.base, 1024, 256, 262144);
  EXPECT_EQ(packed.packed_level, 4u);
  EXPECT_EQ(packed.max_level, 8u);
  const LevelFigures chain[] = {{512, 128, 65536, 0}, {256, 64, 16384, 65536}, {128, 32, 4096, 81920}};
  for (uint32_t v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    ExpectLevel(packed.mips[v], chain[v - 1].row_pitch, chain[v - 1].rows, chain[v - 1].extent);
    EXPECT_EQ(packed.mip_offsets_bytes[v], chain[v - 1].offset);
  }
  for (uint32_t v = 4; v <= 8; ++v) {
    SCOPED_TRACE(v);
    ExpectLevel(packed.mips[v], 128, 32, 4096);  // the 32 x 32 tail
    EXPECT_EQ(packed.mip_offsets_bytes[v], 86016u);
  }
  EXPECT_EQ(packed.mips_total_extent_bytes, 90112u);

  auto plain = GetGuestTextureLayout(DataDimension::k2DOrStacked, 8, 256, 256, 1, true, TextureFormat::k_8_8_8_8,
                                     false, true, 8);
  ASSERT_TRUE(plain.valid);
  EXPECT_EQ(plain.packed_level, kNoPackedLevel);
  for (uint32_t v = 4; v <= 8; ++v) EXPECT_EQ(plain.mip_offsets_bytes[v], 86016u + 4096 * (v - 4)) << v;
  EXPECT_EQ(plain.mips_total_extent_bytes, 106496u);
}

TEST(GuestTextureLayout, LinearLevelsAndNonPowerOfTwoSizes) {
  // Linear 64 x 64 8:8:8:8 at a 64-texel pitch: level 0 keeps the pitch (256
  // bytes), level 1 (32 texels, 128 bytes) is widened to 256; 32 rows each.
  auto linear = GetGuestTextureLayout(DataDimension::k2DOrStacked, 2, 64, 64, 1, false, TextureFormat::k_8_8_8_8,
                                      false, true, 2);
  ASSERT_TRUE(linear.valid);
  ExpectLevel(linear.base, 256, 64, 16384);
  ExpectLevel(linear.mips[1], 256, 32, 8192);
  ExpectLevel(linear.mips[2], 256, 32, 8192);
  EXPECT_EQ(linear.mip_offsets_bytes[2], 8192u);

  // A level of a 100 x 60 texture stores the power-of-two size: level 1 is
  // 64 x 32 (256-byte rows, 32 rows).
  auto odd = GetGuestTextureLayout(DataDimension::k2DOrStacked, 4, 100, 60, 1, true, TextureFormat::k_8_8_8_8, false,
                                   true, 1);
  ASSERT_TRUE(odd.valid);
  ExpectLevel(odd.base, 512, 64, 32768);
  ExpectLevel(odd.mips[1], 256, 32, 8192);

  // Linear 8-bit level 0 with a 32-texel pitch keeps its 32-byte rows.
  auto narrow = GetGuestTextureLayout(DataDimension::k2DOrStacked, 1, 20, 10, 1, false, TextureFormat::k_8, false,
                                      true, 0);
  ASSERT_TRUE(narrow.valid);
  ExpectLevel(narrow.base, 32, 32, 4096);
}

TEST(GuestTextureLayout, WithoutABaseTheChainStartsAtLevelZero) {
  auto layout = GetGuestTextureLayout(DataDimension::k2DOrStacked, 2, 64, 64, 1, true, TextureFormat::k_8_8_8_8,
                                      false, false, 2);
  ASSERT_TRUE(layout.valid);
  EXPECT_EQ(layout.mip_offsets_bytes[0], 0u);
  ExpectLevel(layout.mips[0], 256, 64, 16384);
  EXPECT_EQ(layout.mip_offsets_bytes[1], 16384u);
  EXPECT_EQ(layout.mip_offsets_bytes[2], 16384u + 4096u);  // level 1: 32 x 32 blocks
}

TEST(GuestTextureLayout, SlicesFacesAndVolumes) {
  // DXT1 cube 64 x 64: 16 x 16 blocks in one 32 x 32-block tile of 8-byte
  // blocks (8 KiB) per face.
  auto cube = GetGuestTextureLayout(DataDimension::kCube, 2, 64, 64, 6, true, TextureFormat::k_DXT1, false, true, 1);
  ASSERT_TRUE(cube.valid);
  EXPECT_EQ(cube.base.array_slice_stride_bytes, 8192u);
  EXPECT_EQ(cube.base.array_size, 6u);
  EXPECT_EQ(cube.base.byte_extent, 49152u);
  EXPECT_EQ(cube.mips[1].byte_extent, 49152u);

  // 3D 32 x 16 x 6 tiled: depth aligned to 8, 4 KiB per slice; level 1 is
  // 16 x 8 x 4.
  auto volume = GetGuestTextureLayout(DataDimension::k3D, 1, 32, 16, 6, true, TextureFormat::k_8_8_8_8, false, true, 1);
  ASSERT_TRUE(volume.valid);
  EXPECT_EQ(volume.base.z_extent, 8u);
  EXPECT_EQ(volume.base.z_slice_stride_block_rows, 32u);
  EXPECT_EQ(volume.base.array_size, 1u);
  EXPECT_EQ(volume.base.byte_extent, 32768u);
  EXPECT_EQ(volume.mips[1].z_extent, 4u);
  EXPECT_EQ(volume.mips[1].byte_extent, 16384u);

  // Three linear 16-bit slices of 64 x 32, 4 KiB apart.
  auto stacked = GetGuestTextureLayout(DataDimension::k2DOrStacked, 2, 64, 32, 3, false, TextureFormat::k_16, false,
                                       true, 0);
  ASSERT_TRUE(stacked.valid);
  EXPECT_EQ(stacked.base.array_slice_stride_bytes, 4096u);
  EXPECT_EQ(stacked.base.byte_extent, 12288u);
}

TEST(GuestTextureLayout, PackedBaseLevelAndTheLastLevel) {
  // 16 x 16 with packed mips: everything, level 0 too, is in the tail.
  auto small = GetGuestTextureLayout(DataDimension::k2DOrStacked, 1, 16, 16, 1, true, TextureFormat::k_8_8_8_8, true,
                                     true, 15);
  ASSERT_TRUE(small.valid);
  EXPECT_EQ(small.packed_level, 0u);
  EXPECT_EQ(small.max_level, 4u);  // cut to the end of the chain
  ExpectLevel(small.base, 128, 32, 4096);
  ExpectLevel(small.mips[0], 128, 32, 4096);
  EXPECT_EQ(small.mip_offsets_bytes[0], 0u);
  EXPECT_EQ(small.mip_offsets_bytes[4], 0u);

  // 32 x 32: level 1 (16 x 16) starts the tail.
  auto edge = GetGuestTextureLayout(DataDimension::k2DOrStacked, 1, 32, 32, 1, true, TextureFormat::k_8_8_8_8, true,
                                    true, 5);
  EXPECT_EQ(edge.packed_level, 1u);
  // The shorter stored side decides: 17 x 17 stores 32 x 32 (level 1), 16 x 17
  // has a 16-texel side (level 0), as has 256 x 16.
  EXPECT_EQ(GetPackedMipLevel(17, 17), 1u);
  EXPECT_EQ(GetPackedMipLevel(16, 17), 0u);
  EXPECT_EQ(GetPackedMipLevel(16, 16), 0u);
  EXPECT_EQ(GetPackedMipLevel(256, 16), 0u);
  EXPECT_EQ(GetPackedMipLevel(256, 32), 1u);
  EXPECT_EQ(GetPackedMipLevel(64, 512), 2u);

  // 256 x 16: level 0 is packed, and the tail is its storage, 256 x 32.
  auto wide = GetGuestTextureLayout(DataDimension::k2DOrStacked, 8, 256, 16, 1, true, TextureFormat::k_8_8_8_8, true,
                                    true, 8);
  ASSERT_TRUE(wide.valid);
  EXPECT_EQ(wide.packed_level, 0u);
  ExpectLevel(wide.base, 1024, 32, 32768);

  // A 1D texture has no tail.
  auto line = GetGuestTextureLayout(DataDimension::k1D, 0, 64, 1, 1, false, TextureFormat::k_8_8_8_8, true, true, 6);
  ASSERT_TRUE(line.valid);
  EXPECT_EQ(line.packed_level, kNoPackedLevel);
}

TEST(GuestTextureLayout, RefusesWhatHasNoLayout) {
  tavel::test::LogCapture logs;
  kiln::SetLogCategoryLevel("core", 1);  // repeated kinds of refusal log at debug level
  EXPECT_FALSE(GetGuestTextureLayout(DataDimension::k2DOrStacked, 2, 0, 64, 1, true, TextureFormat::k_8_8_8_8, false,
                                     true, 0)
                   .valid);
  EXPECT_TRUE(logs.Contains("[texture] refused: a texture size is zero"));
  auto refused = GetGuestTextureLayout(DataDimension::k2DOrStacked, 2, 64, 64, 1, true, TextureFormat(1), false,
                                       true, 0);
  EXPECT_FALSE(refused.valid);
  EXPECT_EQ(refused.base.byte_extent, 0u);
  EXPECT_EQ(refused.mips_total_extent_bytes, 0u);
  // 3D: 2048 x 2048 x 1024 x 16 bytes is 64 GiB.
  EXPECT_FALSE(GetGuestTextureLayout(DataDimension::k3D, 64, 2048, 2048, 1024, true,
                                     TextureFormat::k_32_32_32_32_FLOAT, false, true, 0)
                   .valid);
  EXPECT_TRUE(logs.Contains("[texture] refused: texture extent above 4 GB"));
}

struct PackedCase {
  uint32_t width, height;
  TextureFormat format;
  uint32_t level;
  bool in_tail;
  uint32_t x, y;
};

// The tail starts at the first level whose shorter side is 16 or less; tail
// index i from there: square or tall i < 3 at (16 >> i, 0), then
// (0, first height >> (i - 2)); wide transposed. Texels divided by the block
// size.
TEST(PackedMipOffset, HandWorkedPositions) {
  const PackedCase cases[] = {
      {256, 256, TextureFormat::k_8_8_8_8, 3, false, 0, 0},
      {256, 256, TextureFormat::k_8_8_8_8, 4, true, 16, 0},
      {256, 256, TextureFormat::k_8_8_8_8, 5, true, 8, 0},
      {256, 256, TextureFormat::k_8_8_8_8, 6, true, 4, 0},
      {256, 256, TextureFormat::k_8_8_8_8, 7, true, 0, 8},
      {256, 256, TextureFormat::k_8_8_8_8, 8, true, 0, 4},
      {256, 256, TextureFormat::k_8_8_8_8, 9, false, 0, 0},
      {256, 128, TextureFormat::k_8_8_8_8, 2, false, 0, 0},
      {256, 128, TextureFormat::k_8_8_8_8, 3, true, 0, 16},  // 32 x 16: the tail starts
      {256, 128, TextureFormat::k_8_8_8_8, 4, true, 0, 8},
      {256, 128, TextureFormat::k_8_8_8_8, 5, true, 0, 4},
      {256, 128, TextureFormat::k_8_8_8_8, 6, true, 16, 0},
      {256, 128, TextureFormat::k_8_8_8_8, 7, true, 8, 0},
      {256, 128, TextureFormat::k_8_8_8_8, 8, true, 4, 0},
      {128, 256, TextureFormat::k_8_8_8_8, 6, true, 0, 16},
      {128, 256, TextureFormat::k_8_8_8_8, 7, true, 0, 8},
      {256, 16, TextureFormat::k_8_8_8_8, 0, true, 0, 16},
      {256, 16, TextureFormat::k_8_8_8_8, 3, true, 128, 0},
      {256, 16, TextureFormat::k_8_8_8_8, 8, true, 4, 0},
      {256, 256, TextureFormat::k_DXT1, 4, true, 4, 0},
      {256, 256, TextureFormat::k_DXT1, 6, true, 1, 0},
      {256, 256, TextureFormat::k_DXT1, 7, true, 0, 2},
      {256, 256, TextureFormat::k_DXT1, 8, true, 0, 1},
      {8, 8, TextureFormat::k_8_8_8_8, 0, true, 16, 0},
      {8, 8, TextureFormat::k_8_8_8_8, 3, true, 0, 4},
      {256, 256, TextureFormat(0), 4, false, 0, 0},
  };
  for (const PackedCase& c : cases) {
    PackedMipOffset offset{7, 7, 7};
    EXPECT_EQ(GetPackedMipOffset(c.width, c.height, 1, c.format, c.level, &offset), c.in_tail)
        << c.width << "x" << c.height << " level " << c.level;
    EXPECT_EQ(offset.x_blocks, c.x) << c.width << "x" << c.height << " level " << c.level;
    EXPECT_EQ(offset.y_blocks, c.y) << c.width << "x" << c.height << " level " << c.level;
    EXPECT_EQ(offset.z_blocks, 0u);
  }
}

}  // namespace
