// The console audio library's guest records: formats, buffers, voice state
// and device details read and written big-endian in fresh guest memory.
#include <gtest/gtest.h>

#include "guest_fixture.h"
#include "xdk/xaudio2/records.h"

namespace {

using namespace xdk::xaudio2;

class AudioRecordsTest : public tavel::test::GuestTest {
 protected:
  template <typename T>
  T* At(uint32_t address) {
    return reinterpret_cast<T*>(kiln::memory::Translate(base(), address));
  }
};

TEST_F(AudioRecordsTest, FormatsByTagAndSubFormat) {
  struct Case {
    uint16_t tag;
    uint32_t sub_data1;
    uint16_t channels, bits;
    uint32_t rate;
    bool valid;
    SampleForm form;
  } cases[] = {
      {1, 0, 2, 16, 48000, true, SampleForm::kS16},
      {3, 0, 1, 32, 44100, true, SampleForm::kF32},
      {0xFFFE, 1, 6, 24, 48000, true, SampleForm::kS24},
      {0xFFFE, 3, 2, 32, 48000, true, SampleForm::kF32},
      {0xFFFE, 0x00010001, 2, 16, 48000, true, SampleForm::kSilence},  // not a tag word
      {0x166, 0, 2, 16, 48000, true, SampleForm::kDecoded},            // decoded formats
      {1, 0, 0, 16, 48000, false, SampleForm::kSilence},
      {1, 0, 9, 16, 48000, false, SampleForm::kSilence},
      {1, 0, 2, 16, 0, false, SampleForm::kSilence},
  };
  for (const Case& c : cases) {
    const uint32_t a = Alloc(sizeof(GuestWaveFormat));
    auto* f = At<GuestWaveFormat>(a);
    f->formatTag = c.tag;
    f->channels = c.channels;
    f->samplesPerSec = c.rate;
    f->bitsPerSample = c.bits;
    f->blockAlign = static_cast<uint16_t>(c.channels * c.bits / 8);
    f->subFormatData1 = c.sub_data1;
    EXPECT_EQ(Load<uint16_t>(a + 2), c.channels);  // big-endian at the documented offset
    Format out;
    ASSERT_EQ(ReadFormat(*f, &out), c.valid) << std::hex << c.tag;
    if (c.valid) {
      EXPECT_EQ(out.form, c.form) << std::hex << c.tag;
      EXPECT_EQ(out.rate, c.rate);
    }
  }
}

TEST_F(AudioRecordsTest, BufferAndVoiceState) {
  const uint32_t data = Alloc(64);
  Store<uint16_t>(data, 0x1234);
  const uint32_t a = Alloc(sizeof(GuestBuffer));
  const uint32_t words[9] = {0x40, 64, data, 2, 10, 4, 3, 255, 0x20A30005};
  for (int i = 0; i < 9; ++i) Store<uint32_t>(a + 4 * i, words[i]);
  Buffer b;
  ASSERT_TRUE(ReadBuffer(base(), *At<GuestBuffer>(a), &b));
  EXPECT_EQ(b.flags, 0x40u);
  EXPECT_EQ(b.bytes, 64u);
  EXPECT_EQ(b.audio[0], 0x12);
  EXPECT_EQ(b.play_begin, 2u);
  EXPECT_EQ(b.play_length, 10u);
  EXPECT_EQ(b.loop_begin, 4u);
  EXPECT_EQ(b.loop_length, 3u);
  EXPECT_EQ(b.loop_count, 255u);
  EXPECT_EQ(b.context, 0x20A30005u);
  Store<uint32_t>(a + 8, 0);
  EXPECT_FALSE(ReadBuffer(base(), *At<GuestBuffer>(a), &b));
  Store<uint32_t>(a + 8, 0xFFFFFFF0);  // runs past the end of the address space
  EXPECT_FALSE(ReadBuffer(base(), *At<GuestBuffer>(a), &b));

  const uint32_t s = Alloc(sizeof(GuestVoiceState));
  WriteVoiceState({0xCAFE, 3, 0x100000002ull}, At<GuestVoiceState>(s));
  EXPECT_EQ(Load<uint32_t>(s), 0xCAFEu);
  EXPECT_EQ(Load<uint32_t>(s + 4), 3u);
  EXPECT_EQ(Load<uint32_t>(s + 8), 1u);
  EXPECT_EQ(Load<uint32_t>(s + 12), 2u);
}

TEST_F(AudioRecordsTest, DeviceDetailsOfTheNullDevice) {
  const auto devices = kiln::audio::EnumerateDevices("null");
  ASSERT_EQ(devices.size(), 1u);
  const uint32_t a = Alloc(sizeof(GuestDeviceDetails));
  WriteDeviceDetails(devices[0], At<GuestDeviceDetails>(a));
  const char16_t expected[] = u"null";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Load<uint16_t>(a + 2 * i), expected[i]);
    EXPECT_EQ(Load<uint16_t>(a + 512 + 2 * i), expected[i]);
  }
  EXPECT_EQ(Load<uint32_t>(a + 1024), 0xFu);
  EXPECT_EQ(Load<uint16_t>(a + 1030), 2u);
  EXPECT_EQ(Load<uint32_t>(a + 1032), 48000u);
  EXPECT_EQ(Load<uint32_t>(a + 1048), 0x3u);
  // A name longer than the field is cut and stays terminated.
  kiln::audio::DeviceInfo longer{"x", std::u16string(300, u'a'), 0, 6};
  WriteDeviceDetails(longer, At<GuestDeviceDetails>(a));
  EXPECT_EQ(Load<uint16_t>(a + 2 * 254), u'a');
  EXPECT_EQ(Load<uint16_t>(a + 2 * 255), 0u);
  EXPECT_EQ(Load<uint32_t>(a + 1024), 0u);
  EXPECT_EQ(Load<uint16_t>(a + 1030), 6u);
  EXPECT_EQ(Load<uint32_t>(a + 1048), 0x3Fu);
}

// A valid format the mixer has no samples for makes a voice of silence, with
// one warning naming the tag; its buffers still end with their contexts.
TEST_F(AudioRecordsTest, UnsupportedTagPlaysSilenceWithOneWarning) {
  Mixer mixer;
  VoiceId master = 0, v = 0;
  ASSERT_EQ(mixer.CreateMastering(1, &master), kOk);
  const uint32_t a = Alloc(sizeof(GuestWaveFormat));
  auto* f = At<GuestWaveFormat>(a);
  f->formatTag = 0x0050;
  f->channels = 1;
  f->samplesPerSec = 48000;
  f->blockAlign = 2;
  f->bitsPerSample = 16;
  Format format;
  ASSERT_TRUE(ReadFormat(*f, &format));
  ASSERT_EQ(mixer.CreateSource(format, 2.0f, nullptr, {}, &v), kOk);
  EXPECT_EQ(logs_.Count("format tag 0x0050 is not supported"), 1u);
  std::vector<uint8_t> data(512, 0x7F);
  Buffer b;
  b.audio = data.data();
  b.bytes = 512;
  b.context = 77;
  ASSERT_EQ(mixer.SubmitSourceBuffer(v, b), kOk);
  ASSERT_EQ(mixer.Start(v, 0), kOk);
  std::vector<float> out(256);
  mixer.RenderPass(out.data(), 1);
  EXPECT_EQ(out, std::vector<float>(256, 0.0f));
  VoiceState st;
  ASSERT_EQ(mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.buffers_queued, 0u);  // 256 frames of 2 bytes: ended in this pass
  EXPECT_EQ(logs_.Count("is not supported"), 1u);
}

}  // namespace
