// The library's reverb: WetDryMix 0 passes the dry signal, an impulse's tail
// falls 60 dB in DecayTime (within 10%), and it runs as a submix effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "guest_fixture.h"
#include "xdk/xaudio2/mixer.h"
#include "xdk/xaudio2/records.h"

namespace {

using xdk::xaudio2::Reverb;
using xdk::xaudio2::ReverbParameters;

TEST(AudioReverb, WetDryMixZeroPassesTheDrySignal) {
  Reverb reverb(2);
  ReverbParameters p;
  p.wet_dry_mix = 0.0f;
  reverb.SetParameters(p);
  std::vector<float> samples(2 * 4800);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.01f * static_cast<float>(i));
  const std::vector<float> dry = samples;
  reverb.Process(samples.data(), 4800);
  EXPECT_EQ(samples, dry);
}

// The reverberation time as rooms are measured: the backward-integrated
// energy of the impulse response (Schroeder), the time it takes to fall from
// -5 dB to -35 dB, doubled (a 60 dB fall at that rate).
double SixtyDbTime(float decay_time, float room_size) {
  Reverb reverb(1);
  ReverbParameters p;
  p.decay_time = decay_time;
  p.room_size = room_size;
  reverb.SetParameters(p);
  const uint32_t frames = static_cast<uint32_t>(48000 * decay_time * 2.0f);
  std::vector<float> s(frames, 0.0f);
  s[0] = 1.0f;
  reverb.Process(s.data(), frames);
  std::vector<double> remaining(frames + 1, 0.0);
  for (uint32_t i = frames; i-- > 0;) remaining[i] = remaining[i + 1] + double(s[i]) * s[i];
  auto first_below = [&](double db) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (10.0 * std::log10(remaining[i] / remaining[0]) <= db) return i / 48000.0;
    }
    return 1e9;
  };
  return 2.0 * (first_below(-35.0) - first_below(-5.0));
}

TEST(AudioReverb, ImpulseTailFallsSixtyDecibelsInDecayTime) {
  for (float decay : {0.5f, 1.5f, 4.0f}) {
    for (float room : {20.0f, 100.0f}) {
      const double t = SixtyDbTime(decay, room);
      EXPECT_NEAR(t, decay, 0.1 * decay) << "decay " << decay << " room " << room;
    }
  }
}

class AudioReverbGuestTest : public tavel::test::GuestTest {};

TEST_F(AudioReverbGuestTest, ParameterBlockDrivesTheSubmixEffect) {
  const uint32_t a = Alloc(56);
  Store<float>(a + 0, 0.0f);   // WetDryMix
  Store<uint8_t>(a + 8, 7);    // ReverbDelay
  Store<float>(a + 40, 2.5f);  // DecayTime
  Store<float>(a + 48, 40.0f); // RoomSize
  const ReverbParameters p =
      xdk::xaudio2::ReadReverbParameters(*reinterpret_cast<xdk::xaudio2::GuestReverbParameters*>(
          kiln::memory::Translate(base(), a)));
  EXPECT_EQ(p.reverb_delay, 7);
  EXPECT_EQ(p.decay_time, 2.5f);
  EXPECT_EQ(p.room_size, 40.0f);

  using namespace xdk::xaudio2;
  Mixer mixer;
  VoiceId master = 0, submix = 0, source = 0;
  ASSERT_EQ(mixer.CreateMastering(1, &master), kOk);
  ASSERT_EQ(mixer.CreateSubmix(1, 0, {}, &submix), kOk);
  ASSERT_EQ(mixer.SetReverb(submix, p, 0), kOk);
  ReverbParameters back;
  ASSERT_EQ(mixer.GetReverb(submix, &back), kOk);
  EXPECT_EQ(back.decay_time, 2.5f);
  EXPECT_EQ(mixer.SetReverb(master, p, 0), kInvalidArg);
  Format f;
  ASSERT_TRUE(DescribeFormat(3, 0, 1, 48000, 4, 32, &f));
  ASSERT_EQ(mixer.CreateSource(f, 2.0f, nullptr, {{submix}}, &source), kOk);
  const uint8_t half[4] = {0x3F, 0x00, 0x00, 0x00};
  Buffer b;
  b.audio = half;
  b.bytes = 4;
  ASSERT_EQ(mixer.SubmitSourceBuffer(source, b), kOk);
  ASSERT_EQ(mixer.Start(source, 0), kOk);
  std::vector<float> out(256);
  mixer.RenderPass(out.data(), 1);
  EXPECT_EQ(out[0], 0.5f);  // all dry
  EXPECT_EQ(out[1], 0.0f);
}

}  // namespace
