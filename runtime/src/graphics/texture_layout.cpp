// Guest texture layout and the packed mip tail.
#include <algorithm>
#include <bit>

#include "kiln/graphics/texture_util.h"
#include "texture_refusal.h"

namespace kiln::graphics::texture_util {

namespace {

constexpr uint32_t kLayoutTileBlocks = 32;        // tile side in blocks; tiled rows and row counts align to it
constexpr uint32_t kLayoutTileDepth = 4;          // tiled 3D depth alignment
constexpr uint64_t kLayoutLinearRowAlign = 256;   // linear row bytes of mip levels
constexpr uint64_t kLayoutSliceAlign = 4096;      // every slice and level
constexpr uint32_t kLayoutPackedLog2Side = 4;     // levels whose shorter side is 16 or less share the tail
constexpr uint32_t kLayoutTailMinSide = 32;       // the tail is at least one 32 x 32 texel tile
constexpr uint64_t kLayoutLimit = 0xFFFFFFFFull;

uint64_t LayoutAlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint32_t LayoutPow2(uint32_t value) { return value <= 1 ? 1 : uint32_t(std::bit_ceil(uint64_t(value))); }

uint32_t LayoutLog2Floor(uint32_t value) { return value ? 31 - uint32_t(std::countl_zero(value)) : 0; }

struct LayoutShape {
  const FormatInfo* info;
  bool tiled;
  bool is_1d;
  bool is_3d;
};

// Lays out one level of width x height x depth stored texels and array_size
// slices. row_texels, when not zero, is the row length to use instead of the
// width (level 0's pitch). False when a figure passes 4 GB.
bool LayoutLevel(const LayoutShape& shape, uint64_t width, uint64_t height, uint64_t depth, uint64_t array_size,
                 uint64_t row_texels, GuestLevelLayout* out) {
  const FormatInfo& fi = *shape.info;
  const uint64_t bytes_per_block = fi.bytes_per_block();
  uint64_t x_blocks = ((row_texels ? row_texels : width) + fi.block_width - 1) / fi.block_width;
  uint64_t y_blocks = (height + fi.block_height - 1) / fi.block_height;
  uint64_t z = shape.is_3d ? depth : 1;
  uint64_t row_bytes;
  if (shape.tiled) {
    x_blocks = LayoutAlignUp(x_blocks, kLayoutTileBlocks);
    y_blocks = LayoutAlignUp(y_blocks, kLayoutTileBlocks);
    if (shape.is_3d) z = LayoutAlignUp(z, kLayoutTileDepth);
    row_bytes = x_blocks * bytes_per_block;
  } else {
    // A linear 1D texture is one row; other linear levels keep whole tiles of rows.
    if (!shape.is_1d) y_blocks = LayoutAlignUp(y_blocks, kLayoutTileBlocks);
    row_bytes = x_blocks * bytes_per_block;
    // Level 0 of a linear texture keeps the fetch constant's pitch as it is.
    if (!row_texels) row_bytes = LayoutAlignUp(row_bytes, kLayoutLinearRowAlign);
    x_blocks = row_bytes / bytes_per_block;
  }
  // A tiled 3D level is a stack of tiled 2D slices, each in whole 4 KiB units.
  const uint64_t slice_bytes = shape.tiled && shape.is_3d
                                   ? LayoutAlignUp(row_bytes * y_blocks, kLayoutSliceAlign) * z
                                   : LayoutAlignUp(row_bytes * y_blocks * z, kLayoutSliceAlign);
  const uint64_t slices = shape.is_3d ? 1 : array_size;
  const uint64_t extent = slice_bytes * slices;
  if (row_bytes > kLayoutLimit || extent > kLayoutLimit || x_blocks > kLayoutLimit) return false;
  out->row_pitch_bytes = uint32_t(row_bytes);
  out->z_slice_stride_block_rows = uint32_t(y_blocks);
  out->array_slice_stride_bytes = uint32_t(slice_bytes);
  out->x_extent_blocks = uint32_t(x_blocks);
  out->y_extent_blocks = uint32_t(y_blocks);
  out->z_extent = uint32_t(z);
  out->array_size = uint32_t(slices);
  out->byte_extent = uint32_t(extent);
  return true;
}

GuestTextureLayout RefuseLayout(TextureRefusal kind, xenos::TextureFormat format, std::string_view what) {
  LogTextureRefusal(kind, uint32_t(format), what);
  return GuestTextureLayout{};
}

}  // namespace

uint32_t GetPackedMipLevel(uint32_t width, uint32_t height) {
  const uint32_t shorter = LayoutLog2Floor(std::min(LayoutPow2(width), LayoutPow2(height)));
  return shorter > kLayoutPackedLog2Side ? shorter - kLayoutPackedLog2Side : 0;
}

bool GetPackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, xenos::TextureFormat format,
                        uint32_t level, PackedMipOffset* out) {
  *out = PackedMipOffset{};
  const FormatInfo* fi = FormatInfo::Get(format);
  if (!fi) return false;
  const uint32_t pw = LayoutPow2(width);
  const uint32_t ph = LayoutPow2(height);
  const uint32_t last_level = LayoutLog2Floor(std::max({pw, ph, LayoutPow2(depth)}));
  const uint32_t packed = GetPackedMipLevel(width, height);
  if (level < packed || level > last_level) return false;
  const uint32_t index = level - packed;
  // The three largest levels of the tail line up along the shorter side, 16,
  // 8 and 4 texels in; the smaller ones along the longer side at 1/2, 1/4 ...
  // of the first packed level's longer side.
  const uint32_t side = 1u << kLayoutPackedLog2Side;
  uint32_t x = 0;
  uint32_t y = 0;
  if (pw > ph) {
    if (index < 3) {
      y = side >> index;
    } else {
      x = std::max(1u, pw >> packed) >> (index - 2);
    }
  } else {
    if (index < 3) {
      x = side >> index;
    } else {
      y = std::max(1u, ph >> packed) >> (index - 2);
    }
  }
  out->x_blocks = x / fi->block_width;
  out->y_blocks = y / fi->block_height;
  out->z_blocks = 0;
  return true;
}

