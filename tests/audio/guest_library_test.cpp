// The console audio library as the guest sees it: XAudio2Create, voices made
// and driven through their class tables, buffers played on the processing
// thread (a guest thread) into a manual output, callbacks through the guest
// callback objects' class tables.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <vector>

#include "guest_fixture.h"
#include "kiln/audio/manual_output.h"
#include "kiln/cvar.h"
#include "kiln/function_registry.h"
#include "kiln/system/xthread.h"
#include "xdk/xaudio2/guest_library.h"
#include "xdk/xaudio2/records.h"

namespace {

using namespace xdk::xaudio2;

struct CallbackCall {
  uint32_t object;
  uint32_t slot;
  uint32_t argument;
  uint32_t error;
  const kiln::system::XThread* thread;
  uint32_t processor;
};

std::mutex g_calls_lock;
std::vector<CallbackCall> g_calls;

template <uint32_t kSlot>
void RecordCallback(PPCContext& ctx, uint8_t*) {
  const kiln::system::XThread* thread = kiln::system::XThread::GetCurrent();
  std::lock_guard lock(g_calls_lock);
  g_calls.push_back({ctx.r3.u32, kSlot, ctx.r4.u32, ctx.r5.u32, thread, thread ? thread->processor() : 99u});
}

// Engine slots.
enum : uint32_t {
  kRelease = 2, kGetDeviceCount = 3, kGetDeviceDetails = 4, kRegisterForCallbacks = 6,
  kCreateSourceVoice = 8, kCreateSubmixVoice = 9, kCreateMasteringVoice = 10, kStopEngine = 12,
  kCommitChanges = 13,
};
// Voice slots.
enum : uint32_t {
  kSetOutputVoices = 1, kSetEffectParameters = 6, kSetVolume = 12, kGetVolume = 13, kSetOutputMatrix = 16,
  kDestroyVoice = 18, kStart = 19, kStop = 20, kSubmitSourceBuffer = 21, kFlushSourceBuffers = 22,
  kGetState = 25, kSetFrequencyRatio = 26,
};

class GuestLibraryTest : public tavel::test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    {
      std::lock_guard lock(g_calls_lock);
      g_calls.clear();
    }
    ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "null"));
    SetOutputOpener([this](std::string_view, uint32_t, uint32_t channels) {
      auto out = std::make_unique<kiln::audio::ManualOutput>(channels);
      output_ = out.get();
      return out;
    });
    // A callback object whose seven slots record their calls.
    callback_ = MakeCallbackObject<7>("voice");
    engine_callback_ = MakeCallbackObject<3>("engine");
  }
  void TearDown() override {
    if (engine_ != 0 && LiveEngineCount() != 0) V<uint32_t>(engine_, kRelease);
    SetOutputOpener(nullptr);
    GuestTest::TearDown();
  }

  template <uint32_t kSlots>
  uint32_t MakeCallbackObject(const char* kind) {
    static PPCFunc* const kFns[] = {&RecordCallback<0>, &RecordCallback<1>, &RecordCallback<2>, &RecordCallback<3>,
                                    &RecordCallback<4>, &RecordCallback<5>, &RecordCallback<6>};
    const uint32_t table = Alloc(4 * kSlots);
    for (uint32_t i = 0; i < kSlots; ++i) {
      const std::string name = std::string("test ") + kind + " callback " + std::to_string(i);
      if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, kFns[i]);
      Store<uint32_t>(table + 4 * i, kiln::runtime::GuestAddressOfName(name));
    }
    const uint32_t object = Alloc(16);
    Store<uint32_t>(object, table);
    return object;
  }

  template <typename R = uint32_t, typename... Args>
  R V(uint32_t object, uint32_t slot, Args... args) {
    return vel::guest::CallVirtual<R>(ctx(), base(), object, slot, args...);
  }

  // An engine (processor mask 0x10: hardware thread 4) with a mastering voice.
  void MakeEngine(uint32_t channels = 2) {
    const uint32_t out = Alloc(4);
    ASSERT_EQ(Call<uint32_t>(&xdk::XAudio2Create, out, 0u, 0x10u), 0u);
    engine_ = Load<uint32_t>(out);
    ASSERT_NE(engine_, 0u);
    ASSERT_EQ(V(engine_, kRegisterForCallbacks, engine_callback_), 0u);
    ASSERT_EQ(V(engine_, kCreateMasteringVoice, out, channels, 48000u, 0u, 0u, 0u), 0u);
    mastering_ = Load<uint32_t>(out);
    ASSERT_NE(output_, nullptr);
  }

  uint32_t Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint32_t f = Alloc(sizeof(GuestWaveFormat));
    auto* w = vel::mem::at<GuestWaveFormat>(f);
    w->formatTag = tag;
    w->channels = channels;
    w->samplesPerSec = rate;
    w->bitsPerSample = bits;
    w->blockAlign = static_cast<uint16_t>(channels * bits / 8);
    w->avgBytesPerSec = rate * w->blockAlign;
    return f;
  }

  uint32_t Source(uint32_t format, uint32_t sends = 0, float max_ratio = 2.0f) {
    const uint32_t out = Alloc(4);
    EXPECT_EQ(V(engine_, kCreateSourceVoice, out, format, 0u, max_ratio, callback_, sends, 0u), 0u);
    return Load<uint32_t>(out);
  }

  // A mono float buffer of `frames` samples of value(i), with a context.
  uint32_t FloatBuffer(uint32_t frames, uint32_t context, float (*value)(uint32_t)) {
    const uint32_t data = Alloc(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) Store<float>(data + 4 * i, value(i));
    const uint32_t b = Alloc(sizeof(GuestBuffer));
    auto* g = vel::mem::at<GuestBuffer>(b);
    g->audioBytes = frames * 4;
    g->audioData = data;
    g->context = context;
    return b;
  }

  std::vector<CallbackCall> Calls(uint32_t object) {
    std::lock_guard lock(g_calls_lock);
    std::vector<CallbackCall> out;
    for (const auto& c : g_calls) {
      if (c.object == object) out.push_back(c);
    }
    return out;
  }

  kiln::audio::ManualOutput* output_ = nullptr;
  uint32_t engine_ = 0, mastering_ = 0, callback_ = 0, engine_callback_ = 0;
};

