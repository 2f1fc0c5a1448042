// Builders of voice output matrices (one level per destination and source
// channel, entry (d, s) at d x source count + s), applied at once or as a
// posted command (mode 1 defers).
#pragma once

#include "kiln/guest_function.h"

// (voice, destination, destination count, levels, gain f1, mode)
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_VoiceSetPannedOutputMatrix);
// (voice, destination, source count, destination count, levels, mode, gain f1)
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_VoiceSetSpeakerOutputMatrix);
// (voice, destination, source count, destination count, mode, spread u8, gain f1)
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_VoiceSetDefaultOutputMatrix);

namespace vel::voices {
inline constexpr uint32_t kSurroundLevel = 0x82067B74u;
}  // namespace vel::voices
