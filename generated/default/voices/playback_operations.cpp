// Playback operations (playback_operations.h).
#include "voices/playback_operations.h"

#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "math/constants.h"
#include "voices/audio_globals.h"
#include "voices/hardware_voices.h"
#include "voices/voice_commands.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

KILN_IMAGE_UNKNOWN("audio: first WMA sub-format identifier", vel::voices::kWmaSubFormatA, 16);
KILN_IMAGE_UNKNOWN("audio: second WMA sub-format identifier", vel::voices::kWmaSubFormatB, 16);

namespace {

namespace av = vel::voices;
using vel::base::Rec;
constexpr uint32_t kSubFormatOffset = offsetof(xdk::xaudio2::GuestWaveFormat, subFormatData1);

bool SameSubFormat(uint32_t a, uint32_t b) { return std::memcmp(vel::mem::at<uint8_t>(a), vel::mem::at<uint8_t>(b), 16) == 0; }

}  // namespace

// (voice) -> 3 for PCM (tag 1, or the extensible PCM sub-format), 5 for the
// extensible float sub-format, 1 (the default, compressed) otherwise.
KILN_GUEST_FUNCTION(vel_ADVoice_GetFormatKind, 0) {
  const uint32_t format = ctx.r3.u32 + static_cast<uint32_t>(offsetof(ADVoice, waveFormat));
  const uint16_t tag = kiln::memory::Load<uint16_t>(base, format);
  uint32_t kind = av::kKindDefault;
  if (tag == 1) {
    kind = av::kKindPcm;
  } else if (tag == 0xFFFE) {
    if (SameSubFormat(format + kSubFormatOffset, av::kPcmSubFormat)) kind = av::kKindPcm;
    else if (SameSubFormat(format + kSubFormatOffset, av::kFloatSubFormat)) kind = av::kKindFloat;
  }
  ctx.r3.u64 = kind;
}

// (wave format, sub-format) -> true for WMA (tags 0x161, 0x162) and for an
// extensible format with either WMA sub-format identifier.
KILN_GUEST_FUNCTION(vel_ADVoice_IsWmaFormat, 0) {
  const uint32_t format = ctx.r3.u32, sub = ctx.r4.u32;
  const uint16_t tag = kiln::memory::Load<uint16_t>(base, format);
  bool wma = tag == 0x161 || tag == 0x162;
  if (tag == 0xFFFE && sub != 0) wma = SameSubFormat(sub, av::kWmaSubFormatA) || SameSubFormat(sub, av::kWmaSubFormatB);
  ctx.r3.u64 = wma ? 1 : 0;
}

// (voice, n): played and the segment offset advance by n; every queued
// segment now wholly behind the played count leaves the queue.
KILN_GUEST_FUNCTION(vel_ADVoice_AdvancePlayed, 0) {
  const uint32_t n = ctx.r4.u32;
  ADVoice* v = Rec<ADVoice>(base, ctx.r3.u32);
  v->playedSamples = v->playedSamples + n;
  v->segmentOffset = v->segmentOffset + static_cast<int32_t>(n);
  for (;;) {
    const uint32_t first = v->segmentLengths[0];
    if (first == 0 || first >= v->playedSamples - v->segmentBase) break;
    v->segmentOffset = v->segmentOffset - static_cast<int32_t>(first);
    v->segmentBase = v->segmentBase + first;
    for (int i = 0; i < 3; ++i) v->segmentLengths[i] = static_cast<uint32_t>(v->segmentLengths[i + 1]);
    v->segmentLengths[3] = 0u;
  }
}

// (voice) -> the platform voice's queued buffers, 0 without one.
KILN_GUEST_FUNCTION(vel_ADVoice_GetQueuedBuffers, 0) {
  const uint32_t voice = Rec<ADVoice>(base, ctx.r3.u32)->platformVoice;
  if (voice == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  ctx.r3.u64 = av::PlatformQueuedBuffers(ctx, base, voice, 0u);
}

// (voice, force): the cue layer recomputes the target frequency; a voice on
// its own platform voice whose frequency changed (or when forced) gets the
// ratio target / sample rate within the accepted ratio range.
KILN_GUEST_FUNCTION(vel_ADVoice_ApplyFrequencyRatio, 0) {
  const uint32_t voice = ctx.r3.u32;
  const bool force = (ctx.r4.u32 & 0xFF) != 0;
  const uint32_t rate = Rec<ADVoice>(base, voice)->sampleRate;
  const bool changed =
      (vel::guest::CallByName<uint32_t>("vel_ADVoice_ComputeFrequency", ctx, base, voice, rate) & 0xFF) != 0;
  const ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t platform = v->platformVoice;
  if (platform == 0 || !(changed || force) || v->linkWord != -1 || rate == 0) return;
  const float low = vel::math::k::F(base, av::kLowestRatio), high = vel::math::k::F(base, vel::math::k::kTwoA);
  const float ratio = std::clamp(static_cast<float>(v->targetFrequency) / static_cast<float>(rate), low, high);
  vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetFrequencyRatio, ctx, base, platform, ratio);
}

