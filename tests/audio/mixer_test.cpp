// The console audio library's mixing core on the manual output: levels,
// resampling, routing, submix chains, operation sets, play and loop regions,
// callbacks and voice state, and a real-time run on SDL's dummy driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

#include "kiln/audio/manual_output.h"
#include "kiln/audio/output.h"
#include "xdk/xaudio2/mixer.h"

namespace {

using namespace xdk::xaudio2;

// Big-endian sample data as guest memory holds it.
std::vector<uint8_t> FloatsBe(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * 4);
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<uint8_t>(bits >> (24 - 8 * k));
  }
  return out;
}

Format FloatFormat(uint16_t channels, uint32_t rate = 48000) {
  Format f;
  EXPECT_TRUE(DescribeFormat(3, 0, channels, rate, static_cast<uint16_t>(4 * channels), 32, &f));
  return f;
}

Buffer BufferOf(const std::vector<uint8_t>& data, uint32_t context, uint32_t flags = 0) {
  Buffer b;
  b.audio = data.data();
  b.bytes = static_cast<uint32_t>(data.size());
  b.context = context;
  b.flags = flags;
  return b;
}

class Recorder final : public VoiceCallbacks {
 public:
  void OnPassStart(uint32_t) override {}
  void OnPassEnd() override {}
  void OnStreamEnd() override { log.push_back("stream-end"); }
  void OnBufferStart(uint32_t c) override { log.push_back("start " + std::to_string(c)); }
  void OnBufferEnd(uint32_t c) override {
    log.push_back("end " + std::to_string(c));
    end_thread = std::this_thread::get_id();
  }
  void OnLoopEnd(uint32_t c) override { log.push_back("loop " + std::to_string(c)); }
  void OnVoiceError(uint32_t, int32_t) override { log.push_back("error"); }
  std::vector<std::string> log;
  std::thread::id end_thread;
};

struct Rig {
  explicit Rig(uint32_t out_channels = 2) : channels(out_channels) {
    EXPECT_EQ(mixer.CreateMastering(out_channels, &master), kOk);
  }
  // Renders `passes` passes and returns their interleaved samples.
  std::vector<float> Render(uint32_t passes) {
    std::vector<float> out(size_t{passes} * kMixFrames * channels);
    for (uint32_t p = 0; p < passes; ++p) mixer.RenderPass(out.data() + size_t{p} * kMixFrames * channels, channels);
    return out;
  }
  VoiceId Source(const Format& f, Recorder* cb = nullptr, std::vector<Send> sends = {}) {
    VoiceId id = 0;
    EXPECT_EQ(mixer.CreateSource(f, 2.0f, cb, sends, &id), kOk);
    return id;
  }
  Mixer mixer;
  uint32_t channels;
  VoiceId master = 0;
};

std::vector<float> Sine(double hz, uint32_t frames) {
  std::vector<float> v(frames);
  for (uint32_t i = 0; i < frames; ++i) v[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000.0));
  return v;
}

TEST(AudioMixer, SineAtHalfVolumeIntoStereoAndDoubledByRatioTwo) {
  for (float ratio : {1.0f, 2.0f}) {
    Rig rig;
    const auto data = FloatsBe(Sine(750.0, 4096));
    const VoiceId v = rig.Source(FloatFormat(1));
    ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, 1)), kOk);
    ASSERT_EQ(rig.mixer.SetVolume(v, 0.5f, 0), kOk);
    ASSERT_EQ(rig.mixer.SetFrequencyRatio(v, ratio, 0), kOk);
    ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
    const auto out = rig.Render(2);
    for (uint32_t k = 0; k < 2 * kMixFrames; ++k) {
      const float expected = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 750.0 * ratio * k / 48000.0));
      ASSERT_NEAR(out[k * 2], expected, 1e-5) << "ratio " << ratio << " frame " << k;
      ASSERT_NEAR(out[k * 2 + 1], expected, 1e-5);
    }
  }
}

