// Test-side references for tiled surfaces: the GPU's 2D tiled address written
// out term by term, and a writer that lays a linear image out tiled with it
// (the inverse of untiling).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavel::test {

// The console GPU's 2D tiled byte address of block (x, y), pitch p blocks,
// 2^b bytes per block, one named term at a time.
inline uint64_t ReferenceTiledOffset2D(uint64_t x, uint64_t y, uint64_t p, uint64_t b) {
  uint64_t tiles_above = (y / 32) * (p / 32);
  uint64_t macro = tiles_above * (uint64_t(128) << b);
  uint64_t micro = ((y & 6) * 4) * (uint64_t(1) << b);
  uint64_t row = macro + (micro - micro % 16) * 2 + micro % 16 + (y & 8) * (uint64_t(8) << b) + (y & 1) * 16;
  uint64_t mc = (x % 8) * (uint64_t(1) << b);
  uint64_t t = row + (x / 32) * (uint64_t(128) << b) + (mc - mc % 16) * 2 + mc % 16;
  uint64_t bank = ((((y & 8) / 4) + x / 8) % 4) * 64;
  return (t - t % 512) * 8 + (t & 448) * 4 + t % 64 + (y & 16) * 128 + bank;
}

// Permutes the bytes of one block as byte order `order` stores it: the order
// maps byte i of each whole word (2 bytes for order 1, 4 for orders 2 and 3)
// to byte i ^ k (k = 1, 3, 2 for orders 1, 2, 3); bytes after the last whole
// word stay. Every order is its own inverse.
inline void ReferenceApplyOrder(uint32_t order, uint8_t* block, size_t size) {
  static const size_t kFlip[4] = {0, 1, 3, 2};
  const size_t word = order == 1 ? 2 : 4;
  const size_t whole = size / word * word;
  std::vector<uint8_t> copy(block, block + size);
  for (size_t i = 0; i < whole; ++i) block[i] = copy[i ^ kFlip[order]];
}

// A recognisable block value: every byte distinct within the image as far as
// 32 bits of position allow.
inline void PatternBlock(uint32_t seed, uint32_t x, uint32_t y, uint32_t z, uint8_t* block, size_t size) {
  uint32_t h = seed * 0x9E3779B1u ^ (x * 0x85EBCA77u) ^ (y * 0xC2B2AE3Du) ^ (z * 0x27D4EB2Fu);
  for (size_t i = 0; i < size; ++i) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    block[i] = uint8_t(h + i);
  }
}

}  // namespace tavel::test
