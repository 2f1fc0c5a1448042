// Console texture descriptions: the GPU's texture format numbers, the block
// description of each format, and the decoder of a six-word texture fetch
// constant into the members the program's texture cache and uploader use.
//
// Fetch-constant fields decoded (words in host byte order, word 0 first):
//   word 0: bits 0-1 fetch type (not checked), 2-9 component signs, 10-18 clamp
//           modes, 22-30 pitch in units of 32 texels, bit 31 tiled;
//   word 1: bits 0-5 format, 6-7 byte order, bit 10 stacked, bits 12-31 base
//           address (4 KiB units; bit 11 is a sampler bit, not address);
//   word 2: 1D: bits 0-23 width - 1;
//           2D, stacked and cube: bits 0-12 width - 1, 13-25 height - 1,
//           26-31 slice count - 1 (read only when the stacked flag is set);
//           3D: bits 0-10 width - 1, 11-21 height - 1, 22-31 depth - 1;
//   word 4: bits 2-5 first mip level, 6-9 last mip level;
//   word 5: bits 9-10 dimension, bit 11 packed mips, bits 12-31 mip address
//           (4 KiB units).
// Which of these rules rest on the program's own use and which on general
// knowledge of the console is recorded in docs/formats/console_textures.md.
#pragma once

#include <cstdint>

namespace kiln::graphics {

namespace xenos {

// Texture formats by the number the GPU stores in fetch word 1, bits 0-5.
enum class TextureFormat : uint32_t {
  k_1_REVERSE = 0,
  k_1 = 1,
  k_8 = 2,
  k_1_5_5_5 = 3,
  k_5_6_5 = 4,
  k_6_5_5 = 5,
  k_8_8_8_8 = 6,
  k_2_10_10_10 = 7,
  k_8_A = 8,
  k_8_B = 9,
  k_8_8 = 10,
  k_Cr_Y1_Cb_Y0 = 11,
  k_Y1_Cr_Y0_Cb = 12,
  k_16_16_EDRAM = 13,
  k_8_8_8_8_A = 14,
  k_4_4_4_4 = 15,
  k_10_11_11 = 16,
  k_11_11_10 = 17,
  k_DXT1 = 18,
  k_DXT2_3 = 19,
  k_DXT4_5 = 20,
  k_16_16_16_16_EDRAM = 21,
  k_24_8 = 22,
  k_24_8_FLOAT = 23,
  k_16 = 24,
  k_16_16 = 25,
  k_16_16_16_16 = 26,
  k_16_EXPAND = 27,
  k_16_16_EXPAND = 28,
  k_16_16_16_16_EXPAND = 29,
  k_16_FLOAT = 30,
  k_16_16_FLOAT = 31,
  k_16_16_16_16_FLOAT = 32,
  k_32 = 33,
  k_32_32 = 34,
  k_32_32_32_32 = 35,
  k_32_FLOAT = 36,
  k_32_32_FLOAT = 37,
  k_32_32_32_32_FLOAT = 38,
  k_32_AS_8 = 39,
  k_32_AS_8_8 = 40,
  k_16_MPEG = 41,
  k_16_16_MPEG = 42,
  k_8_INTERLACED = 43,
  k_32_AS_8_INTERLACED = 44,
  k_32_AS_8_8_INTERLACED = 45,
  k_16_INTERLACED = 46,
  k_16_MPEG_INTERLACED = 47,
  k_16_16_MPEG_INTERLACED = 48,
  k_DXN = 49,
  k_8_8_8_8_AS_16_16_16_16 = 50,
  k_DXT1_AS_16_16_16_16 = 51,
  k_DXT2_3_AS_16_16_16_16 = 52,
  k_DXT4_5_AS_16_16_16_16 = 53,
  k_2_10_10_10_AS_16_16_16_16 = 54,
  k_10_11_11_AS_16_16_16_16 = 55,
  k_11_11_10_AS_16_16_16_16 = 56,
  k_32_32_32_FLOAT = 57,
  k_DXT3A = 58,
  k_DXT5A = 59,
  k_CTX1 = 60,
  k_DXT3A_AS_1_1_1_1 = 61,
  k_8_8_8_8_GAMMA_EDRAM = 62,
  k_2_10_10_10_FLOAT_EDRAM = 63,
};

// Byte orders of fetch word 1, bits 6-7.
enum class Endian : uint32_t {
  kNone = 0,     // bytes as stored
  k8in16 = 1,    // bytes swapped inside each 16-bit word
  k8in32 = 2,    // bytes reversed inside each 32-bit word
  k16in32 = 3,   // 16-bit halves of each 32-bit word exchanged
};

// Data dimensions of fetch word 5, bits 9-10.
enum class DataDimension : uint32_t {
  k1D = 0,
  k2DOrStacked = 1,
  k3D = 2,
  kCube = 3,
};

}  // namespace xenos

// How one format stores its texels: blocks of block_width x block_height
// texels, bits_per_pixel bits per texel (a 4x4 block-compressed format with 4
// bits per texel stores 8 bytes per block).
struct FormatInfo {
  xenos::TextureFormat format;
  const char* name;
  uint32_t block_width;
  uint32_t block_height;
  uint32_t bits_per_pixel;