float Sine1k(uint32_t i) { return static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)); }
float One(uint32_t) { return 1.0f; }

// A 1 kHz float sine at volume 0.5 into a stereo mastering voice comes out
// at half level on both channels; its buffer start and end reach the guest
// callback object on the processing thread (a guest thread on hardware
// thread 4), with the buffer's context.
TEST_F(GuestLibraryTest, SineAtHalfVolumePlaysOnTheProcessingThread) {
  MakeEngine();
  const uint32_t voice = Source(Format(3, 1, 48000, 32));
  ASSERT_NE(voice, 0u);
  ASSERT_EQ(V(voice, kSetVolume, 0.5f, 0u), 0u);
  ASSERT_EQ(V(voice, kSubmitSourceBuffer, FloatBuffer(1024, 0xC0DE, &Sine1k), 0u), 0u);
  ASSERT_EQ(V(voice, kStart, 0u, 0u), 0u);
  ASSERT_TRUE(output_->RenderPasses(5));
  const std::vector<float> s = output_->Samples();
  ASSERT_GE(s.size(), 1280u * 2);
  for (uint32_t i = 0; i < 1024; ++i) {
    ASSERT_NEAR(s[2 * i], 0.5f * Sine1k(i), 1e-6f) << i;
    ASSERT_NEAR(s[2 * i + 1], 0.5f * Sine1k(i), 1e-6f) << i;
  }
  for (uint32_t i = 1024; i < 1280; ++i) EXPECT_EQ(s[2 * i], 0.0f);  // played out

  std::vector<CallbackCall> ends;
  for (const auto& c : Calls(callback_)) {
    if (c.slot == 3 || c.slot == 4) ends.push_back(c);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].slot, 3u);
  EXPECT_EQ(ends[1].slot, 4u);
  EXPECT_EQ(ends[1].argument, 0xC0DEu);
  ASSERT_NE(ends[1].thread, nullptr);
  EXPECT_NE(ends[1].thread, &thread());
  EXPECT_EQ(ends[1].processor, 4u);
  // Pass start and end of the voice and of the engine callback, every pass.
  EXPECT_FALSE(Calls(engine_callback_).empty());
}

// Frequency ratio 2 reads the source twice as fast: a 1 kHz sine comes out
// at 2 kHz (sample i is the source's sample 2i).
TEST_F(GuestLibraryTest, FrequencyRatioTwoDoublesTheFrequency) {
  MakeEngine(1);
  const uint32_t voice = Source(Format(3, 1, 48000, 32));
  ASSERT_EQ(V(voice, kSetFrequencyRatio, 2.0f, 0u), 0u);
  ASSERT_EQ(V(voice, kSubmitSourceBuffer, FloatBuffer(2048, 1, &Sine1k), 0u), 0u);
  ASSERT_EQ(V(voice, kStart, 0u, 0u), 0u);
  ASSERT_TRUE(output_->RenderPasses(2));
  const std::vector<float> s = output_->Samples();
  for (uint32_t i = 0; i < 512; ++i) ASSERT_NEAR(s[i], Sine1k(2 * i), 1e-5f) << i;
}

