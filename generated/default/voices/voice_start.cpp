// The voice start: a voice that holds a sound source gets an active slot,
// a platform voice from its hardware voice group and its first data, or
// runs virtually when the cue is inaudible or no output device is open.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/voice_control.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
namespace vs = vel::voices::vstate;
namespace vf = vel::voices::voice_flag;
using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kLanguageId = 0x824E56D8u;
constexpr uint32_t kBusy = 0x2 | 0x4 | 0x8 | 0x10;
constexpr uint32_t kStreamHeaderFormat = 0x3C, kEntryFormatWord = 0x14;
constexpr uint32_t kLocalizedCount = 4, kLocalizedTable = 8;
constexpr uint32_t kSequenceRecordWords = 10;

// Copies extra size + 18 bytes of a wave format into the voice (at most the
// voice's 52 bytes).
void CopyFormat(uint8_t* base, uint32_t voice, uint32_t format) {
  const uint32_t extra = Rec<xdk::xaudio2::GuestWaveFormat>(base, format)->extraSize;
  const uint32_t size = std::min<uint32_t>(extra + 18, sizeof(ADVoice::waveFormat));
  std::memmove(Rec<ADVoice>(base, voice)->waveFormat, vel::mem::at<uint8_t>(format), size);
}

uint32_t VoiceFormat(uint32_t voice) { return voice + static_cast<uint32_t>(offsetof(ADVoice, waveFormat)); }

}  // namespace

// (voice, source) -> true when the voice plays or runs virtually, false when
// it could not start (then stopped with 0x2000).
KILN_GUEST_FUNCTION(vel_ADVoice_Start, 0) {
  const uint32_t voice = ctx.r3.u32;
  const uint32_t kind = static_cast<uint32_t>(ctx.r4.u64 >> 32), address = static_cast<uint32_t>(ctx.r4.u64);
  ADVoice* v = Rec<ADVoice>(base, voice);
  ctx.r3.u64 = 0;
  if (v->state & kBusy) return;
  if (v->linkWord != -1 || (v->state & vs::kHeld) != 0) {
    if (vel::guest::CallByName<uint32_t>("vel_ADCue_IsInaudible", ctx, base, static_cast<uint32_t>(v->owningCue)) & 0xFF) {
      CopyFormat(base, voice, address);
      Rec<ADVoice>(base, voice)->state = vs::kVirtual;
      ctx.r3.u64 = 1;
      return;
    }
  }
  v = Rec<ADVoice>(base, voice);
  if (v->activeSlot != -1) {
    vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, vs::kStopped, 0u);
    v = Rec<ADVoice>(base, voice);
  }
  const uint32_t flags = v->flags;
  uint32_t format;
  if (kind == 1) format = Load32(base, address + av::kResourceDataWord) + 16;
  else if (flags & vf::kChunkFed) format = address;
  else if (flags & vf::kStreamed) format = address + kStreamHeaderFormat;
  else format = Load32(base, address + kEntryFormatWord);
  if (kind != 1) {
    if (flags & vf::kChunkFed) {
      v->submittedChunks = 0u;
      v->finishedChunks = 0u;
    } else if (v->currentSource.address == av::kPlaceholderSource) {
      v->currentSource.kind = kind;
      v->currentSource.address = address;
      vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, voice);
      v = Rec<ADVoice>(base, voice);
      v->state = vs::kPlaceholder;
      v->secondValue = static_cast<float>(v->creationValue);
    }
  }
  CopyFormat(base, voice, format);
  const uint32_t channels = Rec<xdk::xaudio2::GuestWaveFormat>(base, VoiceFormat(voice))->channels;
  const int32_t slot = static_cast<int32_t>(
      vel::guest::CallByName<uint32_t>("vel_ADVoice_AcquireActiveSlot", ctx, base, voice, channels));
  Rec<ADVoice>(base, voice)->activeSlot = slot;
  bool ok = false;
  if (slot != -1) {
    v = Rec<ADVoice>(base, voice);
    if (static_cast<int32_t>(Load32(base, av::kDeviceIndex)) == -1) {
      v->flags = v->flags | vf::kNoOutput;
      if ((v->flags & (vf::kStreamed | vf::kStreamedTrack)) != 0 && v->state != vs::kPlaceholder) v->state = 0x2u;
      ctx.r3.u64 = 1;
      return;
    }
    if (channels >= 2) v->flags = v->flags & ~vf::kMonoOnly;
    const bool group_b = (v->flags & (vf::kStreamed | vf::kStreamedTrack)) != 0;
    const uint32_t codec = vel::guest::Call<uint32_t>(&vel_ADVoice_GetFormatKind, ctx, base, voice);
    const uint32_t rate = Rec<xdk::xaudio2::GuestWaveFormat>(base, VoiceFormat(voice))->samplesPerSec;
    const uint32_t music = (Rec<ADVoice>(base, voice)->flags & vf::kMusic) != 0 ? 1u : 0u;
    const uint32_t platform = vel::guest::Call<uint32_t>(
        &vel_HardwareVoice_Allocate, ctx, base, group_b ? av::kGroupB : av::kGroupA,
        group_b ? av::kGroupBCount : av::kGroupACount, static_cast<uint32_t>(channels), codec, rate, music, voice,
        voice + static_cast<uint32_t>(offsetof(ADVoice, hardwareIndex)),
        voice + static_cast<uint32_t>(offsetof(ADVoice, generation)), VoiceFormat(voice));
    Rec<ADVoice>(base, voice)->platformVoice = platform;
    if (platform != 0) {
      {
        vel::guest::StackFrame frame(ctx, base, 16);
        const uint32_t state = frame.local(0);
        std::memset(vel::mem::at<uint8_t>(state), 0, 16);
        vel::guest::CallVirtual(ctx, base, platform, av::slot::kGetState, state, 0u);
        v = Rec<ADVoice>(base, voice);
        v->samplesAccounted = 0u;
        v->platformSamplesAtStart = Rec<xdk::xaudio2::GuestVoiceState>(base, state)->samplesPlayed;
      }
      v = Rec<ADVoice>(base, voice);
      if (v->flags & vf::kChunkFed) {
        v->state = vs::kFeeding;
        v->sampleRate = rate;
        vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, voice);
        ok = true;
      } else if (v->flags & vf::kStreamedTrack) {
        ok = (vel::guest::Call<uint32_t>(&vel_ADVoice_OpenLocalizedStream, ctx, base, voice) & 0xFF) != 0;
      } else if (v->flags & vf::kStreamed) {
        const uint32_t stream = v->currentSource.kind == 1u ? v->nextSource.address : v->currentSource.address;
        ok = (vel::guest::CallByName<uint32_t>("vel_ADVoice_OpenStream", ctx, base, voice, stream) & 0xFF) != 0;
      } else if (v->currentSource.address != av::kPlaceholderSource) {
        ok = (vel::guest::Call<uint32_t>(&vel_ADVoice_SubmitMemoryBuffer, ctx, base, voice) & 0xFF) != 0;
      } else {
        ok = true;
      }
    }
  }
  if (ok) {
    vel::guest::Call(&vel_ADVoice_RefreshParameters, ctx, base, voice);
    v = Rec<ADVoice>(base, voice);
    v->flags = v->flags & ~vf::kVolumeApplied;
    ctx.r3.u64 = 1;
    return;
  }
  const uint32_t state = Rec<ADVoice>(base, voice)->state;
  if (state != vs::kStopped && state != vs::kDetached) {
    vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, vs::kStopped, 0u);
  }
  ctx.r3.u64 = 0;
}

