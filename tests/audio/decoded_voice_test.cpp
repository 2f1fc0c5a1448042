// Source voices of decoded formats: WMA laid out in guest records (format
// with its extra bytes, buffer and the buffer's WMA record) plays its sine for
// the record's decoded length; a buffer that does not decode plays as silence
// of its length, ends with its context and warns once per voice.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "guest_fixture.h"
#include "log_capture.h"
#include "wma_encoder.h"
#include "xdk/xaudio2/mixer.h"
#include "xdk/xaudio2/records.h"

namespace {

using namespace xdk::xaudio2;

class DecodedEndLog final : public VoiceCallbacks {
 public:
  void OnPassStart(uint32_t) override {}
  void OnPassEnd() override {}
  void OnStreamEnd() override {}
  void OnBufferStart(uint32_t) override {}
  void OnBufferEnd(uint32_t c) override { ends.push_back(c); }
  void OnLoopEnd(uint32_t) override {}
  void OnVoiceError(uint32_t, int32_t) override {}
  std::vector<uint32_t> ends;
};

constexpr const char* kUndecodable = "does not decode; it plays as silence";

uint64_t PlayedOf(Mixer& mixer, VoiceId v) {
  VoiceState s;
  EXPECT_EQ(mixer.GetState(v, 0, &s), kOk);
  return s.samples_played;
}

class AudioDecodedVoiceTest : public tavel::test::GuestTest {
 protected:
  template <typename T>
  T* At(uint32_t address) {
    return reinterpret_cast<T*>(kiln::memory::Translate(base(), address));
  }
  // The WMA format record with its extra fields big-endian, as the guest
  // holds them ({u32, u16, u32}, as far as the bytes go).
  uint32_t WmaFormatRecord(const tavel::test::EncodedWma& wma) {
    const uint32_t a = Alloc(64);
    auto* f = At<GuestWaveFormat>(a);
    f->formatTag = wma.format.tag;
    f->channels = wma.format.channels;
    f->samplesPerSec = wma.format.rate;
    f->avgBytesPerSec = wma.format.avg_bytes_per_sec;
    f->blockAlign = wma.format.block_align;
    f->bitsPerSample = wma.format.bits;
    f->extraSize = static_cast<uint16_t>(wma.format.extra.size());
    size_t at = 0;
    for (size_t width : {4, 2, 4}) {
      for (size_t i = 0; i < width && at + width <= wma.format.extra.size(); ++i) {
        Store<uint8_t>(a + 18 + static_cast<uint32_t>(at + i), wma.format.extra[at + width - 1 - i]);
      }
      at += width;
    }
    for (; at < wma.format.extra.size(); ++at) Store<uint8_t>(a + 18 + static_cast<uint32_t>(at), wma.format.extra[at]);
    return a;
  }
};

TEST_F(AudioDecodedVoiceTest, WmaFromGuestRecordsPlaysForTheRecordsLength) {
  const double hz = 1000.0;
  const tavel::test::EncodedWma wma = tavel::test::EncodeWmaSine(hz, 0.5f, 48000, 30);
  ASSERT_FALSE(wma.packets.empty());
  const uint32_t packet = wma.format.block_align;
  const uint32_t count = static_cast<uint32_t>(wma.packets.size());
  const uint32_t data = Alloc(packet * count);
  for (uint32_t p = 0; p < count; ++p) {
    ASSERT_LE(wma.packets[p].size(), packet);
    for (size_t i = 0; i < wma.packets[p].size(); ++i) Store<uint8_t>(data + p * packet + static_cast<uint32_t>(i), wma.packets[p][i]);
  }
  const uint32_t format = WmaFormatRecord(wma);
  Format f;
  ASSERT_TRUE(ReadFormat(*At<GuestWaveFormat>(format), &f));
  ASSERT_EQ(f.form, SampleForm::kDecoded);
  ASSERT_EQ(f.extra, wma.format.extra);

  // Voice 1: the whole stream. Voice 2: its record counts one packet more
  // than the data holds, so the buffer does not decode.
  struct Run {
    uint32_t packets_in_record;
    bool sound;
  } runs[] = {{count, true}, {count + 1, false}};
  for (const Run& run : runs) {
    tavel::test::LogCapture logs;
    const uint32_t frames_per_packet = static_cast<uint32_t>(wma.frame_size);
    const uint32_t cumulative = Alloc(4 * run.packets_in_record);
    for (uint32_t p = 0; p < run.packets_in_record; ++p) Store<uint32_t>(cumulative + 4 * p, (p + 1) * frames_per_packet * 2);
    const uint64_t length = uint64_t{run.packets_in_record} * frames_per_packet;

    const uint32_t buffer = Alloc(sizeof(GuestBuffer));
    auto* gb = At<GuestBuffer>(buffer);
    gb->audioBytes = packet * count;
    gb->audioData = data;
    gb->context = 0x55;
    const uint32_t record = Alloc(sizeof(GuestBufferWma));
    At<GuestBufferWma>(record)->decodedPacketCumulativeBytes = cumulative;
    At<GuestBufferWma>(record)->packetCount = run.packets_in_record;
    Buffer b;
    ASSERT_TRUE(ReadBuffer(base(), *gb, &b));
    ASSERT_TRUE(ReadWmaBuffer(base(), *At<GuestBufferWma>(record), &b));
    ASSERT_EQ(b.wma_decoded_bytes.size(), run.packets_in_record);

    Mixer mixer;
    VoiceId master = 0, v = 0;
    ASSERT_EQ(mixer.CreateMastering(1, &master), kOk);
    DecodedEndLog cb;
    ASSERT_EQ(mixer.CreateSource(f, 2.0f, &cb, {}, &v), kOk);
    ASSERT_EQ(mixer.SubmitSourceBuffer(v, b), kOk);
    ASSERT_EQ(mixer.Start(v, 0), kOk);
    const uint32_t passes = static_cast<uint32_t>(length / kMixFrames) + 2;
    std::vector<float> out(size_t{passes} * kMixFrames);
    for (uint32_t p = 0; p < passes; ++p) mixer.RenderPass(out.data() + size_t{p} * kMixFrames, 1);
    EXPECT_EQ(cb.ends, std::vector<uint32_t>{0x55});
    EXPECT_EQ(PlayedOf(mixer, v), length);
    for (size_t i = length; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "after the end, frame " << i;
    if (run.sound) {
      const size_t from = 4096, to = length - 4096;
      int crossings = 0;
      double energy = 0;
      for (size_t i = from; i < to; ++i) {
        if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
        energy += double(out[i]) * out[i];
      }
      EXPECT_NEAR(crossings / 2.0 / (double(to - from) / 48000.0), hz, 10.0);
      EXPECT_NEAR(std::sqrt(energy / double(to - from)), 0.5 / std::sqrt(2.0), 0.03);
      EXPECT_EQ(logs.Count(kUndecodable), 0u);
    } else {
      for (size_t i = 0; i < length; ++i) ASSERT_EQ(out[i], 0.0f) << "silence, frame " << i;
      EXPECT_EQ(logs.Count(kUndecodable), 1u);
    }
  }
}

TEST(AudioDecodedVoice, UndecodableBuffersAreSilenceOfTheirLengthWarnedOncePerVoice) {
  tavel::test::LogCapture logs;
  Mixer mixer;
  VoiceId master = 0;
  ASSERT_EQ(mixer.CreateMastering(1, &master), kOk);
  // ADPCM without a block size: no packet to decode.
  Format f;
  ASSERT_TRUE(DescribeFormat(2, 0, 1, 48000, 0, 4, &f));
  ASSERT_EQ(f.form, SampleForm::kDecoded);
  const std::vector<uint8_t> bytes(400, 0x11);
  DecodedEndLog cb[2];
  VoiceId v[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(mixer.CreateSource(f, 2.0f, &cb[i], {}, &v[i]), kOk);
    for (uint32_t length : {300u, 500u}) {
      Buffer b;
      b.audio = bytes.data();
      b.bytes = static_cast<uint32_t>(bytes.size());
      b.play_length = length;
      b.context = length;
      ASSERT_EQ(mixer.SubmitSourceBuffer(v[i], b), kOk);
    }
    ASSERT_EQ(mixer.Start(v[i], 0), kOk);
  }
  EXPECT_EQ(logs.Count(kUndecodable), 2u);
  std::vector<float> out(kMixFrames);
  // The first buffer's 300 frames end in the second pass, the second's 500
  // more in the fourth; then the voice starves.
  const struct {
    uint32_t passes;
    std::vector<uint32_t> ends;
    uint64_t played;
  } steps[] = {{1, {}, 256}, {1, {300}, 512}, {1, {300}, 768}, {1, {300, 500}, 800}, {1, {300, 500}, 800}};
  for (const auto& step : steps) {
    for (uint32_t p = 0; p < step.passes; ++p) {
      mixer.RenderPass(out.data(), 1);
      for (float s : out) ASSERT_EQ(s, 0.0f);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(cb[i].ends, step.ends) << "voice " << i;
      EXPECT_EQ(PlayedOf(mixer, v[i]), step.played) << "voice " << i;
    }
  }
  EXPECT_EQ(logs.Count(kUndecodable), 2u);
}

}  // namespace
