// Fetch-constant decoding, mip sizes and the format table.
#include <gtest/gtest.h>

#include <vector>

#include "kiln/graphics/texture_info.h"
#include "kiln/logging.h"
#include "log_capture.h"

namespace {

using kiln::graphics::FormatInfo;
using kiln::graphics::TextureInfo;
using kiln::graphics::xenos::DataDimension;
using kiln::graphics::xenos::Endian;
using kiln::graphics::xenos::TextureFormat;

// The fields of a fetch constant, packed as the GPU holds them.
struct Fetch {
  uint32_t format = 6, endian = 0, dimension = 1;
  uint32_t width = 1, height = 1, depth = 1;  // texels, slices or layers (not minus one)
  uint32_t pitch = 0;                          // 32-texel units
  bool tiled = false, stacked = false, packed = false;
  uint32_t base = 0, mip = 0, min_level = 0, max_level = 0;

  std::array<uint32_t, 6> Words() const {
    std::array<uint32_t, 6> w{};
    w[0] = 2u | 0x3FFFCu /* signs and clamp modes */ | (pitch << 22) | (uint32_t(tiled) << 31);
    w[1] = format | (endian << 6) | (uint32_t(stacked) << 10) | (1u << 11) | base;
    if (dimension == 0) {
      w[2] = width - 1;
    } else if (dimension == 2) {
      w[2] = (width - 1) | ((height - 1) << 11) | ((depth - 1) << 22);
    } else {
      w[2] = (width - 1) | ((height - 1) << 13) | ((depth - 1) << 26);
    }
    w[3] = 0x688u << 1;
    w[4] = (min_level << 2) | (max_level << 6);
    w[5] = 1u | (dimension << 9) | (uint32_t(packed) << 11) | mip;
    return w;
  }
};

struct Expected {
  uint32_t width, height, depth;  // minus one, as stored
  uint32_t min_level, max_level;
  uint32_t base_size;
};

struct PrepareCase {
  const char* name;
  Fetch fetch;
  Expected expected;
};

TEST(TextureInfoPrepare, DecodesTheMembersTheTextureCacheUses) {
  const PrepareCase cases[] = {
      // 256 x 128 8:8:8:8 tiled: 1024-byte rows, 128 rows.
      {"2D tiled", {.format = 6, .endian = 2, .width = 256, .height = 128, .pitch = 8, .tiled = true, .packed = true,
                    .base = 0x0A000000, .mip = 0x0A100000, .max_level = 8},
       {255, 127, 0, 0, 8, 131072}},
      // 100 x 60 8-bit linear at a 128-texel pitch: 128-byte rows, 64 rows.
      {"2D linear", {.format = 2, .width = 100, .height = 60, .pitch = 4, .base = 0x0B000000},
       {99, 59, 0, 0, 0, 8192}},
      // DXT1 cube 64 x 64: 16 blocks per row in a 32-block tile row (256
      // bytes), 16 block rows in 32, 8 KiB per face, six faces.
      {"cube", {.format = 18, .dimension = 3, .width = 64, .height = 64, .pitch = 2, .tiled = true,
                .base = 0x0C000000, .mip = 0x0C010000, .min_level = 1, .max_level = 6},
       {63, 63, 5, 1, 6, 49152}},
      // 3D 32 x 16 x 6 8:8:8:8 tiled: 128-byte rows, 32 rows, depth 8.
      {"3D", {.format = 6, .dimension = 2, .width = 32, .height = 16, .depth = 6, .pitch = 1, .tiled = true,
              .base = 0x0D000000},
       {31, 15, 5, 0, 0, 32768}},
      // Three 64 x 32 16-bit slices, linear: 128-byte rows, 32 rows, 4 KiB each.
      {"stacked", {.format = 24, .width = 64, .height = 32, .depth = 3, .pitch = 2, .stacked = true,
                   .base = 0x0E000000},
       {63, 31, 2, 0, 0, 12288}},
      // The slice field counts only for a stacked texture.
      {"2D with a slice field", {.format = 6, .width = 64, .height = 32, .depth = 3, .pitch = 2, .base = 0x0E000000},
       {63, 31, 0, 0, 0, 8192}},
      // 16 x 16 with packed mips: level 0 is in the tail, one 32 x 32 tile.
      {"packed, no mip address", {.format = 6, .width = 16, .height = 16, .pitch = 1, .tiled = true, .packed = true,
                                  .base = 0x0A000000, .max_level = 4},
       {15, 15, 0, 0, 4, 4096}},
      // The last level is cut to the end of the chain (16 -> level 4).
      {"mip range past the chain", {.format = 6, .width = 16, .height = 8, .pitch = 1, .base = 0x0A000000,
                                    .mip = 0x0A001000, .max_level = 15},
       {15, 7, 0, 0, 4, 4096}},
      // 1D 1000 texels 8:8:8:8, linear: one row of 4000 bytes in 4096.
      {"1D", {.format = 6, .dimension = 0, .width = 1000, .base = 0x0A000000}, {999, 0, 0, 0, 0, 4096}},
      // A texture without memory still describes its size.
      {"no base address", {.format = 6, .width = 64, .height = 64, .pitch = 2, .tiled = true, .mip = 0x0A000000,
                           .max_level = 2},
       {63, 63, 0, 0, 2, 16384}},
  };
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto words = c.fetch.Words();
    TextureInfo info;
    ASSERT_TRUE(TextureInfo::Prepare(words.data(), &info));
    EXPECT_EQ(uint32_t(info.format), c.fetch.format);
    ASSERT_NE(info.format_info, nullptr);
    EXPECT_EQ(uint32_t(info.endianness), c.fetch.endian);
    EXPECT_EQ(uint32_t(info.dimension), c.fetch.dimension);
    EXPECT_EQ(info.width, c.expected.width);
    EXPECT_EQ(info.height, c.expected.height);
    EXPECT_EQ(info.depth, c.expected.depth);
    EXPECT_EQ(info.pitch, c.fetch.pitch);
    EXPECT_EQ(info.mip_min_level, c.expected.min_level);
    EXPECT_EQ(info.mip_max_level, c.expected.max_level);
    EXPECT_EQ(info.is_stacked, c.fetch.stacked);
    EXPECT_EQ(info.is_tiled, c.fetch.tiled);
    EXPECT_EQ(info.has_packed_mips, c.fetch.packed);
    EXPECT_EQ(info.base_address, c.fetch.base);
    EXPECT_EQ(info.mip_address, c.fetch.mip);
    EXPECT_EQ(info.base_size, c.expected.base_size);
  }
}