// (voice) -> whether the stream of the voice's localized sequence entry
// opened; the first call makes the sequence record for the current language.
KILN_GUEST_FUNCTION(vel_ADVoice_OpenLocalizedStream, 0) {
  const uint32_t voice = ctx.r3.u32;
  if (Rec<ADVoice>(base, voice)->localizedSequence == 0u) {
    const uint32_t language = vel::guest::CallByName<uint32_t>("vel_ADAudioMgrBC_GetLanguageIndex", ctx, base,
                                                               Load32(base, kLanguageId));
    const uint32_t record = vel::memory::Alloc(ctx, base, 4 * kSequenceRecordWords, 16);
    if (record == 0) {
      ctx.r3.u64 = 0;
      return;
    }
    std::memset(vel::mem::at<uint8_t>(record), 0, 4 * kSequenceRecordWords);
    ADVoice* v = Rec<ADVoice>(base, voice);
    v->localizedSequence = record;
    const uint32_t sound = v->currentSource.address;
    const uint32_t count = Load32(base, sound + kLocalizedCount);
    const uint32_t index = std::min<uint32_t>(v->sequenceEntry, count - 1);
    v->sequenceEntry = index;
    const uint32_t entry = Load32(base, Load32(base, sound + kLocalizedTable) + 4 * index);
    const uint32_t stream = vel::guest::CallByName<uint32_t>("vel_ADAudioBank_FindEntryById", ctx, base, entry, language);
    vel::base::Store32(base, record + 8, stream);
    vel::base::Store32(base, record + 0, index);
    vel::base::Store32(base, record + 4, index);
  }
  const uint32_t record = Rec<ADVoice>(base, voice)->localizedSequence;
  ctx.r3.u64 =
      vel::guest::CallByName<uint32_t>("vel_ADVoice_OpenStream", ctx, base, voice, Load32(base, record + 8)) & 0xFF;
}
