// Small playback operations on one engine voice: its format kind, the WMA
// test, the played-sample count against the queued segments and the
// platform voice's queued buffers.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_ADVoice_GetFormatKind);      // (voice) -> 1, 3 or 5
KILN_GUEST_DECLARE(vel_ADVoice_IsWmaFormat);        // (wave format, sub-format) -> bool
KILN_GUEST_DECLARE(vel_ADVoice_AdvancePlayed);      // (voice, samples played since the last call)
KILN_GUEST_DECLARE(vel_ADVoice_GetQueuedBuffers);   // (voice) -> queued platform buffers
KILN_GUEST_DECLARE(vel_ADVoice_ApplyFrequencyRatio);  // (voice, force u8)
KILN_GUEST_DECLARE(vel_ADVoice_ApplySuspend);         // (voice, 1 suspend / 0 resume) -> 0 or 1
KILN_GUEST_DECLARE(vel_ADVoice_PushSegment);          // (voice) -> voice
KILN_GUEST_DECLARE(vel_ADVoice_RefreshParameters);    // (voice)

KILN_GUEST_DECLARE(vel_ADVoice_GetSoundDuration);      // (voice, sample rate) -> seconds f1
KILN_GUEST_DECLARE(vel_ADVoice_UpdateOutputLevels);    // (voice)
KILN_GUEST_DECLARE(vel_ADVoice_ReplacePendingSound);   // (voice, sound resource, flag u8)
KILN_GUEST_DECLARE(vel_ADVoice_ControlMovieVoice);     // (voice, stop u8)

struct ADVoice;

namespace vel::voices {
// Seconds of the voice's current sound as its data tells: 0 without one;
// a sound in memory by its data size, block align and rate; a streamed one
// by its track header's duration; others by the float at byte 0x18.
float SoundSeconds(uint8_t* base, const ADVoice* v);

// The two further sub-format identifiers of the WMA test (16 bytes each).
inline constexpr uint32_t kWmaSubFormatA = 0x82061510u, kWmaSubFormatB = 0x82061520u;

// Format class of a wave format: 1 for WMA (or the extensible form with the
// image's plain identifier 0x820014C4), else 0. Sources of different
// classes cannot follow each other on one platform voice.
uint32_t FormatClass(PPCContext& ctx, uint8_t* base, uint32_t format);
}  // namespace vel::voices