// Changes under operation set 3 wait for CommitChanges(3); set 0 commits
// everything; an output matrix sends a mono voice to the right channel only.
TEST_F(GuestLibraryTest, OperationSetsWaitForTheirCommitAndMatricesRoute) {
  MakeEngine();
  const uint32_t voice = Source(Format(3, 1, 48000, 32));
  const uint32_t levels = Alloc(8);
  Store<float>(levels, 0.0f);
  Store<float>(levels + 4, 1.0f);
  ASSERT_EQ(V(voice, kSetOutputMatrix, mastering_, 1u, 2u, levels, 0u), 0u);
  ASSERT_EQ(V(voice, kSubmitSourceBuffer, FloatBuffer(48000, 1, &One), 0u), 0u);
  ASSERT_EQ(V(voice, kStart, 0u, 0u), 0u);
  ASSERT_EQ(V(voice, kSetVolume, 0.25f, 3u), 0u);
  ASSERT_TRUE(output_->RenderPasses(1));
  EXPECT_EQ(output_->Samples()[0], 0.0f);
  EXPECT_EQ(output_->Samples()[1], 1.0f);  // set 3 not committed yet
  ASSERT_EQ(V(engine_, kCommitChanges, 5u), 0u);
  const uint32_t volume = Alloc(4);
  V<void>(voice, kGetVolume, volume);
  EXPECT_EQ(Load<float>(volume), 1.0f);
  ASSERT_EQ(V(engine_, kCommitChanges, 3u), 0u);
  V<void>(voice, kGetVolume, volume);
  EXPECT_EQ(Load<float>(volume), 0.25f);
  output_->ClearSamples();
  ASSERT_TRUE(output_->RenderPasses(1));
  EXPECT_EQ(output_->Samples()[1], 0.25f);
}

// GetState after each pass: the buffer's context, one queued buffer, the
// frames played; flag 0x100 leaves the played count as it was; a flush of a
// stopped voice empties the queue and reports the buffer's end.
TEST_F(GuestLibraryTest, StateAfterPassesFlushAndStopStart) {
  MakeEngine();
  const uint32_t voice = Source(Format(3, 1, 48000, 32));
  ASSERT_EQ(V(voice, kSubmitSourceBuffer, FloatBuffer(4096, 0x77, &One), 0u), 0u);
  ASSERT_EQ(V(voice, kStart, 0u, 0u), 0u);
  const uint32_t state = Alloc(sizeof(GuestVoiceState));
  for (uint32_t pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(output_->RenderPasses(1));
    V<void>(voice, kGetState, state, 0u);
    EXPECT_EQ(Load<uint32_t>(state), 0x77u);
    EXPECT_EQ(Load<uint32_t>(state + 4), 1u);
    EXPECT_EQ(Load<uint64_t>(state + 8), 256u * pass);
  }
  Store<uint64_t>(state + 8, 0x1234);
  V<void>(voice, kGetState, state, 0x100u);
  EXPECT_EQ(Load<uint64_t>(state + 8), 0x1234u);
  // Stop and Start keep the count.
  ASSERT_EQ(V(voice, kStop, 0u, 0u), 0u);
  ASSERT_TRUE(output_->RenderPasses(1));
  ASSERT_EQ(V(voice, kStart, 0u, 0u), 0u);
  ASSERT_TRUE(output_->RenderPasses(1));
  V<void>(voice, kGetState, state, 0u);
  EXPECT_EQ(Load<uint64_t>(state + 8), 1024u);
  ASSERT_EQ(V(voice, kStop, 0u, 0u), 0u);
  ASSERT_EQ(V(voice, kFlushSourceBuffers), 0u);
  V<void>(voice, kGetState, state, 0u);
  EXPECT_EQ(Load<uint32_t>(state + 4), 0u);
  ASSERT_TRUE(output_->RenderPasses(1));
  bool ended = false;
  for (const auto& c : Calls(callback_)) ended |= c.slot == 4 && c.argument == 0x77u;
  EXPECT_TRUE(ended);
}

