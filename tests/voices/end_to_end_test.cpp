// A voice from a PCM resource, started as the cue layer starts one (voice
// start, segment push, begin playback) and updated every frame: on an
// output it plays to its end through the in-memory feed, its buffer end
// comes back from the library's processing thread, its samples come out of
// the output, and it stops to state 1; with no output device it runs
// virtually and ends at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/record.h"
#include "files/resources/resource.h"
#include "kiln/audio/manual_output.h"
#include "kiln/function_registry.h"
#include "voice_test_support.h"
#include "voices/command_queue.h"
#include "voices/device_switch.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/voice_control.h"
#include "voices/voice_feed.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/guest_library.h"
#include "xdk/xaudio2/records.h"
#include "xdk/xdk.h"

namespace {

namespace av = vel::voices;

constexpr uint32_t kFrames = 2400;  // 0.05 s at 48 kHz
constexpr int16_t kLevel = 16384;    // 0.5
constexpr float kFrameTime = 0.02f;
constexpr uint32_t kFrameDeltaWord = 0x824E5A8Cu;

class VoiceEndToEndTest : public tavel::test::VoiceLayerTest {
 protected:
  void SetUp() override {
    VoiceLayerTest::SetUp();
    for (uint32_t a : {av::kFloatSubFormat, av::kPcmSubFormat, av::kPlainSubFormat}) {
      for (uint32_t i = 0; i < 16; ++i) Store<uint8_t>(a + i, static_cast<uint8_t>(a + i));
    }
    auto name = [](const char* n, PPCFunc* fn) {
      if (!kiln::runtime::FindFunctionByName(n)) kiln::runtime::AssignSyntheticAddress(n, fn);
    };
    name("vel_ADAudioMgrBC_Shutdown", +[](PPCContext&, uint8_t*) {});
    name("vel_ADVoice_AcquireActiveSlot", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    // The cue layer's frequency: unchanged (the voice's target stays its rate).
    name("vel_ADVoice_ComputeFrequency", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    name("test e2e voice parameters", +[](PPCContext&, uint8_t*) {});
    voice_class_ = Alloc(16);
    for (uint32_t i = 0; i < 4; ++i) {
      Store<uint32_t>(voice_class_ + 4 * i, kiln::runtime::GuestAddressOfName("test e2e voice parameters"));
    }
    Store<float>(kFrameDeltaWord, kFrameTime);
    Call(&vel_ADVoiceMgrImp_Construct, av::kVoiceMgr);
  }
  void TearDown() override {
    xdk::xaudio2::SetOutputOpener(nullptr);
    VoiceLayerTest::TearDown();
  }

  ADVoice* V() { return vel::base::Rec<ADVoice>(base(), voice_); }

  // The library opens a manual output (on the "null" setting), kept in output_.
  void UseManualOutput() {
    ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "null"));
    xdk::xaudio2::SetOutputOpener([this](std::string_view, uint32_t, uint32_t channels) {
      auto out = std::make_unique<kiln::audio::ManualOutput>(channels);
      output_ = out.get();
      return out;
    });
  }

  // Starts the voice as the cue layer does: start on its source, push the
  // first segment, begin playback.
  // A preparing voice (state 0x20) with the mono-only option, as the cue
  // layer leaves it before its start.
  ADVoice* NewVoice() {
    voice_ = Alloc(sizeof(ADVoice));
    ADVoice* v = V();
    v->classTable = voice_class_;
    v->linkWord = -1;
    v->activeSlot = -1;
    v->reverbSlot = -1;
    v->hardwareIndex = -1;
    v->generation = 255u;
    v->state = 0x20u;
    v->flags = 0x2u;
    return v;
  }

  void StartVoice() {
    ADVoice* v = NewVoice();
    const uint32_t resource = ResidentPcmSound(kFrames, kLevel, 2);
    v = V();
    v->targetFrequency = 48000.0f;
    v->currentSource = ADVoiceSource{1u, resource};
    const uint64_t source = (uint64_t{1} << 32) | resource;
    ASSERT_EQ(Call<uint32_t>(&vel_ADVoice_Start, voice_, source) & 0xFF, 1u);
    Call(&vel_ADVoice_PushSegment, voice_);
    Call(&vel_ADVoice_BeginPlayback, voice_);
    ASSERT_EQ(V()->state, 0x40u);
  }

