// The GPU's 2D tiled address split into the part that depends on the row only
// (computed once per row by loops over a region) and the rest.
#pragma once

#include <cstdint>

namespace kiln::graphics {

// Row term of block row y in a surface of `pitch` blocks per row, 2^b bytes
// per block. Computed in 64 bits so that coordinates outside a surface cannot
// wrap into it.
inline uint64_t TiledRowTerm(uint64_t y, uint64_t pitch, uint64_t b) {
  const uint64_t macro = ((y >> 5) * (pitch >> 5)) << (b + 7);
  const uint64_t micro = ((y & 6) << 2) << b;
  return macro + ((micro & ~uint64_t(15)) << 1) + (micro & 15) + ((y & 8) << (3 + b)) + ((y & 1) << 4);
}

// Byte offset of block (x, y) given the row term of y: 32 x 32-block tiles
// with the low bits of x and y interleaved across four 64-byte banks.
inline uint64_t TiledOffsetInRow(uint64_t row, uint64_t x, uint64_t y, uint64_t b) {
  const uint64_t column = (x & 7) << b;
  const uint64_t t = row + ((x >> 5) << (b + 7)) + ((column & ~uint64_t(15)) << 1) + (column & 15);
  return ((t & ~uint64_t(511)) << 3) + ((t & 448) << 2) + (t & 63) + ((y & 16) << 7) +
         (((((y & 8) >> 2) + (x >> 3)) & 3) << 6);
}

}  // namespace kiln::graphics
