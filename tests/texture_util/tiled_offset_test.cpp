// The GPU's 2D tiled block address and our 3D rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kiln/graphics/texture_util.h"
#include "tiling_reference.h"

namespace {

using kiln::graphics::texture_util::GetTiledOffset2D;
using kiln::graphics::texture_util::GetTiledOffset3D;

struct HandOffset {
  uint32_t x, y, pitch, log2_bytes;
  uint32_t expected;
};

// Worked by hand from the address formula: x bit 3 picks one of four 64-byte
// banks, y bit 0 moves by 16 bytes, y bits 3 and 4 by 1024 + 128 and 2048
// bytes; memory is handed out in 4 KiB units, so 1- and 2-byte tiles pair up.
TEST(TiledOffset2D, HandCheckedOffsets) {
  const HandOffset cases[] = {
      {0, 0, 32, 0, 0},        {1, 0, 32, 0, 1},        {0, 1, 32, 0, 16},      {16, 0, 32, 0, 128},
      {32, 0, 64, 0, 512},    {0, 32, 64, 0, 1024},    {0, 32, 128, 0, 4096},  {1, 0, 32, 1, 2},
      {0, 1, 64, 1, 16},       {8, 0, 64, 1, 64},       {32, 0, 64, 1, 1024},   {1, 0, 32, 2, 4},
      {4, 0, 32, 2, 32},       {0, 1, 32, 2, 16},       {8, 0, 32, 2, 64},      {0, 2, 32, 2, 256},
      {0, 8, 32, 2, 1152},     {0, 16, 32, 2, 2048},    {32, 0, 64, 2, 4096},   {0, 32, 64, 2, 8192},
      {0, 32, 128, 2, 16384},  {33, 33, 64, 2, 12308},  {1, 0, 32, 3, 8},      {2, 0, 128, 3, 32},
      {0, 1, 32, 3, 16},       {32, 0, 128, 3, 8192},   {1, 0, 32, 4, 32},      {0, 1, 64, 4, 16},
      {0, 32, 64, 4, 32768},   {8, 0, 32, 4, 64},
  };
  for (const HandOffset& c : cases) {
    EXPECT_EQ(GetTiledOffset2D(c.x, c.y, c.pitch, c.log2_bytes), c.expected)
        << "x " << c.x << " y " << c.y << " pitch " << c.pitch << " B " << (1u << c.log2_bytes);
  }
}

TEST(TiledOffset2D, AgreesWithTheFormulaWrittenOutOnRandomBlocks) {
  std::mt19937 rng(24);
  for (int i = 0; i < 200000; ++i) {
    uint32_t pitch = 32 * (1 + rng() % 64);
    uint32_t x = rng() % pitch, y = rng() % 4096, b = rng() % 5;
    ASSERT_EQ(GetTiledOffset2D(x, y, pitch, b), tavel::test::ReferenceTiledOffset2D(x, y, pitch, b))
        << x << "," << y << " pitch " << pitch << " b " << b;
  }
}

// Every block of a surface gets its own B bytes inside pitch x rows x B bytes
// rounded up to 4 KiB (for 1- and 2-byte blocks an odd number of tiles leaves
// a gap), and the extent is reached.
TEST(TiledOffset2D, IsABijectionIntoTheSurfaceRoundedTo4KiB) {
  for (uint32_t b = 0; b <= 4; ++b) {
    for (uint32_t pitch : {32u, 64u, 96u, 128u}) {
      const uint32_t rows = 96;
      const size_t extent = ((size_t(pitch) * rows << b) + 4095) & ~size_t(4095);
      std::vector<uint8_t> hit(extent >> b, 0);
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < pitch; ++x) {
          uint32_t offset = GetTiledOffset2D(x, y, pitch, b);
          ASSERT_EQ(offset % (1u << b), 0u);
          ASSERT_LT(offset >> b, hit.size());
          ASSERT_EQ(hit[offset >> b]++, 0) << "two blocks at " << offset;
        }
      }
    }
  }
}

// With blocks of 4 bytes or more a tile is 1024 blocks of contiguous memory
// and tiles follow row by row: tile corner (32 u, 32 v) lies at
// (v * pitch / 32 + u) * 1024 * B, so a byte distance that is a whole number of
// tiles names one corner (how aliases of a surface are located).
TEST(TiledOffset2D, TileCornersOfFourByteAndLargerBlocksAreWholeTiles) {
  for (uint32_t b = 2; b <= 4; ++b) {
    for (uint32_t pitch : {32u, 64u, 160u}) {
      for (uint32_t v = 0; v < 4; ++v) {
        for (uint32_t u = 0; u < pitch / 32; ++u) {
          EXPECT_EQ(GetTiledOffset2D(32 * u, 32 * v, pitch, b), (v * (pitch / 32) + u) * (1024u << b))
              << u << "," << v << " pitch " << pitch << " B " << (1u << b);
        }
      }
    }
  }
}

TEST(TiledOffset3D, SlicesFollowEachOtherAfterTheirStride) {
  // pitch 64 blocks, 32 rows per slice, 4-byte blocks: 8192 bytes per slice;
  // with 1-byte blocks and pitch 32 a slice of 1024 bytes takes 4096.
  EXPECT_EQ(GetTiledOffset3D(0, 0, 2, 32, 32, 0), 8192u);
  EXPECT_EQ(GetTiledOffset3D(0, 0, 0, 64, 32, 2), 0u);
  EXPECT_EQ(GetTiledOffset3D(0, 0, 1, 64, 32, 2), 8192u);
  EXPECT_EQ(GetTiledOffset3D(33, 5, 3, 64, 32, 2), 3u * 8192 + GetTiledOffset2D(33, 5, 64, 2));
  // Beyond 4 GB the offset does not wrap.
  EXPECT_EQ(GetTiledOffset3D(0, 0, 1024, 8192, 8192, 4), 1024ull * 8192 * 8192 * 16);
}

}  // namespace
