// The crossfade of a localized sequence from its current entry's stream to
// the next one: the selected fade's factor follows the play position and
// sets the voice's volume factor 1 along the fade curve.
#include <cmath>

#include "base/record.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "voices/streams/sequence_seek.h"
#include "voices/streams/track_index.h"
#include "voices/voice_record.h"
#include "xdk/crt_math.h"

namespace {

using vel::base::Rec;

constexpr uint32_t kFadeOutArmed = 0x1000, kFadeIn = 0x2000, kSwitchHeld = 0x8000;
// Image constants: the wrap margin, the fade completion limit and the fade
// curve exponent (a double).
constexpr uint32_t kWrapMargin = 0x82067B58u, kFadeLimit = 0x82067E04u, kFadeExponent = 0x82067CF0u;
constexpr uint32_t kSequenceFactor = 1;

float ImageFloat(uint8_t* base, uint32_t a) { return kiln::memory::Load<float>(base, a); }

bool Crossfade(PPCContext& ctx, uint8_t* base, uint32_t v, float dt) {
  ADVoice* voice = Rec<ADVoice>(base, v);
  const uint32_t flags = voice->flags;
  const bool fade_out = (flags & kFadeOutArmed) != 0;
  if (!fade_out && (flags & kFadeIn) == 0) return false;
  auto* seq = Rec<ADLocalizedSequence>(base, voice->localizedSequence);
  const uint32_t length = Rec<ADStreamTrackHeader>(base, seq->currentStream)->word6;
  const float rate = float(uint32_t(voice->sampleRate));
  const float duration = fade_out ? float(seq->fadeOutDuration) : float(seq->fadeInDuration);
  const int32_t position = voice->segmentOffset;
  const float played = float(position < 0 ? int64_t(position) + length : int64_t(position));
  const float centre = ImageFloat(base, vel::math::k::kHalfA);
  float x = (float(uint32_t(seq->switchPoint)) - rate * duration * centre - played) / rate;
  if (dt + x < -(ImageFloat(base, kWrapMargin) + duration)) x += float(length) / rate;
  const float limit = ImageFloat(base, kFadeLimit);
  if (x >= 0.0f && x <= limit) return false;
  const float one = ImageFloat(base, vel::math::k::kOneA), zero = ImageFloat(base, vel::math::k::kZeroA);
  float g = fade_out ? one + x / duration : -x / duration;
  const bool finished = !(g >= zero && g <= one) || x > limit;
  if (finished) g = fade_out ? zero : one;
  // The C runtime's pow, with a single-precision result.
  const float factor = float(vel::guest::Call<double>(&xdk::pow, ctx, base, double(g),
                                                      kiln::memory::Load<double>(base, kFadeExponent)));
  voice = Rec<ADVoice>(base, v);
  if (float(voice->volumeFactors[kSequenceFactor]) != factor) {
    voice->volumeFactors[kSequenceFactor] = factor;
    voice->volumeSerial = uint16_t(voice->volumeSerial + 1);
  }
  if (!finished) return false;
  if (fade_out) seq->currentStream = uint32_t(seq->nextStream);
  seq->nextStream = 0u;
  voice->flags = voice->flags & ~kSwitchHeld;
  return true;
}

}  // namespace

// (voice, frame time f1) -> true when a fade finished this call.
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateSequenceCrossfade, 0) {
  ctx.r3.u64 = Crossfade(ctx, base, ctx.r3.u32, float(ctx.f1)) ? 1 : 0;
}
