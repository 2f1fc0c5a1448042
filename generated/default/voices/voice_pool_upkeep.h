// The voice manager's upkeep pass, availability check and voice stealing.
#pragma once

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_ADVoiceMgr_UpdateVoices);          // (frame time f1)
KILN_GUEST_DECLARE(vel_ADVoiceMgr_DestroyOneReleased);    // ()
KILN_GUEST_DECLARE(vel_ADVoiceMgr_CheckAvailability);     // (streamed u8, kind out, channels) -> 0 / 1
KILN_GUEST_DECLARE(vel_ADVoiceMgr_FindFreeHardwareVoice); // (records, count, channels) -> 0 / 1
// (kind, criterion 1, 2, 3, requester or 0, spare chunk-fed u8) -> slot-held value of the victim or 0
KILN_GUEST_DECLARE(vel_ADVoiceMgr_StealVoice);
KILN_GUEST_DECLARE(vel_ADVoiceMgr_ReleaseSlot);          // (slot index, voice)
KILN_GUEST_DECLARE(vel_ADVoiceMgr_CompareVoices);         // (criterion, a, b) -> 0, 1 or 2
