// The voice's sound length, its output levels towards the mastering voice
// and its reverb submix, the replacement of its pending next sound, and
// the start and stop of a voice that belongs to a movie.
#include <algorithm>
#include <cmath>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "files/resources/resource.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/output_matrices.h"
#include "voices/playback_operations.h"
#include "voices/voice_control.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
namespace vf = vel::voices::voice_flag;
using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kTrackDurationAt = 0x24, kSoundDurationAt = 0x18;
constexpr uint32_t kLevelFloor = 0x82067FACu;
constexpr uint32_t kCueFlagWord = 0x000, kCueSpeakerSerial = 0x0C0, kCueSpeakerGains = 0x0C4, kCueGroup = 0x1FC;
constexpr uint32_t kCueFixedPan = 0x4000000;
constexpr uint32_t kFlagPositional = 0x2;
constexpr int kSpeakerKey = 5;  // the owner's matrix serial copy
constexpr uint32_t kDeferred = 1;
// The movie table: 16 slot words, the engine movie, then 16 slot locks.
constexpr uint32_t kMovieTable = 0x824E66D8u, kMovieSlotCount = 16, kMovieSlotLocks = 68, kEngineLockSize = 20;
constexpr uint32_t kGroupMovieHandle = 12;

float Power(uint8_t* base, float x) {
  return static_cast<float>(std::pow(static_cast<double>(x), kiln::memory::Load<double>(base, vel::math::k::kAudioLevelExponent)));
}

}  // namespace

KILN_IMAGE_UNKNOWN("audio: level floor of a reverb send", kLevelFloor, 4);

float vel::voices::SoundSeconds(uint8_t* base, const ADVoice* v) {
  const uint32_t sound = v->currentSource.address;
  if (!RealSource(sound)) return 0.0f;
  if ((v->flags & vf::kInMemoryMask) == 0) {
    const uint32_t data = Load32(base, sound + kResourceDataWord);
    if (data == 0) return 0.0f;
    const auto* f = Rec<xdk::xaudio2::GuestWaveFormat>(base, data + offsetof(ADSoundData, waveFormat));
    const float denominator = static_cast<float>(f->blockAlign) * static_cast<float>(f->samplesPerSec);
    return denominator > 0.0f ? static_cast<float>(Rec<ADSoundData>(base, data)->audioBytes) / denominator : 0.0f;
  }
  if (v->flags & vf::kStreamed) return vel::mem::load<float>(sound + kTrackDurationAt);
  return vel::mem::load<float>(sound + kSoundDurationAt);
}

// (voice, rate) -> seconds: the first queued segment over the rate while an
// output device is open, else what the sound's data tells.
KILN_GUEST_FUNCTION(vel_ADVoice_GetSoundDuration, 0) {
  const ADVoice* v = Rec<ADVoice>(base, ctx.r3.u32);
  const uint32_t rate = ctx.r4.u32;
  float seconds = 0.0f;
  if (static_cast<int32_t>(Load32(base, av::kDeviceIndex)) != -1) {
    seconds = rate != 0 ? static_cast<float>(static_cast<uint32_t>(v->segmentLengths[0])) / static_cast<float>(rate) : 0.0f;
  } else if ((v->flags & vf::kChunkFed) == 0) {
    seconds = av::SoundSeconds(base, v);
  }
  ctx.f1 = seconds;
}

