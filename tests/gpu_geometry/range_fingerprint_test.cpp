// The range fingerprint against a word-list reference of which words it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "gpu/draw/range_fingerprint.h"

namespace {

using vel::gpu::RangeFingerprint;

// The multiply-xor hash over the given word positions, in order.
uint64_t HashOfWords(const std::vector<uint8_t>& bytes, std::initializer_list<uint64_t> offsets) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint64_t o : offsets) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + o, 4);
    h = (h ^ w) * 0x100000001B3ull;
  }
  return h;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 37 + 11);
  return v;
}

TEST(GpuRangeFingerprint, WordsReadPerLength) {
  EXPECT_EQ(RangeFingerprint(Pattern(3).data(), 3), 0u);
  const auto b4 = Pattern(4);
  EXPECT_EQ(RangeFingerprint(b4.data(), 4), HashOfWords(b4, {0, 0}));
  const auto b8 = Pattern(8);  // a small range is read twice
  EXPECT_EQ(RangeFingerprint(b8.data(), 8), HashOfWords(b8, {0, 4, 0, 4}));
  const auto b16 = Pattern(16);
  EXPECT_EQ(RangeFingerprint(b16.data(), 16), HashOfWords(b16, {0, 4, 8, 12, 0, 4, 8, 12}));
  const auto b23 = Pattern(23);  // tail at 7 & ~3 = 4; the last word ends at 20
  EXPECT_EQ(RangeFingerprint(b23.data(), 23), HashOfWords(b23, {0, 4, 8, 12, 4, 8, 12, 16}));
  const auto b64 = Pattern(64);
  EXPECT_EQ(RangeFingerprint(b64.data(), 64), HashOfWords(b64, {0, 4, 8, 12, 48, 52, 56, 60}));
}

TEST(GpuRangeFingerprint, SeesTheEndsButNotTheMiddle) {
  auto bytes = Pattern(256);
  const uint64_t before = RangeFingerprint(bytes.data(), bytes.size());
  bytes[128] ^= 0xFF;  // a mid-range rewrite without an unlock goes unseen
  EXPECT_EQ(RangeFingerprint(bytes.data(), bytes.size()), before);
  bytes[255] ^= 0xFF;
  EXPECT_NE(RangeFingerprint(bytes.data(), bytes.size()), before);
  bytes[255] ^= 0xFF;
  bytes[0] ^= 0x01;
  EXPECT_NE(RangeFingerprint(bytes.data(), bytes.size()), before);
}

}  // namespace
