// The per-frame voice update: parameters, the pending operation set, the
// played-sample accounting against the platform voice, the feed of the
// voice's kind, and the virtual progress of voices without an output device.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "files/resources/resource.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/playback_operations.h"
#include "voices/voice_commands.h"
#include "voices/voice_control.h"
#include "voices/voice_feed.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
namespace vs = vel::voices::vstate;
namespace vf = vel::voices::voice_flag;
using vel::base::Load32;
using vel::base::Rec;
using xdk::xaudio2::GuestVoiceState;

constexpr uint32_t kEndStates = vs::kCreated | vs::kStopped | vs::kDetached;
constexpr uint32_t kFrameDelta = 0x824E5A8Cu;  // the engine frame delta in seconds
constexpr float kVirtualOutputRate = 48000.0f;

bool InMemory(const ADVoice* v) { return (v->flags & vf::kInMemoryMask) == 0; }
uint32_t EndsWord(uint32_t voice) { return voice + static_cast<uint32_t>(offsetof(ADVoice, pendingBufferEnds)); }

void StopTo(PPCContext& ctx, uint8_t* base, uint32_t voice, uint32_t state, uint32_t release) {
  vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, state, release);
}

}  // namespace

// (voice, frame time f1).
KILN_GUEST_FUNCTION(vel_ADVoice_Update, 0) {
  const uint32_t voice = ctx.r3.u32;
  const double dt = ctx.f1;
  if (static_cast<int32_t>(Load32(base, av::kDeviceIndex)) == -1) {
    vel::guest::Call(&vel_ADVoice_UpdateVirtual, ctx, base, voice);
    return;
  }
  if (Rec<ADVoice>(base, voice)->state != vs::kPlaceholder) {
    for (const uint32_t slot : {3u, 1u, 2u}) vel::guest::CallVirtual(ctx, base, voice, slot);
  }
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t platform = v->platformVoice;
  if (platform == 0) {
    if ((v->flags & vf::kStreamKinds) == 0 && v->nextSource.address == 0u && (v->state & kEndStates) == 0) {
      StopTo(ctx, base, voice, vs::kCreated, 1u);
    }
    return;
  }
  if (const uint32_t set = v->operationSet) {
    vel::guest::CallVirtual(ctx, base, Load32(base, av::kAudioEngine), av::slot::kCommitChanges, set);
    Rec<ADVoice>(base, voice)->operationSet = 0u;
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t state = frame.local(0);
  std::memset(vel::mem::at<uint8_t>(state), 0, 16);
  vel::guest::CallVirtual(ctx, base, platform, av::slot::kGetState, state, 0u);
  vel::guest::Call(&vel_ADVoice_SyncPlayedSamples, ctx, base, voice, state);
  v = Rec<ADVoice>(base, voice);
  const uint32_t flags = v->flags;
  if ((flags & vf::kInMemoryMask) == 0) {
    vel::guest::Call(&vel_ADVoice_UpdateMemoryFeed, ctx, base, voice, state, dt);
  } else if (flags & 0x1) {
    vel::guest::CallByName("vel_ADVoice_UpdateStreamFeed", ctx, base, voice,
                           static_cast<uint32_t>(v->currentSource.address), state, dt);
  } else if (flags & vf::kStreamedTrack) {
    vel::guest::Call(&vel_ADVoice_UpdateLocalizedSequence, ctx, base, voice, dt);
    v = Rec<ADVoice>(base, voice);
    if ((v->state & (vs::kStopped | vs::kDetached)) == 0) {
      const uint32_t record = v->localizedSequence;
      const uint32_t stream = record != 0 ? Load32(base, record + 8) : 0u;
      vel::guest::CallByName("vel_ADVoice_UpdateStreamFeed", ctx, base, voice, stream, state, dt);
    }
  } else if (Rec<GuestVoiceState>(base, state)->buffersQueued == 0u && v->state == vs::kWaiting) {
    StopTo(ctx, base, voice, vs::kCreated, 0u);
  }
  v = Rec<ADVoice>(base, voice);
  if (v->currentSource.address != av::kPlaceholderSource && (v->flags & vf::kVirtualPending) != 0) {
    vel::guest::CallByName("vel_ADVoice_SetVirtual", ctx, base, voice, 1u, 0u);
    v = Rec<ADVoice>(base, voice);
    v->flags = v->flags & ~vf::kVirtualPending;
  }
  v = Rec<ADVoice>(base, voice);
  if ((v->state & kEndStates) == 0 && (v->flags & vf::kVolumeApplied) == 0) {
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetVolume, ctx, base, static_cast<uint32_t>(v->platformVoice), 1.0f, 1u);
    v = Rec<ADVoice>(base, voice);
    v->flags = v->flags | vf::kVolumeApplied;
  }
}

