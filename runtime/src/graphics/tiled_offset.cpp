// Block addresses of tiled console surfaces.
#include "kiln/graphics/texture_util.h"
#include "tiled_address.h"

namespace kiln::graphics::texture_util {

namespace {

// No format has blocks above 16 bytes; larger values would only make the
// shifts meaningless.
uint64_t TiledLog2Bytes(uint32_t log2_bytes_per_block) { return log2_bytes_per_block < 4 ? log2_bytes_per_block : 4; }

}  // namespace

uint32_t GetTiledOffset2D(uint32_t x, uint32_t y, uint32_t pitch, uint32_t log2_bytes_per_block) {
  const uint64_t b = TiledLog2Bytes(log2_bytes_per_block);
  return uint32_t(TiledOffsetInRow(TiledRowTerm(y, pitch, b), x, y, b));
}

uint64_t GetTiledOffset3D(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch, uint32_t z_slice_stride_block_rows,
                          uint32_t log2_bytes_per_block) {
  // Each z slice is a 2D tiled surface of z_slice_stride_block_rows rows, in
  // whole 4 KiB units like any tiled surface.
  const uint64_t slice_bytes =
      (((uint64_t(pitch) * z_slice_stride_block_rows) << TiledLog2Bytes(log2_bytes_per_block)) + 4095) &
      ~uint64_t(4095);
  return uint64_t(z) * slice_bytes + GetTiledOffset2D(x, y, pitch, log2_bytes_per_block);
}

}  // namespace kiln::graphics::texture_util
