// Round trips: an image laid out tiled by the test's own writer (the inverse
// of untiling, from the address formula written out) and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kiln/graphics/texture_conversion.h"
#include "kiln/graphics/texture_util.h"
#include "tiling_reference.h"

namespace {

using namespace kiln::graphics;
using texture_conversion::CopySwapBlock;
using texture_conversion::Untile;
using texture_conversion::UntileInfo;
using texture_util::GetGuestTextureLayout;
using xenos::DataDimension;
using xenos::Endian;
using xenos::TextureFormat;
using tavel::test::PatternBlock;
using tavel::test::ReferenceApplyOrder;
using tavel::test::ReferenceTiledOffset2D;

struct BlockFormat {
  TextureFormat format;
  uint32_t bytes;
  uint32_t log2;
};
const BlockFormat kBlockFormats[] = {{TextureFormat::k_8, 1, 0},
                                     {TextureFormat::k_8_8, 2, 1},
                                     {TextureFormat::k_8_8_8_8, 4, 2},
                                     {TextureFormat::k_16_16_16_16, 8, 3},
                                     {TextureFormat::k_32_32_32_32_FLOAT, 16, 4}};

// Writes block (x, y) of a w x h image, stored in byte order `order`, tiled
// at pitch `pitch` blocks into `tiled` (starting at block (ox, oy)).
void WriteTiled(std::vector<uint8_t>& tiled, uint32_t pitch, uint32_t log2, uint32_t order, uint32_t seed, uint32_t ox,
                uint32_t oy, uint32_t w, uint32_t h) {
  const uint32_t bytes = 1u << log2;
  std::vector<uint8_t> block(bytes);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      PatternBlock(seed, x, y, 0, block.data(), bytes);
      ReferenceApplyOrder(order, block.data(), bytes);
      uint64_t at = ReferenceTiledOffset2D(ox + x, oy + y, pitch, log2);
      ASSERT_LE(at + bytes, tiled.size());
      std::copy(block.begin(), block.end(), tiled.begin() + at);
    }
  }
}

// Checks a w x h linear image at `pitch` blocks per row against the pattern.
void ExpectPattern(const uint8_t* linear, uint32_t pitch, uint32_t bytes, uint32_t seed, uint32_t x0, uint32_t y0,
                   uint32_t w, uint32_t h) {
  std::vector<uint8_t> block(bytes);
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      PatternBlock(seed, x0 + c, y0 + r, 0, block.data(), bytes);
      ASSERT_EQ(0, std::memcmp(linear + (size_t(r) * pitch + c) * bytes, block.data(), bytes))
          << "block " << c << "," << r << " of " << w << "x" << h;
    }
  }
}

UntileInfo Region(const FormatInfo* info, const std::vector<uint8_t>& tiled, std::vector<uint8_t>& out, uint32_t x,
                  uint32_t y, uint32_t w, uint32_t h, uint32_t in_pitch, uint32_t out_pitch) {
  UntileInfo u;
  u.offset_x = x;
  u.offset_y = y;
  u.width = w;
  u.height = h;
  u.input_pitch = in_pitch;
  u.output_pitch = out_pitch;
  u.input_format_info = info;
  u.output_format_info = info;
  u.input = tiled.data();
  u.input_size = tiled.size();
  u.output = out.data();
  u.output_size = out.size();
  return u;
}