TEST(TextureInfoPrepare, KeepsTheAddressBitsAboveTheSamplerBit) {
  Fetch f{.format = 6, .width = 64, .height = 64, .pitch = 2, .base = 0x1FFFF000, .mip = 0x00001000, .max_level = 1};
  auto words = f.Words();
  words[1] |= 0x800;       // sampler bit below the address
  words[5] |= 0x1F8;       // border colour, clamp and bias bits below the dimension
  TextureInfo info;
  ASSERT_TRUE(TextureInfo::Prepare(words.data(), &info));
  EXPECT_EQ(info.base_address, 0x1FFFF000u);
  EXPECT_EQ(info.mip_address, 0x00001000u);
  EXPECT_EQ(info.dimension, DataDimension::k2DOrStacked);
}

struct RejectCase {
  const char* name;
  Fetch fetch;
  const char* log;
};

TEST(TextureInfoPrepare, RejectsWhatItCannotLayOut) {
  const RejectCase cases[] = {
      {"tiled, zero pitch", {.format = 6, .width = 64, .height = 64, .pitch = 0, .tiled = true, .base = 0x0A000000},
       "tiled texture with a zero pitch"},
      {"format 0", {.format = 0, .width = 64, .height = 64, .pitch = 2, .base = 0x0A000000}, "unknown texture format"},
      {"format 39", {.format = 39, .width = 64, .height = 64, .pitch = 2, .base = 0x0A000000}, "unknown texture format"},
      {"97 texels in a 96-texel pitch", {.format = 6, .width = 97, .height = 4, .pitch = 3, .base = 0x0A000000},
       "pitch narrower than the width"},
      {"linear, zero pitch", {.format = 6, .width = 4, .height = 4, .pitch = 0, .base = 0x0A000000},
       "pitch narrower than the width"},
      {"tiled 12-byte blocks", {.format = 57, .width = 64, .height = 64, .pitch = 2, .tiled = true, .base = 0x0A000000},
       "tiled storage of a block that is not a power-of-two number of bytes"},
      // 64 x 64 x 4 bytes = 16 KiB from 0xFFFFD000 ends 4 KiB past 4 GB.
      {"ends past 4 GB", {.format = 6, .width = 64, .height = 64, .pitch = 2, .base = 0xFFFFD000},
       "texture data would end beyond 4 GB"},
      {"mip chain ends past 4 GB", {.format = 6, .width = 64, .height = 64, .pitch = 2, .base = 0x0A000000,
                                    .mip = 0xFFFFF000, .max_level = 2},
       "texture data would end beyond 4 GB"},
      // 64 slices of 8192 x 8192 x 16 bytes: 64 GiB.
      {"extent past 4 GB", {.format = 38, .width = 8192, .height = 8192, .depth = 64, .pitch = 256, .stacked = true,
                            .base = 0x0A000000},
       "texture extent above 4 GB"},
  };
  // After its first warning a kind of refusal is logged at debug level.
  kiln::SetLogCategoryLevel("core", 1);
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    tavel::test::LogCapture logs;
    auto words = c.fetch.Words();
    TextureInfo info;
    info.width = 12345;
    EXPECT_FALSE(TextureInfo::Prepare(words.data(), &info));
    EXPECT_EQ(info.width, 12345u) << "a rejected constant leaves the description alone";
    EXPECT_TRUE(logs.Contains(std::string("[texture] refused: ") + c.log)) << c.log;
  }
}

