// The output device switch: the master is muted, every voice is detached
// from the output (paused, routed to the mastering voice alone, its
// platform voice given back when the engine is rebuilt), the engine is
// rebuilt when the device or channel count changed, and every voice is
// restored at the position it had reached.
#include <cstring>

#include "base/record.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_engine.h"
#include "voices/audio_globals.h"
#include "voices/device_switch.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/reverb_slot.h"
#include "voices/voice_commands.h"
#include "voices/voice_control.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"


namespace {

namespace av = vel::voices;
namespace vs = vel::voices::vstate;
namespace vf = vel::voices::voice_flag;
using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kMovieTableWord = 0x824E66D8u, kMovieSlots = 16;
constexpr uint32_t kGivenBack = 0x100000, kFeedToRebuild = 0x200000;
constexpr uint32_t kStreamReaderReset = 1;  // the stream object's reset operation
// Change keys made stale by a restore: the voice volume key and the reverb-send key.
constexpr int kRestoreVolumeKey = 1, kRestoreSendKey = 3;

bool HasDevice(uint8_t* base) { return static_cast<int32_t>(Load32(base, av::kDeviceIndex)) != -1; }

void MasterVolume(PPCContext& ctx, uint8_t* base, float volume) {
  if (const uint32_t mastering = Load32(base, av::kMasteringVoice)) {
    vel::guest::CallVirtual(ctx, base, mastering, av::slot::kSetVolume, volume, 0u);
  }
}

// Rebuilds the feed of a voice that got a platform voice again; false when
// it cannot be rebuilt.
bool RebuildFeed(PPCContext& ctx, uint8_t* base, uint32_t voice) {
  ADVoice* v = Rec<ADVoice>(base, voice);
  if (const uint32_t stream = v->streamState) {
    if (const uint32_t file = Rec<ADVoiceStream>(base, stream)->fileStream) {
      vel::guest::CallVirtual(ctx, base, file, kStreamReaderReset);
    }
  }
  v = Rec<ADVoice>(base, voice);
  const uint32_t flags = v->flags;
  if (flags & vf::kStreamedTrack) return (vel::guest::Call<uint32_t>(&vel_ADVoice_OpenLocalizedStream, ctx, base, voice) & 0xFF) != 0;
  if (flags & vf::kStreamed) {
    const uint32_t stream = v->currentSource.kind == 1u ? v->nextSource.address : v->currentSource.address;
    return (vel::guest::CallByName<uint32_t>("vel_ADVoice_OpenStream", ctx, base, voice, stream) & 0xFF) != 0;
  }
  if (av::RealSource(v->currentSource.address)) {
    return (vel::guest::Call<uint32_t>(&vel_ADVoice_SubmitMemoryBuffer, ctx, base, voice) & 0xFF) != 0;
  }
  return true;
}

}  // namespace