// A 90 x 50-block texture (96 blocks per row, 64 rows: an odd number of
// tiles) in every block size and byte order, read whole and in part, with the
// input exactly the extent the layout reports.
TEST(UntileRoundTrip, EveryBlockSizeAndByteOrder) {
  for (const BlockFormat& f : kBlockFormats) {
    const FormatInfo* info = FormatInfo::Get(f.format);
    auto layout = GetGuestTextureLayout(DataDimension::k2DOrStacked, 3, 90, 50, 1, true, f.format, false, true, 0);
    ASSERT_TRUE(layout.valid);
    const uint32_t pitch = layout.base.row_pitch_bytes / f.bytes;
    ASSERT_EQ(pitch, 96u);
    for (uint32_t order = 0; order < 4; ++order) {
      SCOPED_TRACE(testing::Message() << "B " << f.bytes << " order " << order);
      std::vector<uint8_t> tiled(layout.base.byte_extent, 0xAB);
      WriteTiled(tiled, pitch, f.log2, order, order, 0, 0, 90, 50);
      auto copy = [order](void* d, const void* s, size_t n) { CopySwapBlock(Endian(order), d, s, n); };

      std::vector<uint8_t> whole(90 * 50 * f.bytes);
      ASSERT_TRUE(Untile(Region(info, tiled, whole, 0, 0, 90, 50, pitch, 90), copy));
      ExpectPattern(whole.data(), 90, f.bytes, order, 0, 0, 90, 50);

      // Blocks 13..62 of rows 37..49 into rows of 53 blocks; the three spare
      // blocks of each row are left alone.
      std::vector<uint8_t> part((12 * 53 + 50) * f.bytes, 0x5A);
      ASSERT_TRUE(Untile(Region(info, tiled, part, 13, 37, 50, 13, pitch, 53), copy));
      ExpectPattern(part.data(), 53, f.bytes, order, 13, 37, 50, 13);
      for (uint32_t r = 0; r + 1 < 13; ++r) {
        for (size_t i = 50 * f.bytes; i < 53 * f.bytes; ++i) ASSERT_EQ(part[r * 53 * f.bytes + i], 0x5A);
      }
    }
  }
}

TEST(Untile, RefusesRegionsOutsideItsBuffers) {
  const FormatInfo* info = FormatInfo::Get(TextureFormat::k_8_8_8_8);
  std::vector<uint8_t> tiled(64 * 64 * 4);
  std::vector<uint8_t> out(64 * 64 * 4);
  int calls = 0;
  auto count = [&calls](void*, const void*, size_t) { ++calls; };
  EXPECT_TRUE(Untile(Region(info, tiled, out, 0, 0, 64, 64, 64, 64), count));
  EXPECT_EQ(calls, 64 * 64);
  calls = 0;
  auto u = Region(info, tiled, out, 0, 0, 64, 64, 64, 64);
  u.input_size -= 1;
  EXPECT_FALSE(Untile(u, count));
  u = Region(info, tiled, out, 0, 0, 64, 64, 64, 64);
  u.output_size -= 1;
  EXPECT_FALSE(Untile(u, count));
  EXPECT_FALSE(Untile(Region(info, tiled, out, 1, 0, 64, 1, 64, 64), count));    // past the row
  EXPECT_FALSE(Untile(Region(info, tiled, out, 0, 1, 64, 64, 64, 64), count));    // past the rows
  EXPECT_FALSE(Untile(Region(info, tiled, out, 0, 0, 16, 16, 48, 64), count));    // pitch not whole tiles
  EXPECT_FALSE(Untile(Region(info, tiled, out, 0, 0, 16, 16, 64, 15), count));    // output rows too short
  u = Region(info, tiled, out, 0, 0, 16, 16, 64, 64);
  u.output_format_info = FormatInfo::Get(TextureFormat::k_8);
  EXPECT_FALSE(Untile(u, count));
  u.output_format_info = nullptr;
  EXPECT_FALSE(Untile(u, count));
  EXPECT_EQ(calls, 0);
}