  // The description of format (any number; only bits 0-5 name a format), or
  // null for a format whose storage has no rule here (the 1-bit formats and
  // the 32-bit words read as 8-bit texels).
  static const FormatInfo* Get(uint32_t format);
  static const FormatInfo* Get(xenos::TextureFormat format) { return Get(uint32_t(format)); }

  uint32_t bytes_per_block() const { return block_width * block_height * bits_per_pixel / 8; }
  // log2 of bytes_per_block, or -1 when that is not a power of two (the
  // 12-byte 32:32:32 float format), which rules out tiled storage.
  int log2_bytes_per_block() const;
  bool is_compressed() const { return block_width > 1 || block_height > 1; }
};

// A texture as one fetch constant describes it. Sizes are stored minus one,
// as the fetch constant holds them.
struct TextureInfo {
  xenos::TextureFormat format = xenos::TextureFormat::k_8;
  const FormatInfo* format_info = nullptr;
  xenos::Endian endianness = xenos::Endian::kNone;
  xenos::DataDimension dimension = xenos::DataDimension::k2DOrStacked;
  uint32_t width = 0;   // texels - 1
  uint32_t height = 0;  // texels - 1 (0 for 1D)
  uint32_t depth = 0;   // 3D: depth - 1; stacked: slices - 1; cube: 5; else 0
  uint32_t pitch = 0;   // fetch word 0 bits 22-30: row pitch of level 0 in units of 32 texels
  uint32_t mip_min_level = 0;
  uint32_t mip_max_level = 0;
  bool is_stacked = false;
  bool is_tiled = false;
  bool has_packed_mips = false;
  uint32_t base_address = 0;  // guest physical address of level 0, 0 when none
  uint32_t base_size = 0;     // bytes of level 0 (all slices) in guest memory
  uint32_t mip_address = 0;   // guest physical address of the mip chain, 0 when none

  // Decodes the six fetch words (host byte order). False, with a log line
  // naming the reason, when the constant describes nothing this runtime can
  // lay out: an unknown format, a tiled texture with a zero pitch, a pitch
  // narrower than the width, tiled storage of a block size that is not a
  // power of two, or a texture whose level 0 would end beyond 4 GB.
  static bool Prepare(const uint32_t fetch[6], TextureInfo* out);

  struct MipSize {
    uint32_t width;
    uint32_t height;
  };
  // Texels of mip level `level`: level 0's size halved per level, at least 1
  // (the visible size; the storage of a level is rounded up to a power of two).
  MipSize GetMipSize(uint32_t level) const;
};

}  // namespace kiln::graphics
