// Control of one engine voice: stop (which gives back everything the voice
// holds), submission of a sound held in memory, begin playback, pause and
// resume, and the voice start that puts a voice on a platform voice.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_ADVoice_Stop);                  // (voice, new state, release anyway u8)
KILN_GUEST_DECLARE(vel_ADVoice_SubmitMemoryBuffer);    // (voice) -> 1
KILN_GUEST_DECLARE(vel_ADVoice_BeginPlayback);         // (voice)
KILN_GUEST_DECLARE(vel_ADVoice_SetPaused);             // (voice, pause u8) -> 1
KILN_GUEST_DECLARE(vel_ADVoice_Start);                 // (voice, source kind:address as one u64) -> bool
KILN_GUEST_DECLARE(vel_ADVoice_OpenLocalizedStream);   // (voice) -> bool
KILN_GUEST_DECLARE(vel_ADVoice_Construct);             // (voice, kind, entry index, link word)
KILN_GUEST_DECLARE(vel_ADVoice_Destruct);              // (voice)
KILN_GUEST_DECLARE(vel_ADVoice_DeletingDestructor);    // (voice, flags) -> voice
KILN_GUEST_DECLARE(vel_ADVoice_UpdateEnvironmentSend); // (voice)
KILN_GUEST_DECLARE(vel_ADVoice_UpdateFrequency);       // (voice)
// (submix voice out, zone object or 0) -> reverb slot index or -1
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_AcquireEnvironmentSlot);

namespace vel::voices {
// Class tables of the image: the console voice and the audio manager's base voice.
inline constexpr uint32_t kConsoleVoiceClass = 0x82061500u, kBaseVoiceClass = 0x8206138Cu;
// Voice states (one at a time).
namespace vstate {
inline constexpr uint32_t kCreated = 0x1, kFeeding = 0x4, kPreparing = 0x20, kPlaying = 0x40, kStreamNoDevice = 0x80,
                          kPlaceholder = 0x100, kPaused = 0x200, kSuspended = 0x400, kWaiting = 0x800,
                          kVirtual = 0x1000, kStopped = 0x2000, kDetached = 0x4000, kHeld = 0x8000;
}  // namespace vstate
// Source addresses with a meaning of their own.
inline constexpr uint32_t kNoSource = 0, kPlaceholderSource = 0xFFFFFFFEu;
inline bool RealSource(uint32_t address) { return address != kNoSource && address != kPlaceholderSource; }
// A new operation set identifier (the counter is shared by every thread).
uint32_t NextOperationSet();
// The voice's own send list: the mastering voice, and the secondary output
// (a reverb submix voice) as a second send when it is not 0.
void SetVoiceSends(uint8_t* base, uint32_t voice, uint32_t secondary);
}  // namespace vel::voices
