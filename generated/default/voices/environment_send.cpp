// The voice's reverb send: the reverb slot of the zone its cue's owner
// stands in, routed as the voice's second output; the slot acquisition with
// its submix voice; the frequency update.
#include "base/record.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/playback_operations.h"
#include "voices/reverb_slot.h"
#include "voices/voice_commands.h"
#include "voices/voice_control.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kCueFlags = 0x000, kCueOwner = 0x018, kCueReverbKey = 0x130;
constexpr uint32_t kCueReverbSends = 0x40000;
constexpr uint32_t kListenerZoneIds = 0x824C3E54u, kListenerStride = 272;
constexpr uint32_t kZoneId = 264, kListenerZoneIdAt = 248;
constexpr uint32_t kReverbSettingsInResource = 0x4C;
constexpr uint32_t kZoneType = 0x106;
constexpr uint32_t kOwnObject = 0x80000001u, kNoObject = 0x80000006u;
constexpr uint32_t kGetObject = 0x82085860u, kResolveHandle = 0x820F3130u;
// Change keys: the voice volume key, the second-path key set stale with the
// send, and the reverb-send key.
constexpr int kVolumeKey = 1, kSecondKey = 2, kReverbSendKey = 3;

void ReleaseReverbSlot(PPCContext& ctx, uint8_t* base, int32_t index, float tail) {
  vel::guest::CallByName("vel_ADAudioMgrBC_ReleaseReverbSlot", ctx, base, static_cast<uint32_t>(index), tail);
}

}  // namespace

// (voice): follows the cue's reverb zone: a changed key acquires the zone's
// slot; a new slot re-routes the voice (mastering voice and, with a slot,
// its submix voice) on the audio thread and releases the old slot.
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateEnvironmentSend, 0) {
  const uint32_t voice = ctx.r3.u32;
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t cue = v->owningCue, platform = v->platformVoice;
  if (platform == 0 || (Load32(base, av::kReverbFlags) & 1) != 0 || cue == 0) return;
  if ((Load32(base, cue + kCueFlags) & kCueReverbSends) == 0) return;
  const uint16_t key = kiln::memory::Load<uint16_t>(base, cue + kCueReverbKey);
  if (key == v->changeKeys[kReverbSendKey]) return;
  v->changeKeys[kReverbSendKey] = key;
  v->changeKeys[kSecondKey] = uint16_t{0xFFFF};
  const uint32_t owner = Load32(base, cue + kCueOwner);
  uint32_t zone = 0;
  if (owner == kOwnObject) {
    zone = vel::guest::CallAt<uint32_t>(kGetObject, ctx, base, owner, 0u, 0u, kZoneType, 1u);
  } else if (owner != 0xFFFFFFFFu && owner != kNoObject) {
    zone = vel::guest::CallAt<uint32_t>(kResolveHandle, ctx, base, owner, 0u, 0u, kZoneType, 1u);
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t out = frame.local(0);
  vel::base::Store32(base, out, 0);
  const int32_t slot =
      static_cast<int32_t>(vel::guest::Call<uint32_t>(&vel_ADAudioMgrImp_AcquireEnvironmentSlot, ctx, base, out, zone));
  const uint32_t submix = Load32(base, out);
  v = Rec<ADVoice>(base, voice);
  const int32_t held = v->reverbSlot;
  if (slot == held) {
    if (slot != -1) ReleaseReverbSlot(ctx, base, slot, av::ReverbSlotDecayTime(base, static_cast<uint32_t>(slot)));
    return;
  }
  const uint32_t previous = v->sendCount == 2u ? static_cast<uint32_t>(v->sendDescriptors[3]) : 0u;
  av::SetVoiceSends(base, voice, slot != -1 ? submix : 0u);
  const uint32_t channels = kiln::memory::Load<uint16_t>(base, voice + offsetof(ADVoice, waveFormat) + 2);
  vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetOutputVoices, ctx, base, Load32(base, av::kCommandQueue), platform,
                   voice + static_cast<uint32_t>(offsetof(ADVoice, sendCount)), channels, previous);
  if (held != -1) ReleaseReverbSlot(ctx, base, held, av::ReverbSlotDecayTime(base, static_cast<uint32_t>(held)));
  v = Rec<ADVoice>(base, voice);
  v->reverbSlot = slot;
  v->changeKeys[kVolumeKey] = uint16_t{0xFFFF};
  vel::guest::CallVirtual(ctx, base, voice, 1);
}

// (submix voice out, zone or 0) -> slot index or -1: a slot taken for the
// first time gets its settings and, when it has none yet, its submix voice.
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_AcquireEnvironmentSlot, 0) {
  const uint32_t out = ctx.r3.u32, zone = ctx.r4.u32;
  vel::base::Store32(base, out, 0);
  const uint32_t global_resource = Load32(base, av::kGlobalReverbResource);
  const uint32_t global_settings = Load32(base, av::kGlobalReverbSettings);
  if (zone == 0 && global_resource == 0 && global_settings == 0) {
    ctx.r3.u64 = 0xFFFFFFFFu;
    return;
  }
  const int32_t slot = static_cast<int32_t>(vel::guest::CallByName<uint32_t>("vel_ADAudioMgrBC_AcquireReverbSlot", ctx, base, zone));
  if (slot == -1) {
    ctx.r3.u64 = 0xFFFFFFFFu;
    return;
  }
  const uint32_t record = av::ReverbSlotAddress(base, static_cast<uint32_t>(slot));
  if (Rec<ADReverbSlot>(base, record)->references == 1u) {
    const uint32_t resource = Rec<ADReverbSlot>(base, record)->reverbResource;
    uint32_t settings = global_settings;
    if (resource != 0) settings = resource + kReverbSettingsInResource;
    else if (global_resource != 0) settings = global_resource + kReverbSettingsInResource;
    if (settings == 0) {
      ReleaseReverbSlot(ctx, base, slot, 0.0f);
      ctx.r3.u64 = 0xFFFFFFFFu;
      return;
    }
    uint32_t listener = 0;
    if (zone != 0) {
      const uint32_t id = Load32(base, zone + kZoneId);
      for (uint32_t k = 0; k < 4 && listener == 0; ++k) {
        if (Load32(base, kListenerZoneIds + k * kListenerStride) == id) listener = kListenerZoneIds - kListenerZoneIdAt + k * kListenerStride;
      }
    }
    if (Rec<ADReverbSlot>(base, record)->submixVoice == 0u &&
        (vel::guest::CallByName<uint32_t>("vel_ADReverb_CreateSubmix", ctx, base, static_cast<uint32_t>(slot), settings,
                                          listener) &
         0xFF) == 0) {
      ctx.r3.u64 = static_cast<uint32_t>(slot);
      return;
    }
  }
  vel::base::Store32(base, out, Rec<ADReverbSlot>(base, record)->submixVoice);
  ctx.r3.u64 = static_cast<uint32_t>(slot);
}

// (voice): the frequency ratio, applied only when it changed.
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateFrequency, 0) {
  vel::guest::Call(&vel_ADVoice_ApplyFrequencyRatio, ctx, base, ctx.r3.u32, 0u);
}
