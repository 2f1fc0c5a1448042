// The cue state ring (cue_state_ring.h). A poster claims an entry by raising
// the count with compare-and-swap, writes it and marks it written last; the
// flush applies the entries below the count in order, waiting briefly for a
// claimed entry's mark, and resets the count only when no request was posted
// meanwhile (those are applied in the same flush), so an entry is never
// reused while the flush reads it.
#include "voices/cue_state_ring.h"

#include <atomic>
#include <thread>

#include "base/record.h"
#include "kiln/logging.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

KILN_IMAGE_ZERO("audio: cue state ring", vel::voices::kCueStateCount,
                4 + sizeof(ADCueStateRequest) * vel::voices::kCueStateCapacity);

namespace {

namespace av = vel::voices;
using vel::base::Load32;

// Cue and voice fields the flush reads.
constexpr uint32_t kCueState = 0x004, kCueSoundCount = 0x010, kCueVoices = 0x014;
constexpr uint32_t kVoiceState = 0x008;
constexpr uint32_t kCueStatesApplied = 0x10 | 0x20 | 0x80;
constexpr uint32_t kVoiceVirtual = 0x1000, kVoiceStopped = 0x2000;
// How long the flush waits for a claimed entry to be marked written.
constexpr int kMarkWaitRounds = 10000;

std::atomic<bool> g_full_logged{false};

uint32_t EntryAt(uint32_t index) { return av::kCueStateEntries + index * static_cast<uint32_t>(sizeof(ADCueStateRequest)); }

void ApplyRequest(PPCContext& ctx, uint8_t* base, const ADCueStateRequest& r) {
  const uint32_t cue = r.cue, value = r.value;
  const bool set = r.force != 0 || (vel::guest::CallByName<uint32_t>("vel_ADCue_HasActiveVoice", ctx, base, cue) & 0xFF) != 0 ||
                   (Load32(base, cue + kCueState) & kCueStatesApplied) != 0;
  if (set) {
    vel::guest::CallByName("vel_ADCue_SetState", ctx, base, cue, value);
    return;
  }
  const uint32_t voices = Load32(base, cue + kCueVoices), count = Load32(base, cue + kCueSoundCount);
  for (uint32_t i = 0; voices != 0 && i < count; ++i) {
    const uint32_t voice = Load32(base, voices + 4 * i);
    if (voice != 0 && Load32(base, voice + kVoiceState) == kVoiceVirtual) {
      vel::guest::CallByName("vel_ADVoice_Stop", ctx, base, voice, kVoiceStopped, 0u);
    }
  }
}

}  // namespace

// (kind, cue, value): from any thread; a full ring drops the request.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_PostCueStateRequest, 0) {
  const uint8_t kind = static_cast<uint8_t>(ctx.r3.u32);
  const uint32_t cue = ctx.r4.u32, value = ctx.r5.u32;
  uint32_t index = vel::mem::AtomicLoad32(base, av::kCueStateCount);
  for (;;) {
    if (index >= av::kCueStateCapacity) {
      if (!g_full_logged.exchange(true)) {
        KILN_LOG_WARN(core, "audio: the cue state ring is full; requests are dropped until the next audio update");
      }
      return;
    }
    if (vel::mem::CompareExchange32(base, av::kCueStateCount, index, index + 1)) break;
  }
  auto* entry = vel::base::Rec<ADCueStateRequest>(base, EntryAt(index));
  entry->force = kind;
  entry->cue = cue;
  entry->value = value;
  vel::base::AtomicStore8(&entry->written, 1);
}

// (): applies every posted request in order and empties the ring.
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_FlushDeferredCueStates, 0) {
  uint32_t done = 0;
  for (;;) {
    uint32_t count = vel::mem::AtomicLoad32(base, av::kCueStateCount);
    if (count > av::kCueStateCapacity) count = av::kCueStateCapacity;
    for (; done < count; ++done) {
      auto* entry = vel::base::Rec<ADCueStateRequest>(base, EntryAt(done));
      int rounds = 0;
      while (vel::base::AtomicLoad8(&entry->written) == 0 && rounds++ < kMarkWaitRounds) std::this_thread::yield();
      if (vel::base::AtomicLoad8(&entry->written) == 0) {
        KILN_LOG_ERROR(core, "audio: cue state request {} was claimed but never written; skipped", done);
        continue;
      }
      const ADCueStateRequest request = *entry;
      vel::base::AtomicStore8(&entry->written, 0);
      ApplyRequest(ctx, base, request);
    }
    uint32_t expected = count;
    if (vel::mem::CompareExchange32(base, av::kCueStateCount, expected, 0)) break;
  }
  g_full_logged = false;
}

KILN_GUEST_ALIAS(vel_ADVoiceMgr_DrainCueStateRequests, vel_ADAudioMgrImp_FlushDeferredCueStates);
KILN_GUEST_ALIAS(vel_ADAudioMgr_PostCueCommand, vel_ADVoiceMgr_PostCueStateRequest);