// Half the source rate: every second output frame lies halfway between two
// source frames (linear interpolation).
TEST(AudioMixer, ResamplesLinearlyBetweenFrames) {
  Rig rig(1);
  const auto data = FloatsBe({0.0f, 1.0f, 0.0f, -1.0f, 0.0f});
  const VoiceId v = rig.Source(FloatFormat(1, 24000));
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, 1)), kOk);
  ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
  const auto out = rig.Render(1);
  const std::vector<float> expected{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -0.5f, 0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(AudioMixer, PcmFormsReadBigEndian) {
  struct Case {
    uint16_t tag, sub_tag, bits;
    std::vector<uint8_t> frames;  // +half, -half
  } cases[] = {
      {1, 0, 8, {0xC0, 0x40}},
      {1, 0, 16, {0x40, 0x00, 0xC0, 0x00}},
      {1, 0, 24, {0x40, 0, 0, 0xC0, 0, 0}},
      {1, 0, 32, {0x40, 0, 0, 0, 0xC0, 0, 0, 0}},
      {3, 0, 32, {0x3F, 0, 0, 0, 0xBF, 0, 0, 0}},
      {0xFFFE, 1, 16, {0x40, 0x00, 0xC0, 0x00}},
      {0xFFFE, 3, 32, {0x3F, 0, 0, 0, 0xBF, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Rig rig(1);
    Format f;
    ASSERT_TRUE(DescribeFormat(c.tag, c.sub_tag, 1, 48000, c.bits / 8, c.bits, &f)) << c.bits;
    const VoiceId v = rig.Source(f);
    ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(c.frames, 1)), kOk);
    ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
    const auto out = rig.Render(1);
    EXPECT_FLOAT_EQ(out[0], 0.5f) << c.tag << "/" << c.bits;
    EXPECT_FLOAT_EQ(out[1], -0.5f) << c.tag << "/" << c.bits;
  }
  Format f;
  EXPECT_FALSE(DescribeFormat(1, 0, 0, 48000, 2, 16, &f));
  EXPECT_FALSE(DescribeFormat(1, 0, 9, 48000, 18, 16, &f));
  EXPECT_TRUE(DescribeFormat(1, 0, 8, 48000, 16, 16, &f));
  EXPECT_FALSE(DescribeFormat(1, 0, 1, 0, 2, 16, &f));
  EXPECT_FALSE(DescribeFormat(1, 0, 1, 48000, 2, 12, &f));
}

TEST(AudioMixer, OutputMatrixRoutesAsSetAndDefaultsFanMonoOut) {
  Rig rig;
  const auto data = FloatsBe(std::vector<float>(512, 0.0f));
  std::vector<float> stereo;
  for (int i = 0; i < 256; ++i) stereo.insert(stereo.end(), {1.0f, 0.25f});
  const auto sdata = FloatsBe(stereo);
  const VoiceId v = rig.Source(FloatFormat(2));
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(sdata, 1)), kOk);
  ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
  // levels[dst * src + src_channel]: left out = 0.5 R, right out = L + R.
  const float m[] = {0.0f, 0.5f, 1.0f, 1.0f};
  ASSERT_EQ(rig.mixer.SetOutputMatrix(v, 0, 2, 2, m, 0), kOk);
  float back[4] = {};
  ASSERT_EQ(rig.mixer.GetOutputMatrix(v, 0, 2, 2, back), kOk);
  EXPECT_EQ(std::vector<float>(back, back + 4), std::vector<float>(m, m + 4));
  EXPECT_EQ(rig.mixer.SetOutputMatrix(v, 0, 2, 6, m, 0), kInvalidArg);  // not the destination's width
  const auto out = rig.Render(1);
  EXPECT_FLOAT_EQ(out[0], 0.125f);
  EXPECT_FLOAT_EQ(out[1], 1.25f);
  float mono_default[6] = {};
  const VoiceId mono = rig.Source(FloatFormat(1));
  ASSERT_EQ(rig.mixer.GetOutputMatrix(mono, 0, 1, 2, mono_default), kOk);
  EXPECT_EQ(mono_default[0], 1.0f);
  EXPECT_EQ(mono_default[1], 1.0f);
}

TEST(AudioMixer, SubmixChainMixesInStageOrder) {
  Rig rig;
  VoiceId late = 0, early = 0;
  ASSERT_EQ(rig.mixer.CreateSubmix(1, 1, {}, &late), kOk);            // to the mastering voice
  ASSERT_EQ(rig.mixer.CreateSubmix(2, 0, {{late}}, &early), kOk);     // into `late`
  const auto data = FloatsBe(std::vector<float>(512, 0.5f));
  const VoiceId v = rig.Source(FloatFormat(1), nullptr, {{early}});
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, 1)), kOk);
  ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
  ASSERT_EQ(rig.mixer.SetVolume(early, 0.5f, 0), kOk);
  const float to_left_only[] = {1.0f, 0.0f};
  ASSERT_EQ(rig.mixer.SetOutputMatrix(late, 0, 1, 2, to_left_only, 0), kOk);
  const auto out = rig.Render(1);
  // 0.5 fanned to both channels of `early`, x0.5, stereo->mono mean, left only.
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  EXPECT_EQ(rig.mixer.DestroyVoice(late), kInvalidCall);  // still a destination
}

