// Hardware voices: the two groups of records that hold the platform source
// voices engine voices play on, the pre-created voices they borrow, and the
// buffer-end path from the library's processing thread to the engine voice.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"
#include "kiln/ppc_context.h"

KILN_GUEST_DECLARE(vel_ADVoiceMgrImp_Construct);  // (record) -> record
// (records, count, channels, kind, rate, music, owner, out index, out generation, own format) -> platform voice or 0
KILN_GUEST_DECLARE(vel_HardwareVoice_Allocate);
// (record, channels, kind, rate, music, owner, out generation, own format) -> platform voice or 0
KILN_GUEST_DECLARE(vel_HardwareVoice_Get);
KILN_GUEST_DECLARE(vel_HardwareVoice_IsCompatible);          // (record, channels, kind, music) -> bool
KILN_GUEST_DECLARE(vel_HardwareVoice_FindFormat);            // (kind, channels) -> format or 0
KILN_GUEST_DECLARE(vel_HardwareVoice_TakePooledVoice);       // (channels, music) -> entry or 0
KILN_GUEST_DECLARE(vel_HardwareVoice_Release);               // (records, index)
KILN_GUEST_DECLARE(vel_HardwareVoice_ReturnIdlePooledVoices);  // ()
KILN_GUEST_DECLARE(vel_ADVoiceMgrImp_DestroyAllHardwareVoices);  // (destroy flag)
KILN_GUEST_DECLARE(vel_ADVoiceMgrImp_AudioBufferEndCallback);    // (buffer context)
KILN_GUEST_DECLARE(vel_ADVoice_OnBufferEnd);                     // (voice)

namespace vel::voices {
// Buffer context of a record: index, generation's low byte, group bit.
inline constexpr uint32_t kContextGroupA = 0x20000000u, kContextGroupB = 0x10000000u;
inline uint32_t BufferContext(bool group_a, uint32_t index, uint32_t generation) {
  return (group_a ? kContextGroupA : kContextGroupB) | ((generation & 0xFF) << 16) | (index & 0xFFFF);
}
// Format kinds of a platform voice.
inline constexpr uint32_t kKindDefault = 1, kKindPcm = 3, kKindFloat = 5;
inline constexpr uint8_t kRecordInUse = 0x1, kRecordMusic = 0x4;
inline constexpr uint32_t kMusicVoiceFlag = 0x10;  // platform creation flag
// The platform voice's queued buffers (its GetState with `flags`).
uint32_t PlatformQueuedBuffers(PPCContext& ctx, uint8_t* base, uint32_t voice, uint32_t flags);
// Destroys every platform voice the records and pre-created lists hold
// (before the engine that made them goes) and empties them.
void DestroyHardwarePlatformVoices(PPCContext& ctx, uint8_t* base);
}  // namespace vel::voices

KILN_GUEST_DECLARE(vel_ADVoice_SubmitBuffer);                // (voice, buffer) -> platform result
KILN_GUEST_DECLARE(vel_HardwareVoice_DestroyPlatformVoice);  // (record)