// Devices of "null" and "none": one default device of two channels; none at
// all, so the engine cannot be created and the out word stays 0.
TEST_F(GuestLibraryTest, DeviceDetailsForNullAndNone) {
  const uint32_t out = Alloc(4);
  ASSERT_EQ(Call<uint32_t>(&xdk::XAudio2Create, out, 0u, 0x10u), 0u);
  engine_ = Load<uint32_t>(out);
  ASSERT_EQ(V(engine_, kGetDeviceCount, out), 0u);
  EXPECT_EQ(Load<uint32_t>(out), 1u);
  const uint32_t details = Alloc(sizeof(GuestDeviceDetails));
  ASSERT_EQ(V(engine_, kGetDeviceDetails, 0u, details), 0u);
  EXPECT_EQ(Load<uint32_t>(details + 1024), 0xFu);
  EXPECT_EQ(Load<uint16_t>(details + 1030), 2u);
  EXPECT_EQ(Load<uint32_t>(details + 1048), 3u);  // front left and right
  EXPECT_EQ(Load<uint16_t>(details), static_cast<uint16_t>('n'));
  EXPECT_NE(V(engine_, kGetDeviceDetails, 1u, details), 0u);

  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", "none"));
  Store<uint32_t>(out, 0xFFFFFFFFu);
  EXPECT_EQ(Call<uint32_t>(&xdk::XAudio2Create, out, 0u, 0x10u), static_cast<uint32_t>(kNotFound));
  EXPECT_EQ(Load<uint32_t>(out), 0u);
}

