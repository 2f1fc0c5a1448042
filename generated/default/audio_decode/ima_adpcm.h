// IMA ADPCM decoders of the engine's decode worker: one channel (two samples
// per byte, low nibble first) and two interleaved channels (low nibble
// channel 0, high nibble channel 1). Output is 16-bit big-endian PCM.
#pragma once

#include "kiln/guest_function.h"

namespace vel::audio_decode {
inline constexpr uint32_t kIndexTable = 0x82393230u;  // 8 index adjustments (32-bit)
inline constexpr uint32_t kStepTable = 0x82393250u;   // 89 step sizes (32-bit)
}  // namespace vel::audio_decode

KILN_GUEST_DECLARE(ImaAdpcm_DecodeBlockA);  // (out, in, samples, predictors, step indexes)
KILN_GUEST_DECLARE(ImaAdpcm_DecodeBlockB);  // (out, in, bytes, predictors, step indexes)
