// The ring of deferred cue state requests: any thread posts, the audio
// update applies them at its start (the flush).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct ADCueStateRequest {
  uint8_t force;    // the poster's kind: non-zero changes the cue's state unconditionally
  uint8_t written;  // set last by the poster (release order), cleared by the flush
  uint8_t pad[2];
  vel::be<uint32_t> cue;    // guest address of the ADCue
  vel::be<uint32_t> value;  // the new state
};
static_assert(offsetof(ADCueStateRequest, cue) == 4);
static_assert(sizeof(ADCueStateRequest) == 12);

namespace vel::voices {
inline constexpr uint32_t kCueStateCount = 0x824C459Cu;
inline constexpr uint32_t kCueStateEntries = 0x824C45A0u;
inline constexpr uint32_t kCueStateCapacity = 1024;
}  // namespace vel::voices

KILN_GUEST_DECLARE(vel_ADVoiceMgr_PostCueStateRequest);         // (kind u8, cue, value)
KILN_GUEST_DECLARE(vel_ADAudioMgrImp_FlushDeferredCueStates);  // ()
