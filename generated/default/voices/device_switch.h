// The output device switch and the detach and restore of one voice.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_ADAudioMgrImp_SwitchOutputDevice);  // (device index, channel count)
KILN_GUEST_DECLARE(vel_ADVoice_Detach);                    // (voice, give back u8)
KILN_GUEST_DECLARE(vel_ADVoice_Restore);                   // (voice, reacquire u8)