// (voice): levels from the cue layer's gains; a positional voice follows its
// owner's speaker gains, others take a level or speaker-mapped matrix.
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateOutputLevels, 0) {
  const uint32_t voice = ctx.r3.u32;
  if (Rec<ADVoice>(base, voice)->platformVoice == 0u) return;
  const bool changed = (vel::guest::CallByName<uint32_t>("vel_ADVoice_ComputeVolumes", ctx, base, voice) & 0xFF) != 0;
  ADVoice* v = Rec<ADVoice>(base, voice);
  const bool send = v->reverbSlot != -1;
  if (changed) {
    v->dryLevel = Power(base, v->dryGain);
    if (send) v->reverbLevel = Power(base, v->reverbGain);
  }
  const uint32_t platform = v->platformVoice, cue = v->owningCue;
  const uint32_t channels = kiln::memory::Load<uint16_t>(base, voice + offsetof(ADVoice, waveFormat) + 2);
  const uint32_t mastering = Load32(base, av::kMasteringVoice), outputs = Load32(base, av::kOutputChannels);
  auto reverb_send = [&] {
    const ADVoice* w = Rec<ADVoice>(base, voice);
    const float level = std::max(static_cast<float>(w->reverbLevel), vel::math::k::F(base, kLevelFloor));
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetDefaultOutputMatrix, ctx, base, platform,
                     static_cast<uint32_t>(w->sendDescriptors[3]), channels, 1u, kDeferred, 1u, level);
  };
  if (v->flags & kFlagPositional) {
    const uint16_t serial = cue != 0 ? kiln::memory::Load<uint16_t>(base, cue + kCueSpeakerSerial) : uint16_t{0};
    if (!changed && serial == v->changeKeys[kSpeakerKey]) return;
    if (send) reverb_send();
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetPannedOutputMatrix, ctx, base, platform, mastering, outputs,
                     cue + kCueSpeakerGains, static_cast<float>(Rec<ADVoice>(base, voice)->dryLevel), kDeferred);
    Rec<ADVoice>(base, voice)->changeKeys[kSpeakerKey] = serial;
    return;
  }
  if (!changed) return;
  if (send) reverb_send();
  const float dry = Rec<ADVoice>(base, voice)->dryLevel;
  if (cue != 0 && (Load32(base, cue + kCueFlagWord) & kCueFixedPan) != 0) {
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetSpeakerOutputMatrix, ctx, base, platform, mastering, channels, outputs,
                     cue + kCueSpeakerGains, kDeferred, dry);
  } else {
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetDefaultOutputMatrix, ctx, base, platform, mastering, channels, outputs,
                     kDeferred, 0u, dry);
  }
}

// (voice, sound, flag): a held next sound or second resource is replaced by
// the new sound (with a reference of its own); with nothing held only the
// pending flag is kept for a later sound.
KILN_GUEST_FUNCTION(vel_ADVoice_ReplacePendingSound, 0) {
  const uint32_t voice = ctx.r3.u32, sound = ctx.r4.u32;
  const uint8_t flag = static_cast<uint8_t>(ctx.r5.u32);
  ADVoice* v = Rec<ADVoice>(base, voice);
  v->flags = v->flags & ~vf::kLoopKept;
  v->thirdSource.kind = 0u;  // the pending word
  const uint32_t next = v->nextSource.address, second = v->thirdSource.address;
  if (!av::RealSource(next) && !av::RealSource(second)) {
    if (!av::RealSource(sound)) v->restart = flag;
    return;
  }
  if (av::RealSource(next) && v->nextSource.kind == 1u) vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, next);
  v = Rec<ADVoice>(base, voice);
  v->nextSource.kind = 1u;
  v->nextSource.address = sound;
  if (av::RealSource(sound)) vel::mem::AtomicAdd32(base, sound + static_cast<uint32_t>(offsetof(RZResource, refCount)), 1);
  if (av::RealSource(second)) vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, second);
  v = Rec<ADVoice>(base, voice);
  v->thirdSource.address = 0u;
  v->sourceChange = 1;
  v->restart = flag;
}

// (voice, stop): a movie's voice starts again on its own format when it is
// virtual, or stops (0x1000) while playing, under its movie slot's lock. A
// voice whose cue has no linked movie, or whose slot is empty, is left alone.
KILN_GUEST_FUNCTION(vel_ADVoice_ControlMovieVoice, 0) {
  const uint32_t voice = ctx.r3.u32;
  const bool stop = (ctx.r4.u32 & 0xFF) != 0;
  const uint32_t cue = Rec<ADVoice>(base, voice)->owningCue;
  const uint32_t group = cue != 0 ? Load32(base, cue + kCueGroup) : 0u;
  const uint32_t table = Load32(base, kMovieTable);
  const uint32_t handle = group != 0 ? Load32(base, group + kGroupMovieHandle) : 0xFFFFFFFFu;
  if (group == 0 || table == 0 || handle >= kMovieSlotCount || Load32(base, table + 4 * handle) == 0) {
    KILN_LOG_WARN(core, "audio: voice {:#010x} is controlled as a movie voice but its cue has no linked movie", voice);
    return;
  }
  const uint32_t lock = table + kMovieSlotLocks + handle * kEngineLockSize;
  vel::base::Lock(ctx, base, lock);
  const uint32_t state = Rec<ADVoice>(base, voice)->state;
  if (!stop && (state & av::vstate::kVirtual) != 0) {
    const uint64_t source = (uint64_t{2} << 32) | (voice + static_cast<uint32_t>(offsetof(ADVoice, waveFormat)));
    vel::guest::Call<uint32_t>(&vel_ADVoice_Start, ctx, base, voice, source);
  } else if (stop && (state & av::vstate::kPlaying) != 0) {
    vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, av::vstate::kVirtual, 0u);
  }
  vel::base::Unlock(ctx, base, lock);
}
