// The seek point of a localized sequence's stream: the 65,536-byte grid of
// uncompressed data, the second seek table of class-0 data, the decoded
// sizes of class-1 data, and the lead that wraps around the stream.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "math/constants.h"
#include "voices/streams/sequence_seek.h"
#include "voices/streams/stream_block.h"
#include "voices/streams/track_index.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace tavel::test {
namespace {

class SequenceSeek : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Store<float>(vel::math::k::kHalfA, 0.5f);
    voice_ = Alloc(sizeof(ADVoice));
    std::memset(kiln::memory::Translate(base(), voice_), 0, sizeof(ADVoice));
    seq_ = Alloc(sizeof(ADLocalizedSequence));
    std::memset(kiln::memory::Translate(base(), seq_), 0, sizeof(ADLocalizedSequence));
    header_ = Alloc(sizeof(ADStreamTrackHeader));
    std::memset(kiln::memory::Translate(base(), header_), 0, sizeof(ADStreamTrackHeader));
    V()->localizedSequence = seq_;
    Seq()->currentStream = header_;
    V()->sampleRate = 1000u;
  }
  ADVoice* V() { return vel::base::Rec<ADVoice>(base(), voice_); }
  ADLocalizedSequence* Seq() { return vel::base::Rec<ADLocalizedSequence>(base(), seq_); }
  xdk::xaudio2::GuestWaveFormat* Format(uint32_t a) { return vel::base::Rec<xdk::xaudio2::GuestWaveFormat>(base(), a); }
  // The voice's and the stream's format; the stream's sample count.
  void Stream(uint16_t tag, uint16_t channels, uint32_t samples, uint16_t align = 4) {
    for (uint32_t f : {voice_ + uint32_t(offsetof(ADVoice, waveFormat)),
                       header_ + uint32_t(offsetof(ADStreamTrackHeader, waveFormat))}) {
      Format(f)->formatTag = tag;
      Format(f)->channels = channels;
      Format(f)->bitsPerSample = uint16_t{16};
      Format(f)->blockAlign = align;
    }
    vel::base::Rec<ADStreamTrackHeader>(base(), header_)->word6 = samples;
  }
  // The block buffer with `entries` as its second seek table.
  void Table(const std::vector<uint32_t>& entries) {
    const uint32_t buffer = Alloc(40 + 32 + 4 * uint32_t(entries.size()));
    const uint32_t data = buffer + 40;
    vel::base::Rec<ADStreamBlockHead>(base(), buffer)->dataStart = data;
    Store<uint32_t>(data, 0);
    Store<uint32_t>(data + 4, uint32_t(entries.size()));
    Store<uint32_t>(data + 0x14, data + 32);
    for (size_t i = 0; i < entries.size(); ++i) Store<uint32_t>(data + 32 + 4 * uint32_t(i), entries[i]);
    V()->streamBlockBuffer = buffer;
  }
  std::pair<uint32_t, uint32_t> Seek(uint32_t position, bool backward) {
    const uint32_t out = Alloc(4);
    Store<uint32_t>(out, 0xCCCCCCCCu);
    const uint32_t r = Call<uint32_t>(&vel_ADVoice_SeekLocalizedStream, voice_, position, backward ? 1u : 0u, out);
    return {r, Load<uint32_t>(out)};
  }
  uint32_t voice_ = 0, seq_ = 0, header_ = 0;
};

TEST_F(SequenceSeek, UncompressedDataSeeksOnTheGrid) {
  struct Case {
    uint16_t channels;
    uint32_t position;
    bool backward;
    uint32_t expected;
  } cases[] = {
      {2, 20000, false, 32768}, {2, 20000, true, 16384}, {2, 16384, false, 16384}, {2, 16384, true, 16384},
      {2, 16385, false, 32768}, {2, 16383, true, 0},     {6, 10000, true, 5461},   {6, 10000, false, 10922},
  };
  for (const auto& c : cases) {
    Stream(1, c.channels, 100000);
    const auto [r, k] = Seek(c.position, c.backward);
    EXPECT_EQ(r, c.expected) << c.channels << " channels from " << c.position << (c.backward ? " back" : " forward");
    EXPECT_EQ(k, 0xCCCCCCCCu);  // no block index for uncompressed data
  }
}

TEST_F(SequenceSeek, ClassZeroDataSeeksOnTheSecondTable) {
  Stream(2, 2, 3500);
  Table({1000, 2000, 3000});
  struct Case {
    uint32_t position;
    bool backward;
    uint32_t expected, block;
  } cases[] = {
      {1500, false, 2000, 2}, {1500, true, 1000, 1}, {2000, false, 3000, 3}, {2000, true, 2000, 2},
      {500, true, 0, 0},      {500, false, 1000, 1}, {3200, false, 0, 0},    {3200, true, 0, 0},
      {999, false, 1000, 1},  {1000, false, 2000, 2}, {1001, true, 1000, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Seek(c.position, c.backward), std::make_pair(c.expected, c.block))
        << c.position << (c.backward ? " back" : " forward");
  }
  // An entry at the stream's end is passed over.
  Table({1000, 3500});
  EXPECT_EQ(Seek(2000, false), std::make_pair(0u, 0u));
}

TEST_F(SequenceSeek, TheLeadWrapsTheTargetAroundTheStream) {
  Stream(2, 2, 3500);
  Table({1000, 2000, 3000, 3400});
  struct Case {
    float fade_out, fade_in;
    uint32_t position;
    bool backward;
    uint32_t expected, block;
  } cases[] = {
      {0.6f, 0.0f, 100, true, 3000, 3},    // target 3300
      {0.0f, 0.4f, 3400, false, 1000, 1},  // target 100
      {0.4f, 0.4f, 3300, false, 0, 0},     // target 3500: no wrap, nothing beyond
      {0.0f, 0.0f, 1500, false, 2000, 2},  // no lead
  };
  for (const auto& c : cases) {
    Seq()->fadeOutDuration = c.fade_out;
    Seq()->fadeInDuration = c.fade_in;
    EXPECT_EQ(Seek(c.position, c.backward), std::make_pair(c.expected, c.block)) << c.position;
  }
}

TEST_F(SequenceSeek, ClassOneDataUsesTheDecodedSizes) {
  Stream(0x161, 2, 3500, 4);
  V()->halfSize = 4u;  // one packet per block
  Table({1000, 2000, 3000});
  // Without decoded sizes the seek starts at the stream's beginning.
  EXPECT_EQ(Seek(1500, false), std::make_pair(0u, 0u));
  EXPECT_EQ(V()->packetIndex, 0u);
  // With them: packet 1 begins at 4000 bytes = 1000 stereo 16-bit frames.
  const uint32_t sizes = Alloc(8);
  Store<uint32_t>(sizes, 4000);
  Store<uint32_t>(sizes + 4, 8000);
  V()->decodedSizeTable = sizes;
  EXPECT_EQ(Seek(1500, false), std::make_pair(1000u, 1u));
  EXPECT_EQ(V()->packetIndex, 1u);
  EXPECT_EQ(Seek(2500, false), std::make_pair(2000u, 2u));
  EXPECT_EQ(V()->packetIndex, 2u);
  // Block 0 is packet 0: position 0.
  EXPECT_EQ(Seek(500, false), std::make_pair(0u, 0u));
}

}  // namespace
}  // namespace tavel::test
