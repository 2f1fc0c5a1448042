// Decoding of a texture fetch constant.
#include "kiln/graphics/texture_info.h"

#include <algorithm>
#include <bit>

#include "kiln/graphics/texture_util.h"
#include "texture_refusal.h"

namespace kiln::graphics {

namespace {

uint32_t TextureFetchBits(uint32_t word, uint32_t first, uint32_t count) { return (word >> first) & ((1u << count) - 1); }

}  // namespace

bool TextureInfo::Prepare(const uint32_t fetch[6], TextureInfo* out) {
  TextureInfo info;
  const uint32_t format_number = TextureFetchBits(fetch[1], 0, 6);
  info.format = xenos::TextureFormat(format_number);
  info.format_info = FormatInfo::Get(format_number);
  if (!info.format_info) {
    LogTextureRefusal(TextureRefusal::kUnknownFormat, format_number, "unknown texture format");
    return false;
  }
  info.endianness = xenos::Endian(TextureFetchBits(fetch[1], 6, 2));
  info.dimension = xenos::DataDimension(TextureFetchBits(fetch[5], 9, 2));
  info.pitch = TextureFetchBits(fetch[0], 22, 9);
  info.is_tiled = TextureFetchBits(fetch[0], 31, 1) != 0;
  info.is_stacked = TextureFetchBits(fetch[1], 10, 1) != 0;
  info.has_packed_mips = TextureFetchBits(fetch[5], 11, 1) != 0;
  info.base_address = fetch[1] & 0xFFFFF000u;
  info.mip_address = fetch[5] & 0xFFFFF000u;

  switch (info.dimension) {
    case xenos::DataDimension::k1D:
      info.width = TextureFetchBits(fetch[2], 0, 24);
      break;
    case xenos::DataDimension::k2DOrStacked:
      info.width = TextureFetchBits(fetch[2], 0, 13);
      info.height = TextureFetchBits(fetch[2], 13, 13);
      info.depth = info.is_stacked ? TextureFetchBits(fetch[2], 26, 6) : 0;
      break;
    case xenos::DataDimension::k3D:
      info.width = TextureFetchBits(fetch[2], 0, 11);
      info.height = TextureFetchBits(fetch[2], 11, 11);
      info.depth = TextureFetchBits(fetch[2], 22, 10);
      break;
    case xenos::DataDimension::kCube:
      info.width = TextureFetchBits(fetch[2], 0, 13);
      info.height = TextureFetchBits(fetch[2], 13, 13);
      info.depth = 5;
      break;
  }

  // The mip range as stored; only the end is cut to the last level the size
  // has (a last level below the first stays so, and describes no level).
  const uint32_t largest = std::max({info.width, info.height,
                                     info.dimension == xenos::DataDimension::k3D ? info.depth : 0u}) + 1;
  const uint32_t chain_end = uint32_t(std::bit_width(std::bit_ceil(largest))) - 1;
  info.mip_min_level = TextureFetchBits(fetch[4], 2, 4);
  info.mip_max_level = std::min(TextureFetchBits(fetch[4], 6, 4), chain_end);

  const texture_util::GuestTextureLayout layout = texture_util::GetGuestTextureLayout(
      info.dimension, info.pitch, info.width + 1, info.height + 1, info.depth + 1, info.is_tiled, info.format,
      info.has_packed_mips, info.base_address != 0, info.mip_max_level);
  if (!layout.valid) return false;  // GetGuestTextureLayout logged why
  info.base_size = layout.base.byte_extent;
  if (uint64_t(info.base_address) + info.base_size > 0x100000000ull ||
      uint64_t(info.mip_address) + layout.mips_total_extent_bytes > 0x100000000ull) {
    LogTextureRefusal(TextureRefusal::kEndAbove4GB, format_number, "texture data would end beyond 4 GB");
    return false;
  }
  *out = info;
  return true;
}

TextureInfo::MipSize TextureInfo::GetMipSize(uint32_t level) const {
  if (level > 31) return {1, 1};
  const uint32_t w = std::max(1u, (width + 1) >> level);
  const uint32_t h = dimension == xenos::DataDimension::k1D ? 1 : std::max(1u, (height + 1) >> level);
  return {w, h};
}

}  // namespace kiln::graphics
