// Decoders of the compressed sound formats: ADPCM files made by sox decode to
// what sox itself decodes from them (exact at block headers, close between), WMA made with libavcodec's encoder from a
// sine decodes to that frequency and level, XMA2 set up from its extra block.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "wma_encoder.h"
#include "xdk/xaudio2/decoder.h"

namespace {

using namespace xdk::xaudio2;

struct WavFile {
  CodedFormat format;
  std::vector<uint8_t> data;
};

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

WavFile ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  WavFile w;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const uint32_t size = Le(b, at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      w.format.tag = static_cast<uint16_t>(Le(b, body, 2));
      w.format.channels = static_cast<uint16_t>(Le(b, body + 2, 2));
      w.format.rate = Le(b, body + 4, 4);
      w.format.avg_bytes_per_sec = Le(b, body + 8, 4);
      w.format.block_align = static_cast<uint16_t>(Le(b, body + 12, 2));
      w.format.bits = static_cast<uint16_t>(Le(b, body + 14, 2));
      if (size > 18) w.format.extra.assign(b.begin() + body + 18, b.begin() + body + size);
    } else if (id == "data") {
      w.data.assign(b.begin() + body, b.begin() + body + std::min<size_t>(size, b.size() - body));
    }
    at = body + size + (size & 1);
  }
  return w;
}

TEST(AudioDecoder, AdpcmFromSoxMatchesSoxsOwnDecoding) {
  const std::string dir = testing::TempDir();
  for (const char* encoding : {"ms-adpcm", "ima-adpcm"}) {
    for (int channels : {1, 2}) {
      const std::string coded = dir + "/coded_" + encoding + std::to_string(channels) + ".wav";
      const std::string ref = dir + "/ref_" + encoding + std::to_string(channels) + ".wav";
      const std::string make = "sox -q -n -r 22050 -c " + std::to_string(channels) + " -e " + encoding + " " + coded +
                               " synth 0.3 sine 440 sine 1250 gain -2 && sox -q " + coded +
                               " -e signed-integer -b 16 " + ref;
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
      WavFile w = ReadWav(coded);
      const WavFile r = ReadWav(ref);
      ASSERT_EQ(w.format.tag, std::string(encoding) == "ms-adpcm" ? 0x0002 : 0x0011);
      // The guest holds the extra words big-endian; the decoder gets them back.
      std::vector<uint8_t> guest = w.format.extra;
      for (size_t i = 0; i + 1 < guest.size(); i += 2) std::swap(guest[i], guest[i + 1]);
      ASSERT_EQ(ExtraToLittleEndian(w.format.tag, guest), w.format.extra);
      auto decoder = Decoder::Create(w.format);
      ASSERT_NE(decoder, nullptr) << encoding;
      std::vector<float> out;
      for (size_t at = 0; at < w.data.size(); at += w.format.block_align) {
        const size_t n = std::min<size_t>(w.format.block_align, w.data.size() - at);
        ASSERT_TRUE(decoder->DecodePacket({w.data.data() + at, n}, &out)) << encoding << " block at " << at;
      }
      const size_t ref_samples = r.data.size() / 2;
      ASSERT_GE(out.size(), ref_samples) << encoding;
      // The two decoders round the predictor differently, and the difference
      // grows within a block; each block's header sample is stored whole, so
      // there they agree exactly, and elsewhere within 1/256 of full scale.
      const uint32_t per_block = Le(w.format.extra, 0, 2) * static_cast<uint32_t>(channels);
      ASSERT_GT(per_block, 0u);
      int worst = 0;
      for (size_t i = 0; i < ref_samples; ++i) {
        const int expected = static_cast<int16_t>(Le(r.data, 2 * i, 2));
        const int got = static_cast<int>(std::lround(out[i] * 32768.0f));
        if (i % per_block < static_cast<size_t>(channels)) {
          ASSERT_EQ(got, expected) << encoding << " block start " << i;
        }
        worst = std::max(worst, std::abs(got - expected));
      }
      EXPECT_LE(worst, 128) << encoding << " " << channels << " channels";
    }
  }
}

TEST(AudioDecoder, WmaFromLibavcodecsEncoderKeepsFrequencyAndLevel) {
  const double hz = 1000.0;
  const tavel::test::EncodedWma wma = tavel::test::EncodeWmaSine(hz, 0.5f, 44100, 40);
  ASSERT_FALSE(wma.packets.empty());
  const CodedFormat& format = wma.format;
  const auto& packets = wma.packets;

  auto decoder = Decoder::Create(format);
  ASSERT_NE(decoder, nullptr);
  std::vector<float> out;
  for (const auto& p : packets) ASSERT_TRUE(decoder->DecodePacket(p, &out));
  ASSERT_GT(out.size(), 44100u / 2);
  // Over a steady stretch: zero crossings give the frequency, RMS the level.
  const size_t from = 8192, to = out.size() - 8192;
  int crossings = 0;
  double energy = 0;
  for (size_t i = from; i < to; ++i) {
    if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
    energy += double(out[i]) * out[i];
  }
  const double seconds = double(to - from) / 44100.0;
  EXPECT_NEAR(crossings / 2.0 / seconds, hz, 10.0);
  EXPECT_NEAR(std::sqrt(energy / double(to - from)), 0.5 / std::sqrt(2.0), 0.03);
}

TEST(AudioDecoder, TagsAndXma2Setup) {
  for (uint16_t tag : {0x0002, 0x0011, 0x0160, 0x0161, 0x0162, 0x0165, 0x0166}) EXPECT_TRUE(IsDecodedTag(tag)) << tag;
  for (uint16_t tag : {0x0001, 0x0003, 0xFFFE, 0x1234}) EXPECT_FALSE(IsDecodedTag(tag)) << tag;
  CodedFormat unknown;
  unknown.tag = 0x1234;
  unknown.channels = 1;
  unknown.rate = 48000;
  EXPECT_EQ(Decoder::Create(unknown), nullptr);

  // XMA2's 34-byte extra block, big-endian as the guest holds it: one stream
  // of two channels (mask 3), 2048-byte blocks.
  std::vector<uint8_t> guest(34, 0);
  guest[1] = 1;                         // NumStreams
  guest[5] = 3;                         // ChannelMask
  guest[12] = 0x08;                     // BytesPerBlock 0x800 (bytes 10..13)
  const std::vector<uint8_t> le = ExtraToLittleEndian(0x0166, guest);
  EXPECT_EQ(le[0], 1);
  EXPECT_EQ(le[2], 3);
  EXPECT_EQ(le[11], 0x08);
  CodedFormat xma2;
  xma2.tag = 0x0166;
  xma2.channels = 2;
  xma2.rate = 48000;
  xma2.block_align = 2048;
  xma2.bits = 16;
  xma2.extra = le;
  EXPECT_NE(Decoder::Create(xma2), nullptr);
}

}  // namespace