GuestTextureLayout GetGuestTextureLayout(xenos::DataDimension dimension, uint32_t pitch, uint32_t width,
                                         uint32_t height, uint32_t depth_or_array_size, bool is_tiled,
                                         xenos::TextureFormat format, bool has_packed_mips, bool has_base,
                                         uint32_t max_level) {
  const FormatInfo* fi = FormatInfo::Get(format);
  if (!fi) return RefuseLayout(TextureRefusal::kUnknownFormat, format, "unknown texture format");
  const bool is_1d = dimension == xenos::DataDimension::k1D;
  const bool is_3d = dimension == xenos::DataDimension::k3D;
  if (is_1d) {
    height = 1;
    depth_or_array_size = 1;
  }
  if (!width || !height || !depth_or_array_size) {
    return RefuseLayout(TextureRefusal::kZeroSize, format, "a texture size is zero");
  }
  if (is_tiled && fi->log2_bytes_per_block() < 0) {
    return RefuseLayout(TextureRefusal::kTiledBlockSize, format,
                        "tiled storage of a block that is not a power-of-two number of bytes");
  }
  const uint64_t pitch_texels = uint64_t(pitch) * 32;
  if (!is_1d) {
    if (is_tiled && pitch == 0) return RefuseLayout(TextureRefusal::kZeroTiledPitch, format, "tiled texture with a zero pitch");
    if (pitch_texels < width) return RefuseLayout(TextureRefusal::kPitchBelowWidth, format, "pitch narrower than the width");
  }

  const LayoutShape shape{fi, is_tiled, is_1d, is_3d};
  const uint32_t depth = is_3d ? depth_or_array_size : 1;
  const uint32_t array_size = is_3d ? 1 : depth_or_array_size;
  GuestTextureLayout layout;
  const char* overflow = "texture extent above 4 GB";

  const uint32_t pw = LayoutPow2(width);
  const uint32_t ph = LayoutPow2(height);
  const uint32_t pd = LayoutPow2(depth);
  const uint32_t chain_end = LayoutLog2Floor(std::max({pw, ph, pd}));
  layout.max_level = std::min({max_level, chain_end, kMaxMipLevels - 1});
  // A 1D texture has no packed tail.
  layout.packed_level = has_packed_mips && !is_1d ? GetPackedMipLevel(width, height) : kNoPackedLevel;

  GuestLevelLayout tail;
  if (layout.packed_level != kNoPackedLevel) {
    // The tail is the first packed level's storage, at least a 32 x 32 tile.
    const uint32_t p = layout.packed_level;
    const uint32_t tail_width = std::max(kLayoutTailMinSide, std::max(1u, pw >> p));
    const uint32_t tail_height = std::max(kLayoutTailMinSide, std::max(1u, ph >> p));
    const uint32_t tail_depth = is_3d ? std::max(1u, pd >> p) : 1;
    if (!LayoutLevel(shape, tail_width, tail_height, tail_depth, array_size, 0, &tail)) {
      return RefuseLayout(TextureRefusal::kExtentAbove4GB, format, overflow);
    }
  }

  if (layout.packed_level == 0) {
    layout.base = tail;
  } else if (!LayoutLevel(shape, width, height, depth, array_size, is_1d ? 0 : pitch_texels, &layout.base)) {
    return RefuseLayout(TextureRefusal::kExtentAbove4GB, format, overflow);
  }

  // The chain from the mip address: level 1 on (level 0 too without a base),
  // up to the tail, which holds every level from the packed one on.
  uint64_t offset = 0;
  const uint32_t first_chain_level = has_base ? 1 : 0;
  for (uint32_t v = std::min(first_chain_level, layout.packed_level); v <= layout.max_level; ++v) {
    if (v >= layout.packed_level) {
      layout.mips[v] = tail;
      layout.mip_offsets_bytes[v] = uint32_t(offset);
      if (v == layout.packed_level) offset += tail.byte_extent;
      for (uint32_t rest = v + 1; rest <= layout.max_level; ++rest) {
        layout.mips[rest] = tail;
        layout.mip_offsets_bytes[rest] = layout.mip_offsets_bytes[v];
      }
      break;
    }
    if (v == 0) {
      layout.mips[0] = layout.base;
    } else if (!LayoutLevel(shape, std::max(1u, pw >> v), is_1d ? 1 : std::max(1u, ph >> v),
                            std::max(1u, pd >> v), array_size, 0, &layout.mips[v])) {
      return RefuseLayout(TextureRefusal::kExtentAbove4GB, format, overflow);
    }
    layout.mip_offsets_bytes[v] = uint32_t(offset);
    offset += layout.mips[v].byte_extent;
    if (offset > kLayoutLimit) return RefuseLayout(TextureRefusal::kExtentAbove4GB, format, overflow);
  }
  if (offset > kLayoutLimit) return RefuseLayout(TextureRefusal::kExtentAbove4GB, format, overflow);
  layout.mips_total_extent_bytes = uint32_t(offset);
  layout.valid = true;
  return layout;
}

}  // namespace kiln::graphics::texture_util
