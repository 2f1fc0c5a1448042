// Playback operations (playback_operations.h).
#include "voices/playback_operations.h"

#include <cstring>

#include "base/record.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/hardware_voices.h"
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

KILN_GUEST_ALIAS(vel_ADVoice_GetCodecClass, vel_ADVoice_GetFormatKind);
KILN_GUEST_ALIAS(vel_ADVoice_AdvancePlayedSamples, vel_ADVoice_AdvancePlayed);