TEST(TextureInfoPrepare, PitchBoundAndEndOfMemoryBoundAreInclusive) {
  TextureInfo info;
  for (uint32_t width : {95u, 96u}) {
    auto words = Fetch{.format = 6, .width = width, .height = 4, .pitch = 3, .base = 0x0A000000}.Words();
    EXPECT_TRUE(TextureInfo::Prepare(words.data(), &info)) << width;
  }
  // 16 KiB ending exactly at 4 GB, then linear 12-byte blocks (no tiling rule needed).
  auto at_end = Fetch{.format = 6, .width = 64, .height = 64, .pitch = 2, .base = 0xFFFFC000}.Words();
  EXPECT_TRUE(TextureInfo::Prepare(at_end.data(), &info));
  EXPECT_EQ(info.base_size, 16384u);
  auto linear96 = Fetch{.format = 57, .width = 64, .height = 64, .pitch = 2, .base = 0x0A000000}.Words();
  ASSERT_TRUE(TextureInfo::Prepare(linear96.data(), &info));
  EXPECT_EQ(info.base_size, 64u * 12 * 64);
}

TEST(TextureInfoGetMipSize, HalvesDownTheWholeChain) {
  TextureInfo info;
  info.width = 255;
  info.height = 127;
  const std::vector<std::pair<uint32_t, uint32_t>> pow2 = {{256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8},
                                                           {8, 4},     {4, 2},    {2, 1},   {1, 1},   {1, 1}};
  for (uint32_t v = 0; v < pow2.size(); ++v) {
    auto size = info.GetMipSize(v);
    EXPECT_EQ(size.width, pow2[v].first) << v;
    EXPECT_EQ(size.height, pow2[v].second) << v;
  }
  info.width = 99;
  info.height = 59;
  const std::vector<std::pair<uint32_t, uint32_t>> odd = {{100, 60}, {50, 30}, {25, 15}, {12, 7},
                                                          {6, 3},    {3, 1},   {1, 1}};
  for (uint32_t v = 0; v < odd.size(); ++v) {
    auto size = info.GetMipSize(v);
    EXPECT_EQ(size.width, odd[v].first) << v;
    EXPECT_EQ(size.height, odd[v].second) << v;
  }
  EXPECT_EQ(info.GetMipSize(40).width, 1u);
  info.dimension = DataDimension::k1D;
  EXPECT_EQ(info.GetMipSize(0).height, 1u);
}

