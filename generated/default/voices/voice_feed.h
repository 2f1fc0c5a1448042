// The per-frame voice update and the feeds it runs.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_ADVoice_Update);                    // (voice, frame time f1)
KILN_GUEST_DECLARE(vel_ADVoice_SyncPlayedSamples);         // (voice, platform voice state)
KILN_GUEST_DECLARE(vel_ADVoice_UpdateLocalizedSequence);   // (voice, frame time f1)
KILN_GUEST_DECLARE(vel_ADVoice_UpdateVirtual);             // (voice)
KILN_GUEST_DECLARE(vel_ADVoice_UpdateMemoryFeed);          // (voice, platform voice state, frame time f1)