// (voice, platform voice state): brings the played-sample count up to the
// platform's SamplesPlayed, completing the buffers that ended meanwhile.
KILN_GUEST_FUNCTION(vel_ADVoice_SyncPlayedSamples, 0) {
  const uint32_t voice = ctx.r3.u32, state = ctx.r4.u32;
  ADVoice* v = Rec<ADVoice>(base, voice);
  if (v->currentSource.address == 0u && v->segmentLengths[0] == 0u) return;
  const uint64_t samples = Rec<GuestVoiceState>(base, state)->samplesPlayed;
  if (v->platformSamplesAtStart > samples) v->platformSamplesAtStart = 0u;
  const uint64_t played = samples - v->platformSamplesAtStart;
  const bool in_memory = InMemory(v);
  auto advance = [&](uint32_t n) { vel::guest::Call(&vel_ADVoice_AdvancePlayed, ctx, base, voice, n); };
  if (played < v->samplesAccounted) {
    // The platform voice restarted under the voice: finish the current
    // buffer. Without a first buffer length there is no buffer to finish.
    const uint64_t accounted = v->samplesAccounted, start = v->segmentBase;
    const uint32_t first = v->segmentLengths[0];
    if (first != 0) {
      const uint64_t into = accounted < start ? accounted : accounted - start;
      advance(first - static_cast<uint32_t>(into % first));
    }
    v = Rec<ADVoice>(base, voice);
    v->samplesAccounted = 0u;
    if (in_memory) vel::mem::AtomicAdd32(base, EndsWord(voice), -1);
  }
  if (in_memory) {
    while (static_cast<int32_t>(vel::mem::AtomicLoad32(base, EndsWord(voice))) >= 1) {
      v = Rec<ADVoice>(base, voice);
      advance(static_cast<uint32_t>(v->segmentLengths[0]) - static_cast<uint32_t>(v->samplesAccounted));
      Rec<ADVoice>(base, voice)->samplesAccounted = 0u;
      vel::mem::AtomicAdd32(base, EndsWord(voice), -1);
    }
  }
  v = Rec<ADVoice>(base, voice);
  advance(static_cast<uint32_t>(played) - static_cast<uint32_t>(v->samplesAccounted));
  Rec<ADVoice>(base, voice)->samplesAccounted = played;
}

// (voice, frame time f1): the per-frame step of a localized sequence voice.
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateLocalizedSequence, 0) {
  const uint32_t voice = ctx.r3.u32;
  const double dt = ctx.f1;
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t flags = v->flags;
  const bool transition = (flags & 0x3000) != 0 && (flags & 0x4000) != 0;
  if (!transition && (v->state & (0x2 | 0x8 | 0x80)) != 0) return;
  const uint32_t record = v->localizedSequence;
  if (record == 0 || v->streamBlockBuffer == 0u) return;
  const uint32_t first = Load32(base, record), current = Load32(base, record + 4);
  if ((first != v->sequenceEntry || first != current) && (flags & 0x8000) == 0) {
    if ((flags & 0x3000) == 0) {
      vel::base::Store32(base, record + 16, static_cast<uint32_t>(std::max<int32_t>(v->segmentOffset, 0)));
    }
    vel::guest::CallByName("vel_ADVoice_PrepareSequenceEntry", ctx, base, voice);
  }
  v = Rec<ADVoice>(base, voice);
  if (Load32(base, record + 12) == 0 || (v->flags & 0x4000) == 0) return;
  if (vel::guest::CallByName<uint32_t>("vel_ADVoice_UpdateSequenceCrossfade", ctx, base, voice, dt) & 0xFF) {
    v = Rec<ADVoice>(base, voice);
    if ((v->flags & 0x1000) != 0 && v->state != vs::kStopped && v->state != vs::kDetached) {
      StopTo(ctx, base, voice, vs::kStopped, 0u);
    }
    v = Rec<ADVoice>(base, voice);
    v->flags = v->flags & ~0x7000u;
  }
}

