// Byte-order copies: the texture block copy and the guest-memory word copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kiln/graphics/texture_conversion.h"
#include "kiln/memory.h"

namespace {

using kiln::graphics::texture_conversion::CopySwapBlock;
using kiln::graphics::xenos::Endian;

struct SwapCase {
  Endian order;
  std::vector<uint8_t> src;
  std::vector<uint8_t> expected;
};

TEST(CopySwapBlock, EachOrderAndBlockSize) {
  const SwapCase cases[] = {
      {Endian::kNone, {1}, {1}},
      {Endian::kNone, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {Endian::k8in16, {1, 2}, {2, 1}},
      {Endian::k8in16, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {Endian::k8in16, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
      {Endian::k8in16, {1, 2, 3}, {2, 1, 3}},  // a trailing odd byte stays
      {Endian::k8in32, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {Endian::k8in32, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {Endian::k8in32,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}},
      {Endian::k8in32, {1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 5, 6}},  // a trailing half word stays
      {Endian::k8in32, {1, 2}, {1, 2}},
      {Endian::k16in32, {1, 2, 3, 4}, {3, 4, 1, 2}},
      {Endian::k16in32, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 4, 1, 2, 7, 8, 5, 6}},
      {Endian::k16in32,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {3, 4, 1, 2, 7, 8, 5, 6, 11, 12, 9, 10, 15, 16, 13, 14}},
      {Endian(4 | 2), {1, 2, 3, 4}, {4, 3, 2, 1}},  // only the low two bits count
  };
  for (const SwapCase& c : cases) {
    // Unaligned on both sides, with guard bytes around the destination.
    for (size_t shift : {0, 1, 3}) {
      std::vector<uint8_t> src(c.src.size() + 8, 0xEE);
      std::copy(c.src.begin(), c.src.end(), src.begin() + shift);
      std::vector<uint8_t> dst(c.src.size() + 8, 0xCC);
      CopySwapBlock(c.order, dst.data() + (shift ^ 1), src.data() + shift, c.src.size());
      std::vector<uint8_t> got(dst.begin() + (shift ^ 1), dst.begin() + (shift ^ 1) + c.src.size());
      EXPECT_EQ(got, c.expected) << "order " << uint32_t(c.order) << " size " << c.src.size();
      for (size_t i = 0; i < dst.size(); ++i) {
        if (i < (shift ^ 1) || i >= (shift ^ 1) + c.src.size()) {
          ASSERT_EQ(dst[i], 0xCC) << "wrote outside at " << i;
        }
      }
    }
  }
}

TEST(CopyAndSwap32Unaligned, ReversesEveryWordAtAnyAlignment) {
  for (size_t count : {0, 1, 3, 7, 33}) {
    for (size_t src_shift = 0; src_shift < 4; ++src_shift) {
      for (size_t dst_shift = 0; dst_shift < 4; ++dst_shift) {
        std::vector<uint8_t> src(count * 4 + 8);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
        std::vector<uint8_t> dst(count * 4 + 8, 0xCC);
        kiln::memory::copy_and_swap_32_unaligned(dst.data() + dst_shift, src.data() + src_shift, count);
        for (size_t w = 0; w < count; ++w) {
          for (size_t k = 0; k < 4; ++k) {
            ASSERT_EQ(dst[dst_shift + 4 * w + k], src[src_shift + 4 * w + 3 - k])
                << "count " << count << " word " << w << " shifts " << src_shift << "," << dst_shift;
          }
        }
        for (size_t i = 0; i < dst_shift; ++i) ASSERT_EQ(dst[i], 0xCC);
        for (size_t i = dst_shift + 4 * count; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xCC);
      }
    }
  }
}

}  // namespace