TEST(AudioMixer, OperationSetChangesWaitForTheirCommit) {
  Rig rig(1);
  const auto data = FloatsBe(std::vector<float>(4096, 1.0f));
  const VoiceId v = rig.Source(FloatFormat(1));
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, 1)), kOk);
  ASSERT_EQ(rig.mixer.Start(v, 5), kOk);
  EXPECT_EQ(rig.Render(1)[0], 0.0f);  // not started before its commit
  ASSERT_EQ(rig.mixer.CommitChanges(5), kOk);
  EXPECT_EQ(rig.Render(1)[0], 1.0f);
  ASSERT_EQ(rig.mixer.SetVolume(v, 0.25f, 7), kOk);
  ASSERT_EQ(rig.mixer.SetFrequencyRatio(v, 2.0f, 8), kOk);
  ASSERT_EQ(rig.mixer.CommitChanges(6), kOk);
  EXPECT_EQ(rig.Render(1)[0], 1.0f);
  ASSERT_EQ(rig.mixer.CommitChanges(7), kOk);
  EXPECT_EQ(rig.Render(1)[0], 0.25f);
  float ratio = 0;
  ASSERT_EQ(rig.mixer.GetFrequencyRatio(v, &ratio), kOk);
  EXPECT_EQ(ratio, 1.0f);
  ASSERT_EQ(rig.mixer.CommitChanges(kCommitAll), kOk);
  ASSERT_EQ(rig.mixer.GetFrequencyRatio(v, &ratio), kOk);
  EXPECT_EQ(ratio, 2.0f);
}

// Frames carry their index; play 2..11 with loop 4..6 twice, then a second
// buffer that ends the stream.
TEST(AudioMixer, PlayRegionLoopsAndCallbacksInOrder) {
  Rig rig(1);
  Recorder cb;
  std::vector<float> frames(16);
  for (int i = 0; i < 16; ++i) frames[i] = static_cast<float>(i) / 100.0f;
  const auto data = FloatsBe(frames);
  const VoiceId v = rig.Source(FloatFormat(1), &cb);
  Buffer b = BufferOf(data, 0xA);
  b.play_begin = 2;
  b.play_length = 10;
  b.loop_begin = 4;
  b.loop_length = 3;
  b.loop_count = 2;
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, b), kOk);
  Buffer tail = BufferOf(data, 0xB, kEndOfStream);
  tail.play_begin = 14;
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, tail), kOk);
  VoiceState st;
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.buffers_queued, 2u);
  EXPECT_EQ(st.context, 0xAu);
  ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
  const auto out = rig.Render(1);
  const std::vector<int> expected{2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i] / 100.0f) << i;
  EXPECT_EQ(out[expected.size()], 0.0f);
  EXPECT_EQ(cb.log, (std::vector<std::string>{"start 10", "loop 10", "loop 10", "end 10", "start 11", "end 11",
                                              "stream-end"}));
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.buffers_queued, 0u);
  EXPECT_EQ(st.samples_played, 0u);  // counted from the end of the stream
  // Bad regions are refused.
  Buffer bad = BufferOf(data, 1);
  bad.play_begin = 16;
  EXPECT_EQ(rig.mixer.SubmitSourceBuffer(v, bad), kInvalidArg);
  bad.play_begin = 2;
  bad.loop_count = 1;
  bad.loop_begin = 1;
  EXPECT_EQ(rig.mixer.SubmitSourceBuffer(v, bad), kInvalidArg);
}