  uint32_t voice_ = 0, voice_class_ = 0;
  kiln::audio::ManualOutput* output_ = nullptr;
};

TEST_F(VoiceEndToEndTest, PlaysToItsEndOnTheOutput) {
  kiln::audio::ManualOutput*& output = output_;
  UseManualOutput();
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  ASSERT_EQ(Load<uint32_t>(av::kDeviceIndex), 0u);
  ASSERT_NE(output, nullptr);
  StartVoice();
  ASSERT_NE(V()->platformVoice, 0u);
  EXPECT_EQ(V()->segmentLengths[0], kFrames);
  EXPECT_EQ(V()->flags & 0x2u, 0x2u);

  // A frame: the voice update, the audio thread's commands (the gate stays
  // open, as between updates), then one pass of 256 frames. The voice stops
  // once its buffer has ended and the platform voice holds no buffer.
  const uint32_t queue = Load<uint32_t>(av::kCommandQueue);
  auto pending = [&] {
    vel::base::Lock(ctx(), base(), queue + offsetof(ADVoiceCommandQueue, queueLock));
    const uint32_t n = vel::base::Rec<ADVoiceCommandQueue>(base(), queue)->count;
    vel::base::Unlock(ctx(), base(), queue + offsetof(ADVoiceCommandQueue, queueLock));
    return n;
  };
  Call(&xdk::SetEvent, static_cast<uint32_t>(vel::base::Rec<ADVoiceCommandQueue>(base(), queue)->runGate));
  uint32_t passes = 0;
  for (;;) {
    Call(&vel_ADVoice_Update, voice_, kFrameTime);
    if (V()->state == 1u || passes == 40) break;
    for (int i = 0; i < 2000 && pending() != 0u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(output->RenderPasses(1));
    ++passes;
  }
  EXPECT_EQ(V()->state, 1u);
  // The last frames play in pass 10 (2400 / 256 rounded up); the update
  // after it sees the buffer ended: 0.053 s.
  EXPECT_EQ(passes, (kFrames + 255) / 256);
  EXPECT_EQ(V()->platformVoice, 0u);
  // The slot went back: the voice heads the idle list.
  EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, idleHead)), voice_);

  // The sound's frames come out of the output, each at one level on both
  // channels, and nothing after them.
  const std::vector<float> samples = output->Samples();
  ASSERT_GE(samples.size(), 2u * kFrames);
  uint32_t sounding = 0;
  const float level = samples[0];
  EXPECT_GT(level, 0.0f);
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    if (samples[i] == 0.0f && samples[i + 1] == 0.0f) continue;
    ++sounding;
    EXPECT_FLOAT_EQ(samples[i], level) << i;
    EXPECT_FLOAT_EQ(samples[i + 1], level) << i;
  }
  EXPECT_EQ(sounding, kFrames);
  // 16384 / 32768 at volume 1 through the library's default mono matrix (1 to each channel).
  EXPECT_FLOAT_EQ(level, 0.5f);

  CallAt(0x820A2AD0u);
  CallAt(0x8209C5D0u);
  EXPECT_EQ(xdk::xaudio2::LiveEngineCount(), 0u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 0u);
  EXPECT_EQ(Load<uint32_t>(av::kCommandQueue), 0u);
}

TEST_F(VoiceEndToEndTest, RunsVirtuallyWithoutADevice) {
  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "none"));
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  ASSERT_EQ(Load<uint32_t>(av::kDeviceIndex), 0xFFFFFFFFu);
  StartVoice();
  EXPECT_EQ(V()->platformVoice, 0u);
  EXPECT_EQ(V()->flags & 0x300000u, 0x300000u);
  V()->bufferEnded = 1;  // the voice side starts the virtual clock with the play
  uint32_t frames = 0;
  while (V()->state != 1u && frames < 40) {
    ++frames;
    Call(&vel_ADVoice_Update, voice_, kFrameTime);
  }
  EXPECT_EQ(V()->state, 1u);
  // The virtual clock passes the sound's 0.05 s in frame 3 (0.06 s): like
  // the output run (0.053 s), it ends within one step after the sound.
  EXPECT_EQ(frames, 3u);
  EXPECT_NEAR(V()->virtualTime, 0.05f, 1e-6f);
  // The slot went back: the voice heads the idle list.
  EXPECT_EQ(Load<uint32_t>(av::kVoiceMgr + offsetof(ADVoiceMgr, idleHead)), voice_);
  CallAt(0x820A2AD0u);
  CallAt(0x8209C5D0u);
  EXPECT_EQ(Load<uint32_t>(av::kCommandQueue), 0u);
}

