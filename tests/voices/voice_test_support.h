// Shared pieces of the voice layer's tests: a platform voice double whose
// class-table slots record their calls (GetVolume and GetOutputMatrix answer
// configured values), and the engine fixture with the audio image values set.
#pragma once

#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "kiln/cvar.h"
#include "kiln/function_registry.h"
#include "base/record.h"
#include "base/thread_data.h"
#include "files/resources/resource.h"
#include "math/constants.h"
#include "voices/audio_globals.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace tavel::test {

struct PlatformCall {
  uint32_t voice;
  uint32_t slot;
  uint32_t r4, r5, r6, r7, r8;
  float f1;
  std::vector<float> levels;  // SetOutputMatrix: the levels passed
};

struct PlatformLog {
  std::mutex lock;
  std::vector<PlatformCall> calls;
  float volume = 0.0f;        // what GetVolume answers
  float matrix_value = 0.5f;  // what GetOutputMatrix writes
  uint32_t queued = 0;        // the queued-buffer count GetState answers
};
inline PlatformLog g_platform;

template <uint32_t kSlot>
void PlatformVoiceSlot(PPCContext& ctx, uint8_t* base) {
  PlatformCall c{ctx.r3.u32, kSlot, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, ctx.r8.u32,
                 static_cast<float>(ctx.f1), {}};
  std::lock_guard lock(g_platform.lock);
  if (kSlot == 13) kiln::memory::Store<float>(base, ctx.r4.u32, g_platform.volume);
  if (kSlot == 25) kiln::memory::Store<uint32_t>(base, ctx.r4.u32 + 4, g_platform.queued);
  if (kSlot == 16) {
    for (uint32_t i = 0; i < ctx.r5.u32 * ctx.r6.u32; ++i) {
      c.levels.push_back(kiln::memory::Load<float>(base, ctx.r7.u32 + 4 * i));
    }
  }
  if (kSlot == 17) {
    for (uint32_t i = 0; i < ctx.r5.u32 * ctx.r6.u32; ++i) {
      kiln::memory::Store<float>(base, ctx.r7.u32 + 4 * i, g_platform.matrix_value);
    }
  }
  g_platform.calls.push_back(std::move(c));
  ctx.r3.u64 = 0;
}

template <uint32_t... kSlots>
void RegisterPlatformSlots(uint32_t table, uint8_t* base, std::integer_sequence<uint32_t, kSlots...>) {
  PPCFunc* const fns[] = {&PlatformVoiceSlot<kSlots>...};
  for (uint32_t i = 0; i < sizeof...(kSlots); ++i) {
    const std::string name = "test platform voice slot " + std::to_string(i);
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, fns[i]);
    kiln::memory::Store<uint32_t>(base, table + 4 * i, kiln::runtime::GuestAddressOfName(name));
  }
}

class VoiceLayerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    {
      std::lock_guard lock(g_platform.lock);
      g_platform.calls.clear();
      g_platform.volume = 0.0f;
      g_platform.queued = 0;
    }
    Store<float>(vel::voices::kHighestVolume, 1.0f);
    Store<float>(vel::voices::kLowestRatio, 1.0f / 1024.0f);
    platform_class_ = Alloc(4 * 29);
    RegisterPlatformSlots(platform_class_, base(), std::make_integer_sequence<uint32_t, 29>());
  }

  // A platform voice double (its calls land in g_platform).
  uint32_t PlatformVoice() {
    const uint32_t voice = Alloc(16);
    Store<uint32_t>(voice, platform_class_);
    return voice;
  }

  // A resident resource (its class answers resident) holding a sound of
  // `frames` 16-bit mono frames at 48 kHz, each `level`, played whole.
  uint32_t ResidentPcmSound(uint32_t frames, int16_t level = 0, uint32_t references = 3) {
    if (!kiln::runtime::FindFunctionByName("test resource is resident")) {
      kiln::runtime::AssignSyntheticAddress("test resource is resident", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
    }
    if (resident_class_ == 0) {
      resident_class_ = Alloc(4 * 8);
      Store<uint32_t>(resident_class_ + 4 * vel::resources::slot::kIsResident,
                      kiln::runtime::GuestAddressOfName("test resource is resident"));
    }
    const uint32_t resource = Alloc(0x80), data = Alloc(sizeof(ADSoundData)), audio = Alloc(2 * frames + 2);
    for (uint32_t i = 0; i < frames; ++i) Store<int16_t>(audio + 2 * i, level);
    auto* r = vel::base::Rec<RZResource>(base(), resource);
    r->classTable = resident_class_;
    r->refCount = references;
    r->flags = vel::resources::kFlagResident;
    Store<uint32_t>(resource + vel::voices::kResourceDataWord, data);
    auto* d = vel::base::Rec<ADSoundData>(base(), data);
    d->sampleCount = frames;
    d->audioData = audio;
    d->audioBytes = 2 * frames;
    d->playLength = frames;
    auto* f = vel::base::Rec<xdk::xaudio2::GuestWaveFormat>(base(), data + offsetof(ADSoundData, waveFormat));
    f->formatTag = uint16_t{1};
    f->channels = uint16_t{1};
    f->samplesPerSec = 48000u;
    f->avgBytesPerSec = 96000u;
    f->blockAlign = uint16_t{2};
    f->bitsPerSample = uint16_t{16};
    return resource;
  }

  // A scratch stack for the calling thread (the speaker matrix takes its
  // matrix from it).
  void GiveScratchStack() {
    const uint32_t record = vel::base::ThreadData(ctx(), base());
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchCapacity), 0x10000);
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchUsed), 0);
    Store<uint32_t>(record + offsetof(MTStaticThreadData, scratchBase), Alloc(0x10000));
  }

  std::vector<PlatformCall> PlatformCalls() {
    std::lock_guard lock(g_platform.lock);
    return g_platform.calls;
  }

  uint32_t platform_class_ = 0, resident_class_ = 0;
};

}  // namespace tavel::test