TEST(AudioMixer, StateAfterPassesFlushAndStopStart) {
  Rig rig(1);
  Recorder cb;
  const auto data = FloatsBe(std::vector<float>(300, 1.0f));
  const VoiceId v = rig.Source(FloatFormat(1), &cb);
  for (uint32_t c = 1; c <= 3; ++c) ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, c)), kOk);
  ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
  VoiceState st;
  rig.Render(1);
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.samples_played, 256u);
  EXPECT_EQ(st.buffers_queued, 3u);
  rig.Render(1);
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.samples_played, 512u);
  EXPECT_EQ(st.buffers_queued, 2u);
  EXPECT_EQ(st.context, 2u);
  ASSERT_EQ(rig.mixer.GetState(v, kNoSamplesPlayed, &st), kOk);
  EXPECT_EQ(st.samples_played, 0u);
  EXPECT_EQ(st.buffers_queued, 2u);
  // Stop/Start keeps the count; a stopped voice renders nothing.
  ASSERT_EQ(rig.mixer.Stop(v, 0), kOk);
  EXPECT_EQ(rig.Render(1)[0], 0.0f);
  ASSERT_EQ(rig.mixer.Start(v, 0), kOk);
  rig.Render(1);
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.samples_played, 768u);
  // A started voice keeps the buffer it plays (3) when flushed; the flushed
  // buffers' ends are reported in queue order at the next pass.
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, 4)), kOk);
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, 5)), kOk);
  ASSERT_EQ(rig.mixer.FlushSourceBuffers(v), kOk);
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.buffers_queued, 1u);
  EXPECT_EQ(st.context, 3u);
  cb.log.clear();
  rig.Render(1);
  EXPECT_EQ(cb.log, (std::vector<std::string>{"end 4", "end 5", "end 3"}));
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.buffers_queued, 0u);
  EXPECT_EQ(st.samples_played, 900u);
  // Stopped: a flush drops every buffer.
  ASSERT_EQ(rig.mixer.SubmitSourceBuffer(v, BufferOf(data, 4)), kOk);
  ASSERT_EQ(rig.mixer.Stop(v, 0), kOk);
  ASSERT_EQ(rig.mixer.FlushSourceBuffers(v), kOk);
  ASSERT_EQ(rig.mixer.GetState(v, 0, &st), kOk);
  EXPECT_EQ(st.buffers_queued, 0u);
}

class EngineRecorder final : public EngineCallbacks {
 public:
  void OnPassStart() override {}
  void OnPassEnd() override { passes.fetch_add(1); }
  void OnCriticalError(int32_t e) override { error.store(e); }
  std::atomic<int> passes{0};
  std::atomic<int32_t> error{0};
};

TEST(AudioMixer, DeviceLossReachesTheEngineCallback) {
  Mixer mixer;
  VoiceId master = 0;
  ASSERT_EQ(mixer.CreateMastering(2, &master), kOk);
  EngineRecorder engine;
  mixer.SetEngineCallbacks(&engine);
  kiln::audio::ManualOutput out(2);
  int32_t result = 0;
  std::thread processing([&] { result = RunOutputLoop(mixer, out); });
  ASSERT_TRUE(out.RenderPasses(2));
  EXPECT_EQ(engine.passes.load(), 2);
  out.LoseDevice();
  processing.join();
  EXPECT_EQ(result, kDeviceInvalidated);
  EXPECT_EQ(engine.error.load(), kDeviceInvalidated);
}

// One second at 48 kHz ends in pass ceil(48000 / 256) = 188, on the
// processing thread, under SDL's dummy driver (counted in passes, not time).
TEST(AudioMixer, OneSecondPlaysOutOnSdlDummyDriver) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto out = kiln::audio::OpenOutput("", 0, 2);
  ASSERT_NE(out, nullptr);
  Mixer mixer;
  VoiceId master = 0;
  ASSERT_EQ(mixer.CreateMastering(2, &master), kOk);
  EngineRecorder engine;
  mixer.SetEngineCallbacks(&engine);
  struct EndAtPass final : public VoiceCallbacks {
    explicit EndAtPass(EngineRecorder& e) : engine(e) {}
    void OnPassStart(uint32_t) override {}
    void OnPassEnd() override {}
    void OnStreamEnd() override {}
    void OnBufferStart(uint32_t) override {}
    void OnBufferEnd(uint32_t) override {
      pass.store(engine.passes.load() + 1);
      thread = std::this_thread::get_id();
    }
    void OnLoopEnd(uint32_t) override {}
    void OnVoiceError(uint32_t, int32_t) override {}
    EngineRecorder& engine;
    std::atomic<int> pass{0};
    std::thread::id thread;
  } cb(engine);
  const auto data = FloatsBe(Sine(440.0, 48000));
  VoiceId v = 0;
  ASSERT_EQ(mixer.CreateSource(FloatFormat(1), 2.0f, &cb, {}, &v), kOk);
  ASSERT_EQ(mixer.SubmitSourceBuffer(v, BufferOf(data, 9, kEndOfStream)), kOk);
  ASSERT_EQ(mixer.Start(v, 0), kOk);
  std::thread processing([&] { RunOutputLoop(mixer, *out); });
  const std::thread::id processing_id = processing.get_id();
  for (int i = 0; i < 4000 && cb.pass.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  out->Stop();
  processing.join();
  EXPECT_EQ(cb.pass.load(), 188);
  EXPECT_EQ(cb.thread, processing_id);
}

}  // namespace
