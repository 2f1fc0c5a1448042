// Texel copies out of guest memory: undoing the console byte orders, and
// reading a tiled 2D region block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kiln/graphics/texture_info.h"

namespace kiln::graphics::texture_conversion {

// Copies size bytes from src to dst undoing byte order `endian` (only its low
// two bits count): 0 copy; 1 swap the bytes of every 16-bit word; 2 reverse the
// bytes of every 32-bit word; 3 exchange the 16-bit halves of every 32-bit
// word. Blocks of 8 and 16 bytes are handled word by word. Bytes after the last
// whole word of the order (an odd size for order 1, a size that is not a
// multiple of 4 for orders 2 and 3) are copied unchanged. Any alignment of
// either pointer; the ranges must not overlap.
void CopySwapBlock(xenos::Endian endian, void* dst, const void* src, size_t size);

// Called for every block with its destination, its source and its size.
using CopyBlockCallback = std::function<void(void* dst, const void* src, size_t size)>;

// A tiled 2D region to read into a linear one.
struct UntileInfo {
  uint32_t offset_x = 0;      // first block column of the region in the tiled input
  uint32_t offset_y = 0;      // first block row of the region in the tiled input
  uint32_t width = 0;         // blocks per row to read
  uint32_t height = 0;        // block rows to read
  uint32_t input_pitch = 0;   // blocks per row of the tiled input (a multiple of 32)
  uint32_t output_pitch = 0;  // blocks per row of the linear output
  const FormatInfo* input_format_info = nullptr;
  const FormatInfo* output_format_info = nullptr;
  const uint8_t* input = nullptr;  // tiled surface (block 0, 0)
  size_t input_size = 0;           // bytes readable from input
  uint8_t* output = nullptr;       // block (0, 0) of the region's output
  size_t output_size = 0;          // bytes writable at output
};

// Calls copy(output + (r * output_pitch + c) * B, input + tiled offset of
// (offset_x + c, offset_y + r), B) for every block of the region, B the bytes
// per block. False, copying nothing, when a format is missing or the two
// formats' block sizes differ, the block size is not a power of two, the input
// pitch is not a multiple of 32 or does not cover the region, the output pitch
// is narrower than the region, or a block would lie outside input_size or
// output_size.
bool Untile(const UntileInfo& info, const CopyBlockCallback& copy);

}  // namespace kiln::graphics::texture_conversion