// (voice): progress of a voice without an output device. Its virtual clock
// (byte 0x1D0 running, 0x1F1 restart) runs at the voice's playback rate; when
// the current source's length has passed, the next source follows, or the
// voice stops.
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateVirtual, 0) {
  const uint32_t voice = ctx.r3.u32;
  ADVoice* v = Rec<ADVoice>(base, voice);
  if (v->flags & vf::kStreamKinds) vel::guest::CallByName("vel_ADVoice_StreamVirtualStep", ctx, base, voice);
  v = Rec<ADVoice>(base, voice);
  if (vel::base::AtomicLoad8(&v->bufferEnded) != 0) {
    float ratio = 1.0f;
    if (av::RealSource(v->currentSource.address)) {
      vel::guest::CallByName("vel_ADVoice_ComputeFrequency", ctx, base, voice, static_cast<uint32_t>(kVirtualOutputRate));
      ratio = Rec<ADVoice>(base, voice)->targetFrequency / kVirtualOutputRate;
    }
    v = Rec<ADVoice>(base, voice);
    v->virtualTimeInSource = v->virtualTimeInSource + vel::mem::load<float>(kFrameDelta) * ratio;
  }
  if (v->state == vs::kFeeding) v->state = vs::kPreparing;
  if (v->state == 0x10u) vel::guest::CallByName("vel_ADVoice_StreamFinishStep", ctx, base, voice);
  v = Rec<ADVoice>(base, voice);
  if (v->state != vs::kPlaying && v->state != vs::kStreamNoDevice) return;
  const float length = v->currentSource.address == av::kPlaceholderSource ? static_cast<float>(v->secondValue)
                                                                         : av::SoundSeconds(base, v);
  const float time = v->virtualTimeInSource;
  if (!(length < time) && v->restart == 0) return;
  const bool in_memory = InMemory(v);
  const uint32_t next = v->nextSource.address;
  bool stop = in_memory && av::RealSource(next) &&
              (vel::guest::Call<uint32_t>(&vel_RZResource_IsResident, ctx, base, next, 0u) & 0xFF) == 0;
  if (!stop) {
    v = Rec<ADVoice>(base, voice);
    v->restart = 0;
    v->virtualTime = v->virtualTime + std::min(length, time);
    v->virtualTimeInSource = 0.0f;
    vel::base::AtomicStore8(&v->bufferEnded, 1);
    const ADVoiceSource current{v->currentSource};
    if (current.kind == 1u && av::RealSource(current.address)) {
      vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, static_cast<uint32_t>(current.address));
    }
    v = Rec<ADVoice>(base, voice);
    v->currentSource = ADVoiceSource{v->nextSource};
    vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, voice);
    v = Rec<ADVoice>(base, voice);
    v->nextSource.address = 0u;
    if (av::RealSource(v->currentSource.address)) {
      vel::guest::CallByName(in_memory ? "vel_ADVoice_ReloadSound" : "vel_ADVoice_ReopenStreamVirtual", ctx, base,
                             voice);
    }
    v = Rec<ADVoice>(base, voice);
    if (v->loopCount != 0u) {
      v->flags = v->flags | vf::kLoopKept;
    } else if (v->currentSource.address == 0u) {
      stop = true;
    } else if (v->nextSource.address == 0u) {
      v->nextSource = ADVoiceSource{v->thirdSource};
      v->thirdSource.address = 0u;
    }
    if (!stop) {
      v = Rec<ADVoice>(base, voice);
      if ((v->flags & 0x1) != 0) v->state = vs::kStreamNoDevice;
      return;
    }
  }
  if ((Rec<ADVoice>(base, voice)->state & kEndStates) == 0) StopTo(ctx, base, voice, vs::kCreated, 0u);
}
