// The kit's bit buffer: bit order, type tags, reads past the data, and the
// ranged readers' handling of values above their range.
#include <cmath>

#include "online_fixture.h"

namespace tavel::test {
namespace {

using BitBuffer = OnlineTest;

TEST_F(BitBuffer, ValuesGoOutLeastSignificantBitFirstAndComeBack) {
  uint32_t b = NewBuffer(false);
  Call(&NetSdkBitBuffer_writeBool, b, 1u);
  Call(&NetSdkBitBuffer_writeUInt32, b, 0x80000001u);
  Call(&NetSdkBitBuffer_writeRangedInt32, b, 5, 0, 12);
  EXPECT_EQ(Bits(b), "1" + LsbBits(0x80000001u, 32) + LsbBits(5, 4));
  uint32_t r = ReaderOf(b);
  uint32_t out = Alloc(4);
  EXPECT_TRUE(Call<bool>(&NetSdkBitBuffer_readBool, r, out));
  EXPECT_EQ(Load<uint8_t>(out), 1u);
  EXPECT_TRUE(Call<bool>(&NetSdkBitBuffer_readUInt32, r, out));
  EXPECT_EQ(Load<uint32_t>(out), 0x80000001u);
  EXPECT_TRUE(Call<bool>(&NetSdkBitBuffer_readRangedInt32, r, out, 0, 12));
  EXPECT_EQ(Load<int32_t>(out), 5);
  EXPECT_EQ(Buf(r)->failed, 0u);
}

TEST_F(BitBuffer, TypeCheckingWritesTagsAndBoundsAndRefusesAnotherTag) {
  uint32_t b = NewBuffer(true);
  Call(&NetSdkBitBuffer_writeBool, b, 0u);
  Call(&NetSdkBitBuffer_writeRangedInt32, b, 3, 2, 4);
  EXPECT_EQ(Bits(b), LsbBits(1, 5) + "0" + LsbBits(11, 5) + LsbBits(7, 5) + LsbBits(2, 32) + LsbBits(7, 5) +
                         LsbBits(4, 32) + LsbBits(1, 2));
  uint32_t r = ReaderOf(b);
  EXPECT_EQ(Buf(r)->typeChecking, 1u);
  uint32_t out = Alloc(4);
  EXPECT_FALSE(Call<bool>(&NetSdkBitBuffer_readInt32, r, out));  // a bool's tag
  uint32_t r2 = ReaderOf(b);
  EXPECT_TRUE(Call<bool>(&NetSdkBitBuffer_readBool, r2, out));
  EXPECT_FALSE(Call<bool>(&NetSdkBitBuffer_readRangedInt32, r2, out, 2, 5));  // other bounds
}

TEST_F(BitBuffer, AReadPastTheDataSetsTheFailedFlagAndTakesNothing) {
  uint32_t r = ReaderOver(LsbBits(0xABCD, 31), false);
  uint32_t out = Alloc(4);
  Store<uint32_t>(out, 0x11111111u);
  EXPECT_FALSE(Call<bool>(&NetSdkBitBuffer_readUInt32, r, out));
  EXPECT_EQ(Load<uint32_t>(out), 0x11111111u);
  EXPECT_EQ(Buf(r)->failed, 1u);
  EXPECT_EQ(Buf(r)->readPos, 1u);
  // The 31 bits are still there for reads that fit.
  EXPECT_TRUE(Call<bool>(&NetSdkBitBuffer_readRangedUInt32, r, out, 0u, 0x7FFFFFFFu, 0u));
  EXPECT_EQ(Load<uint32_t>(out), 0xABCDu);
}

TEST_F(BitBuffer, BlobAndStringReadsStayWithinTheDataAndTheDestination) {
  // A block whose sent length runs past the data fails without storing.
  uint32_t r = ReaderOver(LsbBits(1000, 32) + LsbBits(0x41, 8), false);
  uint32_t dest = Alloc(16), len = Alloc(4);
  Store<uint32_t>(len, 16);
  EXPECT_FALSE(Call<bool>(&NetSdkBitBuffer_readBlob, r, dest, len));
  EXPECT_EQ(Load<uint8_t>(dest), 0u);
  EXPECT_EQ(Buf(r)->failed, 1u);
  // A text with no terminating zero fails, terminated within its capacity.
  uint32_t guard = Alloc(8);
  Store<uint32_t>(guard + 4, 0x5A5A5A5Au);
  uint32_t r2 = ReaderOver(LsbBits('a', 8) + LsbBits('b', 8) + LsbBits('c', 8) + LsbBits('d', 8) + LsbBits('e', 8),
                           false);
  EXPECT_FALSE(Call<bool>(&NetSdkBitBuffer_readString, r2, guard, 4u, len));
  EXPECT_EQ(Load<uint8_t>(guard + 3), 0u);
  EXPECT_EQ(Load<uint32_t>(guard + 4), 0x5A5A5A5Au);
}

// Values above a range, as a peer may send them, read back as the range's top.
TEST_F(BitBuffer, RangedReadersClampWhatTheWidthAllowsAboveTheRange) {
  uint32_t out = Alloc(4);
  struct Case {
    int32_t min, max;
    int width;
  } cases[] = {{0, 12, 4}, {-3, 2, 3}, {10, 10, 0}, {0, 1, 1}, {0, 31, 5}, {0, 32, 6}};
  for (const Case& c : cases) {
    uint32_t r = ReaderOver(LsbBits(~0ull, c.width), false);
    ASSERT_TRUE(Call<bool>(&NetSdkBitBuffer_readRangedInt32, r, out, c.min, c.max)) << c.max;
    EXPECT_EQ(Load<int32_t>(out), c.max) << c.min << ".." << c.max;
    uint32_t r2 = ReaderOver(LsbBits(~0ull, c.width), false);
    ASSERT_TRUE(Call<bool>(&NetSdkBitBuffer_readRangedUInt32, r2, out, uint32_t(c.min + 3), uint32_t(c.max + 3), 1u));
    EXPECT_EQ(Load<uint32_t>(out), uint32_t(c.max + 3));
  }
  // A ranged float over [0, 10] at 0.5: 20 steps in 5 bits; 31 reads as 10.
  uint32_t r = ReaderOver(LsbBits(31, 5), false);
  ASSERT_TRUE(Call<bool>(&NetSdkBitBuffer_readRangedFloat32, r, out, 0.0f, 10.0f, 0.5f));
  EXPECT_EQ(Load<float>(out), 10.0f);
  uint32_t r3 = ReaderOver(LsbBits(19, 5), false);
  ASSERT_TRUE(Call<bool>(&NetSdkBitBuffer_readRangedFloat32, r3, out, 0.0f, 10.0f, 0.5f));
  EXPECT_EQ(Load<float>(out), 9.5f);
}

TEST_F(BitBuffer, FloorLog2AndSaturatingConversion) {
  struct Case {
    uint32_t in, out;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {0x7FFFFFFF, 30}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
  for (const Case& c : cases) EXPECT_EQ(Call<uint32_t>(&NetSdk_FloorLog2, c.in), c.out) << c.in;
  using vel::netsdk::ToInt32Saturating;
  using vel::netsdk::ToUInt32Saturating;
  EXPECT_EQ(ToUInt32Saturating(INFINITY), 0xFFFFFFFFu);
  EXPECT_EQ(ToUInt32Saturating(NAN), 0u);
  EXPECT_EQ(ToUInt32Saturating(-5.0), 0u);
  EXPECT_EQ(ToUInt32Saturating(4294967295.5), 0xFFFFFFFFu);
  EXPECT_EQ(ToUInt32Saturating(7.9), 7u);
  EXPECT_EQ(ToInt32Saturating(NAN), INT32_MIN);
  EXPECT_EQ(ToInt32Saturating(-1e20), INT32_MIN);
  EXPECT_EQ(ToInt32Saturating(3e9), INT32_MAX);
  EXPECT_EQ(ToInt32Saturating(-7.9), -7);
}

}  // namespace
}  // namespace tavel::test