// 3D: slice z at z x (pitch x rows x B rounded up to 4 KiB), each slice tiled
// as 2D; read back with GetTiledOffset3D from the level's start.
TEST(UntileRoundTrip, VolumesOfSeveralDepths) {
  for (uint32_t f : {0u, 2u, 4u}) {
    const BlockFormat& bf = kBlockFormats[f];
    for (uint32_t depth : {1u, 3u, 4u, 5u}) {
      SCOPED_TRACE(testing::Message() << "B " << bf.bytes << " depth " << depth);
      const uint32_t w = 40, h = 20;
      auto layout = GetGuestTextureLayout(DataDimension::k3D, 2, w, h, depth, true, bf.format, false, true, 0);
      ASSERT_TRUE(layout.valid);
      const uint32_t pitch = layout.base.row_pitch_bytes / bf.bytes;
      const uint32_t rows = layout.base.z_slice_stride_block_rows;
      ASSERT_EQ(pitch, 64u);
      ASSERT_EQ(rows, 32u);
      const uint64_t slice = ((uint64_t(pitch) * rows << bf.log2) + 4095) / 4096 * 4096;
      std::vector<uint8_t> tiled(layout.base.byte_extent, 0xAB);
      ASSERT_GE(tiled.size(), slice * depth);
      std::vector<uint8_t> block(bf.bytes);
      for (uint32_t z = 0; z < depth; ++z) {
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            PatternBlock(9, x, y, z, block.data(), bf.bytes);
            ReferenceApplyOrder(2, block.data(), bf.bytes);
            uint64_t at = z * slice + ReferenceTiledOffset2D(x, y, pitch, bf.log2);
            std::copy(block.begin(), block.end(), tiled.begin() + at);
          }
        }
      }
      std::vector<uint8_t> expected(bf.bytes), got(bf.bytes);
      for (uint32_t z = 0; z < depth; ++z) {
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            uint64_t at = texture_util::GetTiledOffset3D(x, y, z, pitch, rows, bf.log2);
            ASSERT_LE(at + bf.bytes, tiled.size());
            CopySwapBlock(Endian::k8in32, got.data(), tiled.data() + at, bf.bytes);
            PatternBlock(9, x, y, z, expected.data(), bf.bytes);
            ASSERT_EQ(got, expected) << x << "," << y << "," << z;
          }
        }
      }
    }
  }
}

// The packed levels of a texture written into one tail at the positions
// GetPackedMipOffset gives come back intact: none overlaps another.
TEST(UntileRoundTrip, PackedTailLevels) {
  struct TailCase {
    uint32_t width, height;
    TextureFormat format;
    uint32_t packed_level;
  };
  for (const TailCase& c :
       {TailCase{256, 256, TextureFormat::k_8_8_8_8, 4}, TailCase{256, 128, TextureFormat::k_8_8_8_8, 3},
        TailCase{256, 256, TextureFormat::k_DXT1, 4}, TailCase{256, 128, TextureFormat::k_DXT1, 3},
        TailCase{256, 16, TextureFormat::k_8_8_8_8, 0}, TailCase{32, 256, TextureFormat::k_DXT1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << uint32_t(c.format));
    const FormatInfo* info = FormatInfo::Get(c.format);
    const uint32_t bytes = info->bytes_per_block();
    const uint32_t log2 = uint32_t(info->log2_bytes_per_block());
    auto layout = GetGuestTextureLayout(DataDimension::k2DOrStacked, c.width / 32, c.width, c.height, 1, true,
                                        c.format, true, true, 8);
    ASSERT_TRUE(layout.valid);
    ASSERT_EQ(layout.packed_level, c.packed_level);
    const texture_util::GuestLevelLayout& tail = layout.mips[layout.packed_level];
    const uint32_t pitch = tail.row_pitch_bytes / bytes;
    std::vector<uint8_t> tiled(tail.byte_extent, 0xAB);
    struct Placed {
      uint32_t level, x, y, w, h;
    };
    std::vector<Placed> placed;
    for (uint32_t v = layout.packed_level; v <= layout.max_level; ++v) {
      texture_util::PackedMipOffset at;
      ASSERT_TRUE(texture_util::GetPackedMipOffset(c.width, c.height, 1, c.format, v, &at)) << v;
      const uint32_t w = (std::max(1u, c.width >> v) + info->block_width - 1) / info->block_width;
      const uint32_t h = (std::max(1u, c.height >> v) + info->block_height - 1) / info->block_height;
      ASSERT_LE(at.x_blocks + w, pitch);
      ASSERT_LE(at.y_blocks + h, tail.y_extent_blocks);
      WriteTiled(tiled, pitch, log2, 0, 100 + v, at.x_blocks, at.y_blocks, w, h);
      placed.push_back({v, at.x_blocks, at.y_blocks, w, h});
    }
    for (const Placed& p : placed) {
      SCOPED_TRACE(p.level);
      std::vector<uint8_t> out(size_t(p.w) * p.h * bytes);
      ASSERT_TRUE(Untile(Region(info, tiled, out, p.x, p.y, p.w, p.h, pitch, p.w),
                         [](void* d, const void* s, size_t n) { CopySwapBlock(Endian::kNone, d, s, n); }));
      ExpectPattern(out.data(), p.w, bytes, 100 + p.level, 0, 0, p.w, p.h);
    }
  }
}

}  // namespace
