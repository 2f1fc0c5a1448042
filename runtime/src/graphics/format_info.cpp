// Block descriptions of the console texture formats.
#include "kiln/graphics/texture_info.h"

#include <array>
#include <bit>

namespace kiln::graphics {

namespace {

using xenos::TextureFormat;

// bits_per_pixel 0 marks a format without a storage rule here.
constexpr FormatInfo kFormatInfoTable[64] = {
    {TextureFormat::k_1_REVERSE, "1_REVERSE", 1, 1, 0},
    {TextureFormat::k_1, "1", 1, 1, 0},
    {TextureFormat::k_8, "8", 1, 1, 8},
    {TextureFormat::k_1_5_5_5, "1_5_5_5", 1, 1, 16},
    {TextureFormat::k_5_6_5, "5_6_5", 1, 1, 16},
    {TextureFormat::k_6_5_5, "6_5_5", 1, 1, 16},
    {TextureFormat::k_8_8_8_8, "8_8_8_8", 1, 1, 32},
    {TextureFormat::k_2_10_10_10, "2_10_10_10", 1, 1, 32},
    {TextureFormat::k_8_A, "8_A", 1, 1, 8},
    {TextureFormat::k_8_B, "8_B", 1, 1, 8},
    {TextureFormat::k_8_8, "8_8", 1, 1, 16},
    {TextureFormat::k_Cr_Y1_Cb_Y0, "Cr_Y1_Cb_Y0", 2, 1, 16},
    {TextureFormat::k_Y1_Cr_Y0_Cb, "Y1_Cr_Y0_Cb", 2, 1, 16},
    {TextureFormat::k_16_16_EDRAM, "16_16_EDRAM", 1, 1, 32},
    {TextureFormat::k_8_8_8_8_A, "8_8_8_8_A", 1, 1, 32},
    {TextureFormat::k_4_4_4_4, "4_4_4_4", 1, 1, 16},
    {TextureFormat::k_10_11_11, "10_11_11", 1, 1, 32},
    {TextureFormat::k_11_11_10, "11_11_10", 1, 1, 32},
    {TextureFormat::k_DXT1, "DXT1", 4, 4, 4},
    {TextureFormat::k_DXT2_3, "DXT2_3", 4, 4, 8},
    {TextureFormat::k_DXT4_5, "DXT4_5", 4, 4, 8},
    {TextureFormat::k_16_16_16_16_EDRAM, "16_16_16_16_EDRAM", 1, 1, 64},
    {TextureFormat::k_24_8, "24_8", 1, 1, 32},
    {TextureFormat::k_24_8_FLOAT, "24_8_FLOAT", 1, 1, 32},
    {TextureFormat::k_16, "16", 1, 1, 16},
    {TextureFormat::k_16_16, "16_16", 1, 1, 32},
    {TextureFormat::k_16_16_16_16, "16_16_16_16", 1, 1, 64},
    {TextureFormat::k_16_EXPAND, "16_EXPAND", 1, 1, 16},
    {TextureFormat::k_16_16_EXPAND, "16_16_EXPAND", 1, 1, 32},
    {TextureFormat::k_16_16_16_16_EXPAND, "16_16_16_16_EXPAND", 1, 1, 64},
    {TextureFormat::k_16_FLOAT, "16_FLOAT", 1, 1, 16},
    {TextureFormat::k_16_16_FLOAT, "16_16_FLOAT", 1, 1, 32},
    {TextureFormat::k_16_16_16_16_FLOAT, "16_16_16_16_FLOAT", 1, 1, 64},
    {TextureFormat::k_32, "32", 1, 1, 32},
    {TextureFormat::k_32_32, "32_32", 1, 1, 64},
    {TextureFormat::k_32_32_32_32, "32_32_32_32", 1, 1, 128},
    {TextureFormat::k_32_FLOAT, "32_FLOAT", 1, 1, 32},
    {TextureFormat::k_32_32_FLOAT, "32_32_FLOAT", 1, 1, 64},
    {TextureFormat::k_32_32_32_32_FLOAT, "32_32_32_32_FLOAT", 1, 1, 128},
    {TextureFormat::k_32_AS_8, "32_AS_8", 1, 1, 0},
    {TextureFormat::k_32_AS_8_8, "32_AS_8_8", 1, 1, 0},
    {TextureFormat::k_16_MPEG, "16_MPEG", 1, 1, 16},
    {TextureFormat::k_16_16_MPEG, "16_16_MPEG", 1, 1, 32},
    {TextureFormat::k_8_INTERLACED, "8_INTERLACED", 1, 1, 8},
    {TextureFormat::k_32_AS_8_INTERLACED, "32_AS_8_INTERLACED", 1, 1, 0},
    {TextureFormat::k_32_AS_8_8_INTERLACED, "32_AS_8_8_INTERLACED", 1, 1, 0},
    {TextureFormat::k_16_INTERLACED, "16_INTERLACED", 1, 1, 16},
    {TextureFormat::k_16_MPEG_INTERLACED, "16_MPEG_INTERLACED", 1, 1, 16},
    {TextureFormat::k_16_16_MPEG_INTERLACED, "16_16_MPEG_INTERLACED", 1, 1, 32},
    {TextureFormat::k_DXN, "DXN", 4, 4, 8},
    {TextureFormat::k_8_8_8_8_AS_16_16_16_16, "8_8_8_8_AS_16_16_16_16", 1, 1, 32},
    {TextureFormat::k_DXT1_AS_16_16_16_16, "DXT1_AS_16_16_16_16", 4, 4, 4},
    {TextureFormat::k_DXT2_3_AS_16_16_16_16, "DXT2_3_AS_16_16_16_16", 4, 4, 8},
    {TextureFormat::k_DXT4_5_AS_16_16_16_16, "DXT4_5_AS_16_16_16_16", 4, 4, 8},
    {TextureFormat::k_2_10_10_10_AS_16_16_16_16, "2_10_10_10_AS_16_16_16_16", 1, 1, 32},
    {TextureFormat::k_10_11_11_AS_16_16_16_16, "10_11_11_AS_16_16_16_16", 1, 1, 32},
    {TextureFormat::k_11_11_10_AS_16_16_16_16, "11_11_10_AS_16_16_16_16", 1, 1, 32},
    {TextureFormat::k_32_32_32_FLOAT, "32_32_32_FLOAT", 1, 1, 96},
    {TextureFormat::k_DXT3A, "DXT3A", 4, 4, 4},
    {TextureFormat::k_DXT5A, "DXT5A", 4, 4, 4},
    {TextureFormat::k_CTX1, "CTX1", 4, 4, 4},
    {TextureFormat::k_DXT3A_AS_1_1_1_1, "DXT3A_AS_1_1_1_1", 4, 4, 4},
    {TextureFormat::k_8_8_8_8_GAMMA_EDRAM, "8_8_8_8_GAMMA_EDRAM", 1, 1, 32},
    {TextureFormat::k_2_10_10_10_FLOAT_EDRAM, "2_10_10_10_FLOAT_EDRAM", 1, 1, 32},
};

constexpr bool FormatTableInOrder() {
  for (uint32_t i = 0; i < 64; ++i) {
    if (uint32_t(kFormatInfoTable[i].format) != i) return false;
  }
  return true;
}
static_assert(FormatTableInOrder(), "the format table is indexed by format number");

}  // namespace

const FormatInfo* FormatInfo::Get(uint32_t format) {
  if (format >= 64) return nullptr;
  const FormatInfo& info = kFormatInfoTable[format];
  return info.bits_per_pixel ? &info : nullptr;
}

int FormatInfo::log2_bytes_per_block() const {
  uint32_t bytes = bytes_per_block();
  if (bytes == 0 || !std::has_single_bit(bytes)) return -1;
  return std::countr_zero(bytes);
}

}  // namespace kiln::graphics
