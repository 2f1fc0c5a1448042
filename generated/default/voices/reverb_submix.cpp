// Reverb submix voices: a reverb slot's one-channel submix voice with the
// library's reverb effect, mixed into the mastering voice, and its output
// levels recomputed from the listener's probe distances when the global
// reverb level or a listener's environment changes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/output_matrices.h"
#include "voices/reverb_slot.h"
#include "voices/voice_commands.h"
#include "voices/voice_formats.h"
#include "xdk/xaudio2/guest_library.h"

namespace {

namespace av = vel::voices;
namespace mk = vel::math::k;
using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kCreateSubmixVoice = 9, kSetEffectChain = 2, kEnableEffect = 3, kEffectRelease = 2;
constexpr uint32_t kSlotCount = 8;
constexpr uint32_t kCurrentReverbLevel = 0x824C3D10u, kPendingReverbLevel = 0x824C3D14u;
// The environments are the four listener records: probe counter (serial),
// zone id (identifier) and four probe distances (levels).
constexpr uint32_t kListeners = 0x824C3D5Cu, kListenerSize = 272;
constexpr uint32_t kListenerSerial = 244, kListenerZone = 248, kListenerLevels = 252;
constexpr uint32_t kSettingsInResource = 76;
// Settings floats this step reads: the distance value and the floor value.
constexpr uint32_t kSettingsDistance = 8, kSettingsFloor = 56;
// Our own values of the engine data the Part leaves open: the fold factor
// (-3 dB), the floor (dB above -100: 10^(dB / 20)) and the level of each
// of the two front outputs of a new submix (-3 dB).
constexpr float kFoldFactor = 0.70710678f, kFloorThreshold = -100.0f, kFloorMultiplier = 0.05f,
                kFloorBase = 10.0f, kTwoOutputLevel = 0.70710678f;

float LevelGain(uint8_t* base, float level) {
  return static_cast<float>(std::pow(static_cast<double>(level), kiln::memory::Load<double>(base, mk::kAudioLevelExponent)));
}

// The settings block a record takes: its own reverb resource's, the global
// resource's, else the global settings block; 0 when none.
uint32_t SettingsOf(uint8_t* base, const ADReverbSlot* r) {
  if (r->reverbResource != 0u) return r->reverbResource + kSettingsInResource;
  if (const uint32_t global = Load32(base, av::kGlobalReverbResource)) return global + kSettingsInResource;
  return Load32(base, av::kGlobalReverbSettings);
}

uint32_t EnvironmentOf(uint8_t* base, int32_t id) {
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t listener = kListeners + k * kListenerSize;
    if (static_cast<int32_t>(Load32(base, listener + kListenerZone)) == id) return listener;
  }
  return 0;
}

// Recomputes the output levels of record i (in use, with a submix voice).
void RecomputeLevels(PPCContext& ctx, uint8_t* base, uint32_t i, uint32_t environment) {
  const uint32_t record = av::ReverbSlotAddress(base, i);
  const uint32_t submix = Rec<ADReverbSlot>(base, record)->submixVoice;
  const uint32_t mastering = Load32(base, av::kMasteringVoice);
  const uint32_t channels = Load32(base, av::kOutputChannels);
  const float global_gain = LevelGain(base, vel::mem::load<float>(kCurrentReverbLevel));
  vel::guest::StackFrame frame(ctx, base, 48);
  const uint32_t speakers = frame.local(0), level_out = frame.local(32);
  if (environment == 0) {
    for (uint32_t k = 0; k < 7; ++k) vel::base::Store32(base, speakers + 4 * k, 0x3F800000u);
    vel::mem::store<float>(level_out, 1.0f);
    if (vel::guest::CallByName<uint32_t>("vel_ADReverb_ComputeMatrix", ctx, base, i, speakers, level_out) & 0xFF) {
      const float gain = LevelGain(base, vel::mem::load<float>(level_out)) * global_gain;
      vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetPannedOutputMatrix, ctx, base, submix, mastering, channels, speakers,
                       gain, 0u);
    }
    return;
  }
  Rec<ADReverbSlot>(base, record)->settingsVersion = kiln::memory::Load<uint16_t>(base, environment + kListenerSerial);
  const uint32_t settings = SettingsOf(base, Rec<ADReverbSlot>(base, record));
  if (settings == 0) return;
  float level[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float distance = vel::mem::load<float>(settings + kSettingsDistance);
  if (distance > 0.0f) {
    const float r = 1.0f / distance;
    for (uint32_t k = 0; k < 4; ++k) {
      level[k] = std::min(r * vel::mem::load<float>(environment + kListenerLevels + 4 * k), 1.0f);
    }
  }
  const float floor_value = vel::mem::load<float>(settings + kSettingsFloor);
  const float floor = floor_value > kFloorThreshold ? std::pow(kFloorBase, kFloorMultiplier * floor_value) : 0.0f;
  for (float& l : level) l = std::max(l, floor);
  if (channels < 4) {
    level[2] = kFoldFactor * (level[0] + level[2]);
    level[3] = kFoldFactor * (level[1] + level[3]);
    level[0] = level[1] = 0.0f;
  }
  const float order[7] = {level[2], level[3], 0.0f, level[0], level[1], kFoldFactor * (level[0] + level[2]),
                          kFoldFactor * (level[1] + level[3])};
  for (uint32_t k = 0; k < 7; ++k) vel::mem::store<float>(speakers + 4 * k, order[k]);
  vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetSpeakerOutputMatrix, ctx, base, submix, mastering, 1u, channels, speakers,
                   0u, global_gain);
}