// (device index, channel count).
KILN_GUEST_FUNCTION(vel_ADAudioMgrImp_SwitchOutputDevice, 0) {
  const uint32_t index = ctx.r3.u32, channels = ctx.r4.u32;
  const bool changed = index != Load32(base, av::kDeviceIndex) || channels != Load32(base, av::kOutputChannels);
  if (static_cast<int32_t>(index) != -1 && index < Load32(base, av::kDeviceCount)) {
    const uint32_t details = Load32(base, av::kDeviceList) + index * av::kDeviceDetailsSize;
    const uint32_t device_channels = kiln::memory::Load<uint16_t>(base, details + av::kDeviceChannelsAt);
    Store32(base, av::kChosenChannels, device_channels);
    if (index != Load32(base, av::kDeviceIndex)) {
      vel::guest::CallByName("vel_ADAudioMgrImp_SetupSpeakers", ctx, base, device_channels,
                             Load32(base, details + av::kDeviceChannelMaskAt));
    }
  }
  Store32(base, av::kDeviceIndex, index);
  Store32(base, av::kOutputChannels, channels);
  float master = 1.0f;
  if (const uint32_t mastering = Load32(base, av::kMasteringVoice)) {
    vel::guest::StackFrame frame(ctx, base, 16);
    vel::guest::CallVirtual(ctx, base, mastering, av::slot::kGetVolume, frame.local(0));
    master = vel::mem::load<float>(frame.local(0));
    MasterVolume(ctx, base, 0.0f);
  }
  if (const uint32_t movies = Load32(base, kMovieTableWord)) {
    for (uint32_t i = 0; i < kMovieSlots; ++i) {
      if (const uint32_t movie = Load32(base, movies + 4 * i)) {
        vel::guest::CallByName("vel_Movie_PauseAudioForDeviceSwitch", ctx, base, movie, changed ? 1u : 0u);
      }
    }
  }
  for (uint32_t i = 0; i < 88; ++i) {
    if (const uint32_t voice = Load32(base, av::kVoiceMgr + 4 * i)) {
      vel::guest::Call(&vel_ADVoice_Detach, ctx, base, voice, changed ? 1u : 0u);
    }
  }
  if (changed) {
    // The records and pre-created lists still hold the old engine's voices:
    // they go before the engine does.
    av::DestroyHardwarePlatformVoices(ctx, base);
    vel::guest::Call(&vel_ADAudioEngine_Stop, ctx, base);
    vel::guest::Call<uint32_t>(&vel_ADAudioEngine_Start, ctx, base);
    MasterVolume(ctx, base, 0.0f);
  }
  for (uint32_t i = 0; i < 88; ++i) {
    const uint32_t voice = Load32(base, av::kVoiceMgr + 4 * i);
    if (voice != 0 && Rec<ADVoice>(base, voice)->state != vs::kDetached) {
      vel::guest::Call(&vel_ADVoice_Restore, ctx, base, voice, changed ? 1u : 0u);
    }
  }
  vel::guest::CallByName("vel_ADVoiceMgr_ReattachMovieAudio", ctx, base, changed ? 1u : 0u);
  MasterVolume(ctx, base, master);
}

// (voice, give back): pauses the voice and routes it to the mastering voice
// alone; with give back its platform voice returns to its group.
KILN_GUEST_FUNCTION(vel_ADVoice_Detach, 0) {
  const uint32_t voice = ctx.r3.u32;
  const bool give_back = (ctx.r4.u32 & 0xFF) != 0;
  ADVoice* v = Rec<ADVoice>(base, voice);
  if (v->state != vs::kSuspended) v->savedState = static_cast<uint32_t>(v->state);
  vel::guest::Call<uint32_t>(&vel_ADVoice_ApplySuspend, ctx, base, voice, 1u);
  av::SetVoiceSends(base, voice, 0u);
  v = Rec<ADVoice>(base, voice);
  const uint32_t platform = v->platformVoice;
  if (platform == 0) return;
  if (give_back) {
    const uint32_t group = (v->flags & vf::kStreamKinds) != 0 ? av::kGroupB : av::kGroupA;
    vel::guest::Call(&vel_HardwareVoice_Release, ctx, base, group, static_cast<uint32_t>(v->hardwareIndex));
    v = Rec<ADVoice>(base, voice);
    v->hardwareIndex = -1;
    v->platformVoice = 0u;
    v->flags = v->flags | kGivenBack;
  } else {
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetOutputVoices, ctx, base, Load32(base, av::kCommandQueue), platform,
                     voice + static_cast<uint32_t>(offsetof(ADVoice, sendCount)), 0u, 0u);
  }
  v = Rec<ADVoice>(base, voice);
  if (const int32_t slot = v->reverbSlot; slot != -1) {
    vel::guest::CallByName("vel_ADAudioMgrBC_ReleaseReverbSlot", ctx, base, static_cast<uint32_t>(slot),
                           av::ReverbSlotDecayTime(base, static_cast<uint32_t>(slot)));
    Rec<ADVoice>(base, voice)->reverbSlot = -1;
  }
}