// (voice, suspend) -> 0 or 1: suspending saves the state and stops the
// platform voice; resuming restores it and starts the platform voice again
// when it has something to play.
KILN_GUEST_FUNCTION(vel_ADVoice_ApplySuspend, 0) {
  constexpr uint32_t kSuspended = 0x400, kRefuse = 0x20 | 0x200 | 0x4000 | 0x8000;
  constexpr uint32_t kStop = 20, kStart = 19;
  const uint32_t voice = ctx.r3.u32;
  const bool suspend = (ctx.r4.u32 & 0xFF) != 0;
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t state = v->state;
  if (state & kRefuse) {
    ctx.r3.u64 = 0;
    return;
  }
  if (v->linkWord != -1) {
    ctx.r3.u64 = 1;
    return;
  }
  const uint32_t platform = v->platformVoice;
  if (suspend) {
    if ((state & kSuspended) == 0) {
      v->savedState = state;
      v->state = kSuspended;
      v->started = 0;
      if (platform != 0) vel::guest::CallVirtual(ctx, base, platform, kStop, 0u, 0u);
    }
    ctx.r3.u64 = 0;
    return;
  }
  if ((state & kSuspended) == 0) {
    ctx.r3.u64 = 1;
    return;
  }
  v->started = 1;
  const uint32_t saved = v->savedState;
  if (platform != 0 && vel::base::Load32(base, av::kDeviceIndex) != 0xFFFFFFFFu) {
    const uint32_t queued = av::PlatformQueuedBuffers(ctx, base, platform, 0u);
    if ((queued != 0 && saved != 0x20) || saved == 0x80 || saved == 0x40 || saved == 0x10000 || saved == 0x800) {
      vel::guest::CallVirtual(ctx, base, platform, kStart, 0u, 0u);
    }
  }
  v = Rec<ADVoice>(base, voice);
  v->state = saved;
  v->savedState = 1u;
  ctx.r3.u64 = 1;
}

// (voice) -> voice: the length of the current sound goes into the first
// free of the four segment lengths (nothing when all four are in use).
KILN_GUEST_FUNCTION(vel_ADVoice_PushSegment, 0) {
  const uint32_t voice = ctx.r3.u32;
  const ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t flags = v->flags, sound = v->currentSource.address;
  uint32_t length = 0;
  if (flags & av::voice_flag::kChunkFed) {
    length = v->chunkLength;
  } else if (sound == 0u || sound == 0xFFFFFFFEu) {
    ctx.r3.u64 = voice;
    return;
  } else if (v->currentSource.kind == 1u) {
    const uint32_t data = vel::base::Load32(base, sound + av::kResourceDataWord);
    length = data != 0 ? static_cast<uint32_t>(Rec<ADSoundData>(base, data)->sampleCount) : 0u;
  } else if (flags & (av::voice_flag::kStreamed | av::voice_flag::kStreamedTrack)) {
    length = vel::guest::CallByName<uint32_t>("vel_ADVoice_GetStreamSampleCount", ctx, base, voice);
  }
  ADVoice* w = Rec<ADVoice>(base, voice);
  for (auto& l : w->segmentLengths) {
    if (l != 0u) continue;
    l = length;
    break;
  }
  ctx.r3.u64 = voice;
}

// (voice): the three cached parameter serials go stale and the voice's
// class operations 3, 1 and 2 apply every parameter again.
KILN_GUEST_FUNCTION(vel_ADVoice_RefreshParameters, 0) {
  const uint32_t voice = ctx.r3.u32;
  ADVoice* v = Rec<ADVoice>(base, voice);
  for (int i = 0; i < 3; ++i) v->changeKeys[i] = uint16_t{0xFFFF};
  for (const uint32_t slot : {3u, 1u, 2u}) vel::guest::CallVirtual(ctx, base, voice, slot);
}

KILN_GUEST_ALIAS(vel_ADVoice_PreparePlay, vel_ADVoice_PushSegment);
KILN_GUEST_ALIAS(vel_ADVoice_ApplyAllParameters, vel_ADVoice_RefreshParameters);
KILN_GUEST_ALIAS(vel_ADVoice_GetCodecClass, vel_ADVoice_GetFormatKind);
KILN_GUEST_ALIAS(vel_ADVoice_AdvancePlayedSamples, vel_ADVoice_AdvancePlayed);
KILN_GUEST_ALIAS(vel_ADVoice_ApplyFrequency, vel_ADVoice_ApplyFrequencyRatio);
