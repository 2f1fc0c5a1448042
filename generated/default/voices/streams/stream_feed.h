// The streamed voice feed: a stream read into two halves of one buffer,
// each completed read submitted to the platform voice, and the ring of
// stream entries that records what every started stream spans.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::voices::streams {

// The 15-byte default stream file name of the image.
inline constexpr uint32_t kDefaultStreamName = 0x820614E0u;
inline constexpr uint32_t kStreamNameBytes = 15, kStreamPathBytes = 260;
// Half sizes: stereo or mono PCM, PCM of more channels, compressed data.
inline constexpr uint32_t kPcmHalf = 0x30000, kWidePcmHalf = 0x60000, kCompressedHalf = 0x10000;
inline constexpr uint32_t kStreamBufferAlignment = 2048;
inline constexpr uint32_t kStreamEntries = 5;
// Request state of a file stream's read job once it is complete.
inline constexpr uint32_t kRequestComplete = 3;
inline constexpr uint32_t kStreamRequestWord = 0x3C, kRequestStateWord = 0x58;

// Half size of a stream whose wave format is at `format`.
uint32_t StreamHalfSize(uint8_t* base, uint32_t format);
// Whether a file stream has no read request in flight (none, or complete).
bool StreamReadComplete(uint8_t* base, uint32_t file_stream);
// Gives back text slot `slot & 0xFFFF` of the audio manager's 36: its text
// data is freed and both of its words cleared.
void ReleaseTextSlot(PPCContext& ctx, uint8_t* base, uint32_t slot);
inline constexpr uint32_t kTextSlots = 36;

}  // namespace vel::voices::streams

KILN_GUEST_DECLARE(vel_ADVoice_OpenStream);            // (voice, stream header) -> bool
KILN_GUEST_DECLARE(vel_ADVoice_UpdateStreamFeed);      // (voice, header, unused, platform state, frame time f1)
KILN_GUEST_DECLARE(vel_ADVoice_SwitchStreamSource);    // (voice, header)
KILN_GUEST_DECLARE(vel_ADVoice_SubmitEndBuffer);       // (voice, resource source)
KILN_GUEST_DECLARE(vel_ADVoice_PushStreamEntry);       // (voice, data size, header + 0x18)
KILN_GUEST_DECLARE(vel_ADVoiceStream_RetireFinishedSlot);  // (voice): the played entry retired once finished
KILN_GUEST_DECLARE(vel_ADVoice_OpenSoundStream);           // (voice) -> bool: the current or (state 0x80) next stream
KILN_GUEST_DECLARE(vel_ADVoice_AdvanceToNextSound);         // (voice): loop onto itself or switch
KILN_GUEST_DECLARE(vel_ADVoiceStream_AdvanceReadSlot);     // (voice): the played entry emptied
