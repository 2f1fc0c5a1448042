// Guest texture layout: where every mip level of a console texture lies in
// guest memory, where the small levels sit inside the packed mip tail, and the
// GPU's tiled block addresses.
//
// Layout rules (docs/formats/console_textures.md records the source of each):
// - Level 0 has the fetch constant's pitch (32-texel units) as its row length
//   (1D textures: their width); level v >= 1 stores max(1, P2(size) >> v)
//   texels per side, P2 rounding up to a power of two.
// - Tiled levels: row length aligned up to 32 blocks, rows aligned up to 32,
//   3D depth aligned up to 4. Linear levels: row bytes aligned up to 256, rows
//   aligned up to 32. Every slice (array slice, cube face, whole 3D level) is
//   aligned up to 4096 bytes.
// - The mip chain starts at the mip address with level 1 (level 0 when the
//   texture has no base address); levels follow each other in order.
// - Packed mips (not for 1D): the first level whose stored shorter side (of
//   width and height) is 16 texels or less, and every level after it, share one
//   tail laid out like that level with each side at least 32 texels (3D: its
//   depth); GetPackedMipOffset places each level inside it.
#pragma once

#include <cstdint>

#include "kiln/graphics/texture_info.h"

namespace kiln::graphics::texture_util {

inline constexpr uint32_t kMaxMipLevels = 16;
// packed_level when the texture has no packed tail.
inline constexpr uint32_t kNoPackedLevel = 0xFFFFFFFFu;

// One level (or the packed tail) as stored in guest memory.
struct GuestLevelLayout {
  uint32_t row_pitch_bytes = 0;            // bytes from one block row to the next
  uint32_t z_slice_stride_block_rows = 0;  // block rows from one z slice (3D) to the next
  uint32_t array_slice_stride_bytes = 0;   // bytes from one array slice or cube face to the next
  uint32_t x_extent_blocks = 0;            // stored blocks per row
  uint32_t y_extent_blocks = 0;            // stored block rows per slice
  uint32_t z_extent = 0;                   // stored 3D slices (1 otherwise)
  uint32_t array_size = 0;                 // array slices or faces (1 for 3D)
  uint32_t byte_extent = 0;                // bytes of the whole level, all slices
};

struct GuestTextureLayout {
  // False when the inputs have no layout (see GetGuestTextureLayout); every
  // other member is then zero.
  bool valid = false;
  GuestLevelLayout base;                     // level 0 at the base address
  GuestLevelLayout mips[kMaxMipLevels];      // level v of the mip chain (v >= packed_level: the tail)
  uint32_t mip_offsets_bytes[kMaxMipLevels] = {};  // from the mip address
  uint32_t mips_total_extent_bytes = 0;      // bytes of the chain from the mip address
  uint32_t packed_level = kNoPackedLevel;    // first level inside the packed tail
  uint32_t max_level = 0;                    // last level laid out
};

// Lays out a texture. pitch is fetch word 0 bits 22-30 (32-texel units);
// width, height and depth_or_array_size count texels, rows and slices (not
// minus one); max_level is the last mip level wanted (clamped to the end of the
// full chain). Gives an invalid, empty layout, with a log line, when the
// format is unknown, a size or the pitch of a tiled texture is zero, the pitch
// is narrower than the width, a tiled format's block is not a power-of-two
// number of bytes, or any extent would pass 4 GB.
GuestTextureLayout GetGuestTextureLayout(xenos::DataDimension dimension, uint32_t pitch, uint32_t width,
                                         uint32_t height, uint32_t depth_or_array_size, bool is_tiled,
                                         xenos::TextureFormat format, bool has_packed_mips, bool has_base,
                                         uint32_t max_level);

struct PackedMipOffset {
  uint32_t x_blocks = 0;
  uint32_t y_blocks = 0;
  uint32_t z_blocks = 0;
};

// Position of mip level `level` inside the packed tail of a texture whose
// level 0 is width x height x depth texels (depth 1 unless 3D). False (and
// zeros) when the level is not in the tail, lies past the end of the chain, or
// the format is unknown. Tail index i = level - first packed level, s = the
// first packed level's stored size; wide (P2(width) > P2(height)): i < 3 at
// (0, 16 >> i) texels, else (s.width >> (i - 2), 0); otherwise i < 3 at
// (16 >> i, 0), else (0, s.height >> (i - 2)); z always 0. Texel offsets are
// divided by the block size.
bool GetPackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, xenos::TextureFormat format,
                        uint32_t level, PackedMipOffset* out);

// First level of the packed tail of a width x height texture: the first whose
// stored shorter side is 16 texels or less.
uint32_t GetPackedMipLevel(uint32_t width, uint32_t height);

// Byte offset of block (x, y) in a tiled 2D surface of `pitch` blocks per row
// (a multiple of 32) and 2^log2_bytes_per_block bytes per block: the GPU's
// address of 32 x 32-block tiles. For x < pitch and y < rows (rows a multiple
// of 32) the offset is below (pitch * rows << log2_bytes_per_block) rounded up
// to 4096: memory goes to tiles in 4 KiB units, so with 1- and 2-byte blocks an
// odd number of tiles leaves a gap. A log2 above 4 (16-byte blocks) counts as 4.
uint32_t GetTiledOffset2D(uint32_t x, uint32_t y, uint32_t pitch, uint32_t log2_bytes_per_block);

// Byte offset of block (x, y, z) in a tiled 3D surface: slice z starts z times
// (pitch * z_slice_stride_block_rows blocks, rounded up to 4096 bytes) in and is
// tiled as a 2D surface.
uint64_t GetTiledOffset3D(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch, uint32_t z_slice_stride_block_rows,
                          uint32_t log2_bytes_per_block);

}  // namespace kiln::graphics::texture_util