// A lost output device reaches slot 2 of the engine callback object with the
// "device invalidated" code, on the processing thread, which then ends.
TEST_F(GuestLibraryTest, DeviceLossCallsTheEngineCallbacksCriticalError) {
  MakeEngine();
  output_->LoseDevice();
  for (int i = 0; i < 500; ++i) {
    bool seen = false;
    for (const auto& c : Calls(engine_callback_)) seen |= c.slot == 2;
    if (seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<CallbackCall> critical;
  for (const auto& c : Calls(engine_callback_)) {
    if (c.slot == 2) critical.push_back(c);
  }
  ASSERT_EQ(critical.size(), 1u);
  EXPECT_EQ(critical[0].argument, static_cast<uint32_t>(kDeviceInvalidated));
  EXPECT_NE(critical[0].thread, &thread());
}

// After the engine's last Release no engine or voice is left, and a voice
// object the guest still holds refuses calls with a log line.
TEST_F(GuestLibraryTest, VoicesOfAReleasedEngineRefuseCalls) {
  MakeEngine();
  const uint32_t voice = Source(Format(1, 2, 44100, 16));
  ASSERT_NE(voice, 0u);
  EXPECT_EQ(LiveVoiceCount(), 2u);
  EXPECT_EQ(V(engine_, kRelease), 0u);
  EXPECT_EQ(LiveEngineCount(), 0u);
  EXPECT_EQ(LiveVoiceCount(), 0u);
  EXPECT_EQ(V(voice, kSetVolume, 0.5f, 0u), static_cast<uint32_t>(kInvalidCall));
  EXPECT_EQ(V(voice, kStart, 0u, 0u), static_cast<uint32_t>(kInvalidCall));
  EXPECT_TRUE(logs_.Contains("released audio engine"));
}

// Creation refuses invalid formats with a negative code and a null out word;
// a destroyed voice's object is gone from the engine.
TEST_F(GuestLibraryTest, InvalidFormatsFailAndDestroyedVoicesLeave) {
  MakeEngine();
  const uint32_t out = Alloc(4);
  for (uint32_t f : {Format(1, 0, 48000, 16), Format(1, 9, 48000, 16), Format(1, 2, 0, 16)}) {
    Store<uint32_t>(out, 0xFFFFFFFFu);
    EXPECT_GE(V(engine_, kCreateSourceVoice, out, f, 0u, 2.0f, callback_, 0u, 0u), 0x80000000u);
    EXPECT_EQ(Load<uint32_t>(out), 0u);
  }
  const uint32_t voice = Source(Format(1, 1, 22050, 8));
  EXPECT_EQ(LiveVoiceCount(), 2u);
  V<void>(voice, kDestroyVoice);
  EXPECT_EQ(LiveVoiceCount(), 1u);
}

// A source through a one-channel submix whose chain holds the library's
// reverb: with WetDryMix 0 the dry signal passes; the effect object keeps a
// reference while the submix holds it.
TEST_F(GuestLibraryTest, SubmixWithReverbChain) {
  MakeEngine(1);
  const uint32_t out = Alloc(4);
  ASSERT_EQ(Call<uint32_t>(&xdk::CreateAudioReverb, out, 0u), 0u);
  const uint32_t reverb = Load<uint32_t>(out);
  const uint32_t descriptor = Alloc(12), chain = Alloc(8);
  Store<uint32_t>(descriptor, reverb);
  Store<uint32_t>(descriptor + 4, 1u);
  Store<uint32_t>(descriptor + 8, 1u);
  Store<uint32_t>(chain, 1u);
  Store<uint32_t>(chain + 4, descriptor);
  ASSERT_EQ(V(engine_, kCreateSubmixVoice, out, 1u, 48000u, 0u, 0u, 0u, chain), 0u);
  const uint32_t submix = Load<uint32_t>(out);
  EXPECT_EQ(V(reverb, 2), 1u);  // the submix still holds it
  const uint32_t parameters = Alloc(sizeof(GuestReverbParameters));
  auto* p = vel::mem::at<GuestReverbParameters>(parameters);
  p->wetDryMix = 0.0f;
  p->decayTime = 1.0f;
  p->density = 100.0f;
  p->roomSize = 100.0f;
  ASSERT_EQ(V(submix, kSetEffectParameters, 0u, parameters, 52u, 0u), 0u);
  const uint32_t send = Alloc(8), sends = Alloc(8);
  Store<uint32_t>(send + 4, submix);
  Store<uint32_t>(sends, 1u);
  Store<uint32_t>(sends + 4, send);
  const uint32_t voice = Source(Format(3, 1, 48000, 32), sends);
  ASSERT_NE(voice, 0u);
  ASSERT_EQ(V(voice, kSubmitSourceBuffer, FloatBuffer(1024, 1, &Sine1k), 0u), 0u);
  ASSERT_EQ(V(voice, kStart, 0u, 0u), 0u);
  ASSERT_TRUE(output_->RenderPasses(2));
  const std::vector<float> s = output_->Samples();
  for (uint32_t i = 0; i < 512; ++i) ASSERT_NEAR(s[i], Sine1k(i), 1e-5f) << i;
  V<void>(voice, kDestroyVoice);
  V<void>(submix, kDestroyVoice);
  EXPECT_EQ(LiveVoiceCount(), 1u);
}

// Under SDL's dummy driver a one-second buffer ends in pass
// ceil(48000 / 256) = 188 of the processing thread, counted by the engine
// callback's pass ends before the buffer end (passes, not wall time).
TEST_F(GuestLibraryTest, OneSecondEndsInItsPassOnSdlDummyDriver) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(kiln::cvar::SetFlagByName("audio_output", ""));
  SetOutputOpener(nullptr);
  const uint32_t out = Alloc(4);
  ASSERT_EQ(Call<uint32_t>(&xdk::XAudio2Create, out, 0u, 0x10u), 0u);
  engine_ = Load<uint32_t>(out);
  ASSERT_EQ(V(engine_, kRegisterForCallbacks, engine_callback_), 0u);
  const uint32_t voice_out = Alloc(4);
  ASSERT_EQ(V(engine_, kCreateSourceVoice, voice_out, Format(3, 1, 48000, 32), 0u, 2.0f, callback_, 0u, 0u), 0u);
  const uint32_t voice = Load<uint32_t>(voice_out);
  const uint32_t buffer = FloatBuffer(48000, 0xEEu, &Sine1k);
  Store<uint32_t>(buffer, 0x40u);  // end of stream
  ASSERT_EQ(V(voice, kSubmitSourceBuffer, buffer, 0u), 0u);
  ASSERT_EQ(V(voice, kStart, 0u, 0u), 0u);
  ASSERT_EQ(V(engine_, kCreateMasteringVoice, out, 2u, 48000u, 0u, 0u, 0u), 0u);
  auto ended = [&] {
    for (const auto& c : Calls(callback_)) {
      if (c.slot == 4 && c.argument == 0xEEu) return true;
    }
    return false;
  };
  for (int i = 0; i < 4000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  V<void>(engine_, kStopEngine);
  std::lock_guard lock(g_calls_lock);
  int pass_ends = 0;
  bool found = false;
  for (const auto& c : g_calls) {
    if (c.object == engine_callback_ && c.slot == 1) ++pass_ends;
    if (c.object == callback_ && c.slot == 4 && c.argument == 0xEEu) {
      found = true;
      EXPECT_NE(c.thread, &thread());
      break;
    }
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(pass_ends + 1, 188);
}

// Slots no caller uses fail loudly, naming the slot.
TEST_F(GuestLibraryTest, UnusedSlotsFailLoudly) {
  MakeEngine();
  EXPECT_DEATH(V(engine_, 0, 0u, 0u), "slot 0 QueryInterface");
  EXPECT_DEATH(V(mastering_, 8, 0u), "slot 8 SetFilterParameters");
}

}  // namespace
