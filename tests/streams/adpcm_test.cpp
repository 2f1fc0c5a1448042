// IMA ADPCM: limits of the predictor and step index, odd counts, and a WAV
// encoded by sox decoded sample for sample as sox decodes it.
#include <cstdlib>
#include <fstream>

#include "audio_decode/ima_adpcm.h"
#include "stream_fixture.h"

namespace tavel::test {
namespace {

class AdpcmTest : public GuestTest {
 protected:
  std::vector<int16_t> DecodeA(const std::vector<uint8_t>& in, int32_t count, int32_t pred, int32_t index) {
    uint32_t src = Alloc(uint32_t(in.size()) + 4), out = Alloc(2 * uint32_t(std::max(count, 1)) + 8);
    uint32_t p = Alloc(8), i = Alloc(8);
    for (size_t k = 0; k < in.size(); ++k) Store<uint8_t>(src + uint32_t(k), in[k]);
    Store<uint32_t>(p, uint32_t(pred));
    Store<uint32_t>(i, uint32_t(index));
    Store<uint16_t>(out + 2 * uint32_t(std::max(count, 0)), 0xABCD);  // guard after the output
    Call(&ImaAdpcm_DecodeBlockA, out, src, count, p, i);
    EXPECT_EQ(Load<uint16_t>(out + 2 * uint32_t(std::max(count, 0))), 0xABCD);
    std::vector<int16_t> v;
    for (int32_t k = 0; k < count; ++k) v.push_back(int16_t(Load<uint16_t>(out + 2 * uint32_t(k))));
    last_index_ = int32_t(Load<uint32_t>(i));
    return v;
  }
  int32_t last_index_ = 0;
};

TEST_F(AdpcmTest, LimitsAndCounts) {
  // Code 7 at index 88: 32767 / 8 + 32767 + 16383 + 8191 from 30000: limited.
  EXPECT_EQ(DecodeA({0x07}, 1, 30000, 88), std::vector<int16_t>{32767});
  EXPECT_EQ(DecodeA({0x0F}, 1, -30000, 88), std::vector<int16_t>{-32768});
  // Count 1: only the low nibble of byte 0 (step 7: 7>>3 + 7 = 7).
  EXPECT_EQ(DecodeA({0x04, 0xFF}, 1, 0, 0), std::vector<int16_t>{7});
  // Count 5 reads three bytes, the low nibble of the third.
  EXPECT_EQ(DecodeA({0, 0, 0xF0}, 5, 100, 0).size(), 5u);
  EXPECT_EQ(DecodeA({0x00, 0x00, 0x00}, 5, 100, 0), (std::vector<int16_t>{100, 100, 100, 100, 100}));
  EXPECT_TRUE(DecodeA({0x11}, 0, 0, 0).empty());
  DecodeA(std::vector<uint8_t>(16, 0x33), 32, 0, 0);
  EXPECT_EQ(last_index_, 0);
  DecodeA(std::vector<uint8_t>(32, 0x77), 64, 0, 0);
  EXPECT_EQ(last_index_, 88);
}

TEST_F(AdpcmTest, TwoChannelsInterleaveLowThenHigh) {
  uint32_t src = Alloc(4), out = Alloc(16), p = Alloc(8), i = Alloc(8);
  Store<uint8_t>(src, 0x4C);  // channel 0 code 0xC, channel 1 code 0x4
  Store<uint32_t>(p, 10);
  Store<uint32_t>(p + 4, 20);
  Call(&ImaAdpcm_DecodeBlockB, out, src, 1, p, i);
  EXPECT_EQ(int16_t(Load<uint16_t>(out)), 10 - 7);
  EXPECT_EQ(int16_t(Load<uint16_t>(out + 2)), 20 + 7);
}

TEST_F(AdpcmTest, MatchesSoxDecoding) {
  std::string dir = ::testing::TempDir();
  std::string wav = dir + "/tavel_ima.wav", raw = dir + "/tavel_ima.raw";
  std::string enc = "sox -n -r 8000 -c 1 -e ima-adpcm " + wav + " synth 0.5 sine 300:2000 gain -3 2>/dev/null";
  std::string dec = "sox " + wav + " -t raw -e signed-integer -b 16 -L " + raw + " 2>/dev/null";
  if (std::system(enc.c_str()) != 0 || std::system(dec.c_str()) != 0) GTEST_SKIP() << "sox is not installed";
  std::ifstream w(wav, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(w)), {});
  std::ifstream r(raw, std::ios::binary);
  std::vector<uint8_t> pcm_bytes((std::istreambuf_iterator<char>(r)), {});
  auto u16 = [&](size_t a) { return uint32_t(f[a]) | uint32_t(f[a + 1]) << 8; };
  auto u32 = [&](size_t a) { return u16(a) | u16(a + 2) << 16; };
  uint32_t block_align = 0;
  size_t data = 0, data_size = 0;
  for (size_t at = 12; at + 8 <= f.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
    if (std::equal(f.begin() + at, f.begin() + at + 4, "fmt ")) block_align = u16(at + 8 + 12);
    if (std::equal(f.begin() + at, f.begin() + at + 4, "data")) { data = at + 8; data_size = u32(at + 4); }
  }
  ASSERT_GT(block_align, 4u);
  ASSERT_NE(data, 0u);
  // Each block: 16-bit first sample, 8-bit step index, a reserved byte, then
  // nibbles low first.
  std::vector<int16_t> ours;
  for (size_t b = data; b + block_align <= data + data_size; b += block_align) {
    int32_t pred = int16_t(u16(b)), index = f[b + 2];
    ours.push_back(int16_t(pred));
    std::vector<uint8_t> body(f.begin() + b + 4, f.begin() + b + block_align);
    auto s = DecodeA(body, int32_t(body.size() * 2), pred, index);
    ours.insert(ours.end(), s.begin(), s.end());
  }
  ASSERT_GE(pcm_bytes.size() / 2, ours.size());
  for (size_t k = 0; k < ours.size(); ++k) {
    int16_t sox = int16_t(pcm_bytes[2 * k] | pcm_bytes[2 * k + 1] << 8);
    ASSERT_EQ(ours[k], sox) << k;
  }
}

}  // namespace
}  // namespace tavel::test