struct FormatRow {
  uint32_t format, block_width, block_height, bits, bytes_per_block;
};

// Every texture format the host maps, with the storage its name states
// (component widths, or 4 x 4 blocks of 8 bytes for DXT1, DXT3A, DXT5A and
// CTX1 and of 16 bytes for DXT2/3, DXT4/5 and DXN).
TEST(FormatInfoGet, DescribesEveryMappedFormat) {
  const FormatRow rows[] = {
      {2, 1, 1, 8, 1},    {3, 1, 1, 16, 2},   {4, 1, 1, 16, 2},   {6, 1, 1, 32, 4},   {7, 1, 1, 32, 4},
      {8, 1, 1, 8, 1},    {9, 1, 1, 8, 1},    {10, 1, 1, 16, 2},  {13, 1, 1, 32, 4},  {14, 1, 1, 32, 4},
      {15, 1, 1, 16, 2},  {18, 4, 4, 4, 8},   {19, 4, 4, 8, 16},  {20, 4, 4, 8, 16},  {21, 1, 1, 64, 8},
      {22, 1, 1, 32, 4},  {23, 1, 1, 32, 4},  {24, 1, 1, 16, 2},  {25, 1, 1, 32, 4},  {26, 1, 1, 64, 8},
      {30, 1, 1, 16, 2},  {31, 1, 1, 32, 4},  {32, 1, 1, 64, 8},  {36, 1, 1, 32, 4},  {37, 1, 1, 64, 8},
      {38, 1, 1, 128, 16}, {49, 4, 4, 8, 16}, {50, 1, 1, 32, 4},  {51, 4, 4, 4, 8},   {52, 4, 4, 8, 16},
      {53, 4, 4, 8, 16},  {54, 1, 1, 32, 4},  {58, 4, 4, 4, 8},   {59, 4, 4, 4, 8},   {60, 4, 4, 4, 8},
      {61, 4, 4, 4, 8},   {62, 1, 1, 32, 4},
  };
  for (const FormatRow& r : rows) {
    const FormatInfo* info = FormatInfo::Get(r.format);
    ASSERT_NE(info, nullptr) << r.format;
    EXPECT_EQ(uint32_t(info->format), r.format);
    EXPECT_EQ(info->block_width, r.block_width) << r.format;
    EXPECT_EQ(info->block_height, r.block_height) << r.format;
    EXPECT_EQ(info->bits_per_pixel, r.bits) << r.format;
    EXPECT_EQ(info->bytes_per_block(), r.bytes_per_block) << r.format;
    EXPECT_EQ(1u << info->log2_bytes_per_block(), r.bytes_per_block) << r.format;
  }
  EXPECT_EQ(FormatInfo::Get(TextureFormat::k_32_32_32_FLOAT)->log2_bytes_per_block(), -1);
  for (uint32_t unknown : {0u, 1u, 39u, 40u, 44u, 45u, 64u, 0xFFFFFFFFu}) {
    EXPECT_EQ(FormatInfo::Get(unknown), nullptr) << unknown;
  }
}

}  // namespace