bool InUseWithSubmix(uint8_t* base, uint32_t i) {
  const ADReverbSlot* r = Rec<ADReverbSlot>(base, av::ReverbSlotAddress(base, i));
  return r->flags != 0u && r->submixVoice != 0u;
}

}  // namespace

// (record index, settings) -> 1 when the record's submix voice and reverb
// effect were made and connected, else 0.
KILN_GUEST_FUNCTION(vel_ADReverb_CreateSubmix, 0) {
  const uint32_t i = ctx.r3.u32, settings = ctx.r4.u32;
  const uint32_t mastering = Load32(base, av::kMasteringVoice);
  vel::base::Store32(base, av::kSendDescriptor + 4, mastering);
  const uint32_t record = av::ReverbSlotAddress(base, i);
  vel::guest::StackFrame frame(ctx, base, 48);
  const uint32_t out = frame.local(0), matrix = frame.local(8);
  vel::base::Store32(base, out, 0);
  vel::guest::CallVirtual(ctx, base, Load32(base, av::kAudioEngine), kCreateSubmixVoice, out, 1u, av::kMixRate, 0u, 0u,
                          av::kSendList, 0u);
  const uint32_t submix = Load32(base, out);
  Rec<ADReverbSlot>(base, record)->submixVoice = submix;
  ctx.r3.u64 = 0;
  if (submix == 0) return;
  const uint32_t channels = Load32(base, av::kOutputChannels);
  const float front = channels == 1 ? 1.0f : kTwoOutputLevel;
  for (uint32_t k = 0; k < 8; ++k) vel::mem::store<float>(matrix + 4 * k, k < 2 ? front : 0.0f);
  vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetOutputMatrix, ctx, base, submix, mastering, 1u, channels, matrix, 0u);
  vel::base::Store32(base, out, 0);
  vel::guest::Call<uint32_t>(&xdk::CreateAudioReverb, ctx, base, out, 0u);
  const uint32_t effect = Load32(base, out);
  if (effect == 0) return;
  ADReverbSlot* r = Rec<ADReverbSlot>(base, record);
  r->effectDescriptor[0] = effect;
  r->effectDescriptor[1] = 1u;
  r->effectDescriptor[2] = 1u;
  r->effectChain[0] = 1u;
  r->effectChain[1] = record + static_cast<uint32_t>(offsetof(ADReverbSlot, effectDescriptor));
  vel::guest::CallVirtual(ctx, base, submix, kSetEffectChain, record + static_cast<uint32_t>(offsetof(ADReverbSlot, effectChain)));
  vel::guest::CallVirtual(ctx, base, effect, kEffectRelease);
  vel::guest::Call(&vel_ADAudioMgrImp_ApplyReverbParameters, ctx, base, i, settings);
  const float volume = LevelGain(base, vel::mem::load<float>(kCurrentReverbLevel));
  vel::guest::CallVirtual(ctx, base, submix, av::slot::kSetVolume, volume, 0u);
  vel::guest::CallVirtual(ctx, base, submix, kEnableEffect, 0u, 0u);
  ctx.r3.u64 = 1;
}

// (): adopts a changed pending global reverb level and recomputes every
// submix's levels.
KILN_GUEST_FUNCTION(vel_ADReverb_UpdateOnLevelChange, 0) {
  const float pending = vel::mem::load<float>(kPendingReverbLevel);
  if (pending == vel::mem::load<float>(kCurrentReverbLevel)) return;
  vel::mem::store<float>(kCurrentReverbLevel, pending);
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    if (!InUseWithSubmix(base, i)) continue;
    const int32_t id = Rec<ADReverbSlot>(base, av::ReverbSlotAddress(base, i))->zoneId;
    RecomputeLevels(ctx, base, i, EnvironmentOf(base, id));
  }
}

// (force): recomputes records whose environment changed (or, forced, every
// record that follows one); records without an environment take the
// audio manager's matrix.
KILN_GUEST_FUNCTION(vel_ADReverb_UpdateEnvironments, 0) {
  const bool force = (ctx.r3.u32 & 0xFF) != 0;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    if (!InUseWithSubmix(base, i)) continue;
    const ADReverbSlot* r = Rec<ADReverbSlot>(base, av::ReverbSlotAddress(base, i));
    const uint32_t environment = EnvironmentOf(base, r->zoneId);
    if (environment != 0) {
      const uint16_t serial = kiln::memory::Load<uint16_t>(base, environment + kListenerSerial);
      if (serial == r->settingsVersion && !force) continue;
    }
    RecomputeLevels(ctx, base, i, environment);
  }
}
