// Platform voice commands: immediate calls on a platform voice, or commands
// posted to the voice command queue for the audio thread.
#pragma once

#include "kiln/guest_function.h"

// (out voice, format, flags, callback object, sends) -> platform result
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_CreateSourceVoice);
// (voice, volume f1, deferred u8)
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_VoiceSetVolume);
// (voice, ratio f1)
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_VoiceSetFrequencyRatio);
// (voice, destination, source channels, destination channels, levels, deferred u8) -> 0
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_VoiceSetOutputMatrix);
// (queue, voice, sends record, source channels, previous secondary destination)
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_VoiceSetOutputVoices);
// (command, target, destination, source channels, destination channels, levels) -> command
KILN_GUEST_DECLARE(vel_ADVoiceCommandSetOutputMatrix_Construct);
KILN_GUEST_DECLARE(vel_ADVoiceCommandSetOutputMatrix_Execute);   // (command)
KILN_GUEST_DECLARE(vel_ADVoiceCommandSetOutputMatrix_Destroy);   // (command, flags)
KILN_GUEST_DECLARE(vel_ADVoiceCommandSetOutputVoices_Execute);   // (command)
KILN_GUEST_DECLARE(vel_ADVoiceCommandSetOutputVoices_Destroy);   // (command, flags)
KILN_GUEST_DECLARE(vel_ADVoiceCommandSetVolume_Execute);         // (command)
KILN_GUEST_DECLARE(vel_ADVoiceCommand_Destroy);                  // (command, flags)
KILN_GUEST_DECLARE(vel_ADVoiceCommand_Target);                   // (command) -> platform voice

namespace vel::voices {
// Our own class tables of the three command kinds (0 destroy, 1 execute, 2 target).
uint32_t SetOutputVoicesClass(uint8_t* base);
uint32_t SetOutputMatrixClass(uint8_t* base);
uint32_t SetVolumeClass(uint8_t* base);
// The largest source channel count whose matrices the set-output-voices
// command saves and restores (its local buffers hold 8 x 8 levels).
inline constexpr uint32_t kMaxSavedSourceChannels = 8;
}  // namespace vel::voices
