// A localized sequence: one stream per language for each entry of a
// sequence sound, with the crossfade state between two entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct ADLocalizedSequence {
  vel::be<uint32_t> firstEntry;
  vel::be<uint32_t> currentEntry;
  vel::be<uint32_t> currentStream;  // track header
  vel::be<uint32_t> nextStream;     // 0 none
  vel::be<uint32_t> savedPosition;  // saved buffer position (the start block)
  vel::be<uint32_t> switchPoint;    // samples
  vel::be<float> fadeOutTime;       // seconds to the fade's start; negative once started
  vel::be<float> fadeInTime;
  vel::be<float> fadeOutDuration;
  vel::be<float> fadeInDuration;
};
static_assert(offsetof(ADLocalizedSequence, savedPosition) == 0x10);
static_assert(offsetof(ADLocalizedSequence, switchPoint) == 0x14);
static_assert(offsetof(ADLocalizedSequence, fadeOutDuration) == 0x20);
static_assert(sizeof(ADLocalizedSequence) == 40);

// (voice, position u32, backward u8, block index out) -> sample position of
// the seek point in the sequence's current stream.
KILN_GUEST_DECLARE(vel_ADVoice_SeekLocalizedStream);
