// Block addresses of tiled console surfaces.
#include "kiln/graphics/texture_util.h"

namespace kiln::graphics::texture_util {

uint32_t GetTiledOffset2D(uint32_t x, uint32_t y, uint32_t pitch, uint32_t log2_bytes_per_block) {
  // 32 x 32-block tiles, row-major; inside a tile the GPU interleaves the low
  // bits of x and y so that neighbouring blocks share memory banks. Computed in
  // 64 bits so that coordinates outside a surface cannot wrap into it.
  const uint64_t b = log2_bytes_per_block;
  const uint64_t xx = x;
  const uint64_t yy = y;
  const uint64_t macro = ((yy >> 5) * (uint64_t(pitch) >> 5)) << (b + 7);
  const uint64_t micro = ((yy & 6) << 2) << b;
  const uint64_t row = macro + ((micro & ~uint64_t(15)) << 1) + (micro & 15) + ((yy & 8) << (3 + b)) + ((yy & 1) << 4);
  const uint64_t column = (xx & 7) << b;
  const uint64_t t = row + ((xx >> 5) << (b + 7)) + ((column & ~uint64_t(15)) << 1) + (column & 15);
  const uint64_t offset = ((t & ~uint64_t(511)) << 3) + ((t & 448) << 2) + (t & 63) + ((yy & 16) << 7) +
                          (((((yy & 8) >> 2) + (xx >> 3)) & 3) << 6);
  return uint32_t(offset);
}

uint64_t GetTiledOffset3D(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch, uint32_t z_slice_stride_block_rows,
                          uint32_t log2_bytes_per_block) {
  // Each z slice is a 2D tiled surface of z_slice_stride_block_rows rows, in
  // whole 4 KiB units like any tiled surface.
  const uint64_t slice_bytes =
      (((uint64_t(pitch) * z_slice_stride_block_rows) << log2_bytes_per_block) + 4095) & ~uint64_t(4095);
  return uint64_t(z) * slice_bytes + GetTiledOffset2D(x, y, pitch, log2_bytes_per_block);
}

}  // namespace kiln::graphics::texture_util