// (voice, reacquire): a voice that gave back its platform voice gets one
// again and its feed back at the position it had reached; then it resumes.
KILN_GUEST_FUNCTION(vel_ADVoice_Restore, 0) {
  const uint32_t voice = ctx.r3.u32;
  const bool reacquire = (ctx.r4.u32 & 0xFF) != 0;
  av::SetVoiceSends(base, voice, 0u);
  if (kiln::memory::Load<uint8_t>(base, av::kDeviceLostByte) != 0) return;  // restore skipped while the device is lost
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t entry_flags = v->flags;
  const bool device = HasDevice(base);
  bool rebuilt = false;
  if (reacquire && device && (entry_flags & kGivenBack) != 0) {
    const bool group_b = (entry_flags & vf::kStreamKinds) != 0;
    const uint32_t format = voice + static_cast<uint32_t>(offsetof(ADVoice, waveFormat));
    const auto* f = Rec<xdk::xaudio2::GuestWaveFormat>(base, format);
    const uint32_t channels = f->channels, rate = f->samplesPerSec;
    const uint32_t codec = vel::guest::Call<uint32_t>(&vel_ADVoice_GetFormatKind, ctx, base, voice);
    const uint32_t platform = vel::guest::Call<uint32_t>(
        &vel_HardwareVoice_Allocate, ctx, base, group_b ? av::kGroupB : av::kGroupA,
        group_b ? av::kGroupBCount : av::kGroupACount, channels, codec, rate,
        (entry_flags & vf::kMusic) != 0 ? 1u : 0u, voice, voice + static_cast<uint32_t>(offsetof(ADVoice, hardwareIndex)),
        voice + static_cast<uint32_t>(offsetof(ADVoice, generation)), format);
    Rec<ADVoice>(base, voice)->platformVoice = platform;
    if (platform != 0 && (entry_flags & kFeedToRebuild) != 0) {
      if (!RebuildFeed(ctx, base, voice)) {
        const uint32_t state = Rec<ADVoice>(base, voice)->state;
        if (state != vs::kStopped && state != vs::kDetached) {
          vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, vs::kStopped, 0u);
        }
        return;
      }
      v = Rec<ADVoice>(base, voice);
      v->flags = v->flags & ~kFeedToRebuild;
      rebuilt = true;
    }
    v = Rec<ADVoice>(base, voice);
    v->flags = v->flags & ~kGivenBack;
  }
  v = Rec<ADVoice>(base, voice);
  v->changeKeys[kRestoreVolumeKey] = uint16_t{0xFFFF};
  v->changeKeys[kRestoreSendKey] = uint16_t{0xFFFF};
  if (device) vel::guest::Call(&vel_ADVoice_RefreshParameters, ctx, base, voice);
  v = Rec<ADVoice>(base, voice);
  if (!device && reacquire) v->samplesAccounted = 0u;
  if (device && reacquire) {
    if ((entry_flags & kGivenBack) == 0) {
      v->samplesAccounted = 0u;
    } else {
      const uint32_t flags = v->flags;
      const uint32_t platform = v->platformVoice;
      if ((flags & vf::kInMemoryMask) == 0 && platform != 0) {
        if ((flags & vf::kQueueFollowOn) != 0 && av::RealSource(v->currentSource.address)) {
          vel::guest::Call(&vel_ADVoice_OnBufferEnd, ctx, base, voice);
        } else if (av::RealSource(v->currentSource.address)) {
          // The resource may have moved: the buffer in use takes the sound
          // data's address again for its resubmission, then forgets it.
          const uint32_t buffer = av::SourceBufferAt(voice, v->bufferInUse);
          const uint32_t data = Load32(base, v->currentSource.address + av::kResourceDataWord);
          auto* b = Rec<xdk::xaudio2::GuestBuffer>(base, buffer);
          b->audioData = data != 0 ? static_cast<uint32_t>(Rec<ADSoundData>(base, data)->audioData) : 0u;
          vel::guest::CallVirtual(ctx, base, platform, av::slot::kSubmitSourceBuffer, buffer, 0u);
          Rec<xdk::xaudio2::GuestBuffer>(base, buffer)->audioData = 0u;
        }
      } else if (platform != 0) {
        vel::guest::CallByName("vel_ADVoice_ResubmitStreamBuffer", ctx, base, voice);
      }
      Rec<ADVoice>(base, voice)->samplesAccounted = 0u;
    }
  }
  if ((vel::guest::Call<uint32_t>(&vel_ADVoice_ApplySuspend, ctx, base, voice, 0u) & 0xFF) == 0) return;
  v = Rec<ADVoice>(base, voice);
  if ((v->flags & vf::kStreamed) != 0 && (v->state & 0x2u) != 0 && rebuilt &&
      (v->savedState == vs::kPlaying || v->savedState == vs::kStreamNoDevice)) {
    v->state = 0x8u;
  }
}