// A device switch to the same device and channel count keeps the engine
// and the voice's platform voice; a changed channel count rebuilds the
// engine after the old engine's voices are gone, and the voice gets a new
// platform voice and plays on to its end.
TEST_F(VoiceEndToEndTest, DeviceSwitchKeepsTheVoicePlaying) {
  kiln::audio::ManualOutput*& output = output_;
  UseManualOutput();
  if (!kiln::runtime::FindFunctionByName("vel_ADVoiceMgr_ReattachMovieAudio")) {
    kiln::runtime::AssignSyntheticAddress("vel_ADVoiceMgr_ReattachMovieAudio", +[](PPCContext&, uint8_t*) {});
  }
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  StartVoice();
  Store<uint32_t>(av::kVoiceMgr, voice_);  // the voice holds slot 0
  ASSERT_TRUE(output->RenderPasses(2));
  const uint32_t engine = Load<uint32_t>(av::kAudioEngine), platform = V()->platformVoice;
  const uint32_t live = xdk::xaudio2::LiveVoiceCount();

  Call(&vel_ADAudioMgrImp_SwitchOutputDevice, 0u, 2u);
  EXPECT_EQ(Load<uint32_t>(av::kAudioEngine), engine);
  EXPECT_EQ(V()->platformVoice, platform);
  EXPECT_EQ(V()->state, 0x40u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), live);

  Call(&vel_ADAudioMgrImp_SwitchOutputDevice, 0u, 1u);
  EXPECT_EQ(xdk::xaudio2::LiveEngineCount(), 1u);
  EXPECT_FALSE(logs_.Contains("released audio engine"));
  ASSERT_NE(V()->platformVoice, 0u);
  EXPECT_EQ(V()->flags & 0x100000u, 0u);
  EXPECT_EQ(V()->state, 0x40u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), live);  // the old engine's voices went with it
  uint32_t passes = 0;
  while (V()->state != 1u && passes < 40) {
    Call(&vel_ADVoice_Update, voice_, kFrameTime);
    if (V()->state == 1u) break;
    ASSERT_TRUE(output->RenderPasses(1));
    ++passes;
  }
  EXPECT_EQ(V()->state, 1u);
  Store<uint32_t>(av::kVoiceMgr, 0u);
  CallAt(0x820A2AD0u);
  CallAt(0x8209C5D0u);
  EXPECT_EQ(xdk::xaudio2::LiveEngineCount(), 0u);
  EXPECT_EQ(xdk::xaudio2::LiveVoiceCount(), 0u);
}

// A start on the placeholder source (a sound entry whose format is stereo):
// the voice waits in state 0x100 with the creation value as its countdown,
// submits nothing, and loses the mono-only option.
TEST_F(VoiceEndToEndTest, PlaceholderStart) {
  UseManualOutput();
  ASSERT_EQ(CallAt<uint32_t>(0x8209CE90u) & 0xFF, 1u);
  const uint32_t entry = Alloc(0x20), format = Alloc(sizeof(xdk::xaudio2::GuestWaveFormat));
  auto* f = vel::base::Rec<xdk::xaudio2::GuestWaveFormat>(base(), format);
  f->formatTag = uint16_t{1};
  f->channels = uint16_t{2};
  f->samplesPerSec = 48000u;
  f->blockAlign = uint16_t{4};
  f->bitsPerSample = uint16_t{16};
  Store<uint32_t>(entry + 0x14, format);
  ADVoice* v = NewVoice();
  v->creationValue = 0.75f;
  v->currentSource = ADVoiceSource{0u, 0xFFFFFFFEu};
  ASSERT_EQ(Call<uint32_t>(&vel_ADVoice_Start, voice_, uint64_t{entry}) & 0xFF, 1u);
  EXPECT_EQ(V()->state, 0x100u);
  EXPECT_EQ(V()->currentSource.address, entry);
  EXPECT_EQ(V()->secondValue, 0.75f);
  EXPECT_EQ(V()->flags & 0x2u, 0u);
  ASSERT_NE(V()->platformVoice, 0u);
  EXPECT_EQ(vel::base::Rec<xdk::xaudio2::GuestBuffer>(base(), av::SourceBufferAt(voice_, 0))->audioData, 0u);
  EXPECT_EQ(av::PlatformQueuedBuffers(ctx(), base(), V()->platformVoice, 0u), 0u);
  Call(&vel_ADVoice_Stop, voice_, 1u, 0u);
  CallAt(0x820A2AD0u);
  CallAt(0x8209C5D0u);
}

}  // namespace
