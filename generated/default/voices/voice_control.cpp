// Voice control (voice_control.h): stop, memory buffer submission, begin
// playback, pause and resume.
#include "voices/voice_control.h"

#include <atomic>
#include <cstring>

#include "base/record.h"
#include "files/resources/resource.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/reverb_slot.h"
#include "voices/voice_commands.h"
#include "voices/voice_formats.h"
#include "voices/voice_pool_upkeep.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
namespace vs = vel::voices::vstate;
namespace vf = vel::voices::voice_flag;
using vel::base::Load32;
using vel::base::Rec;
using xdk::xaudio2::GuestBuffer;

constexpr uint32_t kControlEndOfStream = 0x40;
constexpr uint32_t kStreamClose = 5;
constexpr uint32_t kWaveLoopBegin = 40, kWaveLoopLength = 44;

std::atomic<uint32_t> g_operation_sets{0};

bool Streamed(const ADVoice* v) { return (v->flags & vf::kStreamKinds) != 0; }

// Frees the subtitle-string table entry a subtitle id's low 16 bits select.
void FreeSubtitleString(PPCContext& ctx, uint8_t* base, uint32_t id) {
  vel::guest::CallByName("vel_SubtitleStrings_Free", ctx, base, id & 0xFFFF);
}

}  // namespace

uint32_t vel::voices::NextOperationSet() { return g_operation_sets.fetch_add(1, std::memory_order_relaxed) + 1; }

void vel::voices::SetVoiceSends(uint8_t* base, uint32_t voice, uint32_t secondary) {
  ADVoice* v = Rec<ADVoice>(base, voice);
  v->sendDescriptors[0] = 0u;
  v->sendDescriptors[1] = Load32(base, kMasteringVoice);
  v->sendDescriptors[2] = 0u;
  v->sendDescriptors[3] = secondary;
  v->sendCount = secondary != 0 ? 2u : 1u;
  v->sendArray = voice + static_cast<uint32_t>(offsetof(ADVoice, sendDescriptors));
}

// (voice, new state, release anyway): stops the voice and gives back its
// platform voice, voice slot, reverb send, stream buffers and resources.
KILN_GUEST_FUNCTION(vel_ADVoice_Stop, 0) {
  const uint32_t voice = ctx.r3.u32, state = ctx.r4.u32;
  const bool release_anyway = (ctx.r5.u32 & 0xFF) != 0;
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t previous_secondary = v->sendDescriptors[3];
  v->state = state;
  v->samplesAccounted = 0u;
  v->playedSamples = 0u;
  v->segmentBase = 0u;
  for (auto& l : v->segmentLengths) l = 0u;
  v->segmentOffset = 0;
  v->sendDescriptors[3] = 0u;
  v->sendCount = 1u;
  v->generation = 255u;
  const bool device = static_cast<int32_t>(Load32(base, av::kDeviceIndex)) != -1;
  if (const uint32_t platform = v->platformVoice) {
    if (const uint32_t set = v->operationSet) {
      vel::guest::CallVirtual(ctx, base, Load32(base, av::kAudioEngine), av::slot::kCommitChanges, set);
      Rec<ADVoice>(base, voice)->operationSet = 0u;
    }
    vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetVolume, ctx, base, platform, 0.0f, 0u);
    if (Rec<ADVoice>(base, voice)->reverbSlot != -1) {
      vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetOutputVoices, ctx, base, Load32(base, av::kCommandQueue), platform,
                       av::kSendList, 0u, previous_secondary);
    }
    v = Rec<ADVoice>(base, voice);
    const uint32_t group = Streamed(v) ? av::kGroupB : av::kGroupA;
    vel::guest::Call(&vel_HardwareVoice_Release, ctx, base, group, static_cast<uint32_t>(v->hardwareIndex));
    v = Rec<ADVoice>(base, voice);
    v->platformVoice = 0u;
    vel::guest::Call(&vel_ADVoiceMgr_ReleaseSlot, ctx, base, static_cast<uint32_t>(v->activeSlot), voice);
    v = Rec<ADVoice>(base, voice);
    v->hardwareIndex = -1;
    v->activeSlot = -1;
  } else if (!device || release_anyway) {
    if (v->activeSlot != -1) {
      vel::guest::Call(&vel_ADVoiceMgr_ReleaseSlot, ctx, base, static_cast<uint32_t>(v->activeSlot), voice);
    }
    Rec<ADVoice>(base, voice)->activeSlot = -1;
  }
  v = Rec<ADVoice>(base, voice);
  if (const int32_t send = v->reverbSlot; send != -1) {
    const float level = av::ReverbSlotDecayTime(base, static_cast<uint32_t>(send));
    vel::guest::CallByName("vel_ADReverb_ReleaseSend", ctx, base, static_cast<uint32_t>(send), level);
    Rec<ADVoice>(base, voice)->reverbSlot = -1;
  }
  v = Rec<ADVoice>(base, voice);
  const uint32_t stream = v->streamState;
  if (Streamed(v) && stream != 0) {
    for (uint32_t i = 0; i < 5; ++i) {
      const uint32_t id = Rec<ADVoiceStream>(base, stream)->slots[i].descriptor[1];
      if (id == 0xFFFFFFFFu) continue;
      FreeSubtitleString(ctx, base, id);
      Rec<ADVoiceStream>(base, stream)->slots[i].descriptor[1] = 0xFFFFFFFFu;
    }
    const uint32_t file = Rec<ADVoiceStream>(base, stream)->fileStream;
    GuestBuffer* first = Rec<GuestBuffer>(base, av::SourceBufferAt(voice, 0));
    constexpr uint32_t kFileStreamBuffer = 4;  // the file stream's buffer word
    if (Rec<ADVoice>(base, voice)->flags & vf::kNotOwned) {
      if (file != 0) vel::base::Store32(base, file + kFileStreamBuffer, Rec<ADVoice>(base, voice)->streamBlockBuffer);
      if (const uint32_t data = first->audioData) vel::memory::FreeUser(ctx, base, data);
    } else if (file != 0) {
      vel::base::Store32(base, file + kFileStreamBuffer, first->audioData);
    }
    Rec<GuestBuffer>(base, av::SourceBufferAt(voice, 0))->audioData = 0u;
    if (file != 0) vel::guest::CallVirtual(ctx, base, file, kStreamClose);
    Rec<ADVoiceStream>(base, stream)->readPending = 0;
    std::memset(vel::mem::at<uint8_t>(av::SourceBufferAt(voice, 0)), 0, 72);
  } else {
    vel::base::AtomicStore8(&Rec<ADVoice>(base, voice)->bufferEnded, 0);
  }
  if (stream != 0) {
    const uint32_t resource = Rec<ADVoiceStream>(base, stream)->handedOver.address;
    if (resource != 0) {
      if (resource != av::kPlaceholderSource) vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, resource);
      Rec<ADVoiceStream>(base, stream)->handedOver.address = 0u;
    }
  }
  v = Rec<ADVoice>(base, voice);
  if (state == vs::kDetached) v->owningCue = 0u;
  if (Streamed(v) && v->pendingSubtitle != -1) {
    FreeSubtitleString(ctx, base, static_cast<uint32_t>(static_cast<int32_t>(v->pendingSubtitle)));
    Rec<ADVoice>(base, voice)->pendingSubtitle = -1;
  }
  v = Rec<ADVoice>(base, voice);
  if ((v->flags & vf::kNotOwned) == 0) {
    if (const uint32_t block = v->streamBlockBuffer) vel::memory::FreeUser(ctx, base, block);
  }
  Rec<ADVoice>(base, voice)->streamBlockBuffer = 0u;
}

// (voice) -> 1: queues the sound held in memory as source buffer 0, folding
// a queued next sound (the same sound once more) into the loop count.
KILN_GUEST_FUNCTION(vel_ADVoice_SubmitMemoryBuffer, 0) {
  const uint32_t voice = ctx.r3.u32;
  std::memset(vel::mem::at<uint8_t>(av::SourceBufferAt(voice, 0)), 0, 72);
  ADVoice* v = Rec<ADVoice>(base, voice);
  v->bufferInUse = 0u;
  const uint32_t format = voice + static_cast<uint32_t>(offsetof(ADVoice, waveFormat));
  v->sampleRate = Rec<xdk::xaudio2::GuestWaveFormat>(base, format)->samplesPerSec;
  const uint32_t sound = v->currentSource.address;
  const uint32_t data = av::RealSource(sound) ? Load32(base, sound + av::kResourceDataWord) : 0u;
  GuestBuffer* b = Rec<GuestBuffer>(base, av::SourceBufferAt(voice, 0));
  if (data != 0) {
    b->audioBytes = Rec<ADSoundData>(base, data)->audioBytes;
    b->audioData = Rec<ADSoundData>(base, data)->audioData;
  }
  const uint32_t loop_begin = Load32(base, format + kWaveLoopBegin), loop_length = Load32(base, format + kWaveLoopLength);
  b->playBegin = loop_begin;
  b->playLength = loop_length;
  b->flags = kControlEndOfStream;
  b->context = av::BufferContext(!Streamed(v), static_cast<uint32_t>(v->hardwareIndex), v->generation);
  if ((v->flags & vf::kQueueFollowOn) == 0) {
    const uint32_t next = v->nextSource.address;
    if (av::RealSource(next)) {
      vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, next);
      v = Rec<ADVoice>(base, voice);
      v->nextSource.address = 0u;
      if (v->loopCount <= 254u) v->loopCount = v->loopCount + 1;
    }
  }
  v = Rec<ADVoice>(base, voice);
  b = Rec<GuestBuffer>(base, av::SourceBufferAt(voice, 0));
  const uint32_t loops = v->loopCount;
  b->loopCount = loops;
  b->loopBegin = loops != 0 ? loop_begin : 0u;
  b->loopLength = loops != 0 ? loop_length : 0u;
  vel::guest::CallVirtual(ctx, base, v->platformVoice, av::slot::kSubmitSourceBuffer, av::SourceBufferAt(voice, 0), 0u);
  ctx.r3.u64 = 1;
}

// (voice): starts the platform voice (none without a device) and moves the
// state on to playing, or to waiting for data for a streamed voice whose
// stream has nothing left.
KILN_GUEST_FUNCTION(vel_ADVoice_BeginPlayback, 0) {
  const uint32_t voice = ctx.r3.u32;
  ADVoice* v = Rec<ADVoice>(base, voice);
  v->started = 1;
  auto send_subtitle = [&] {
    const ADVoice* w = Rec<ADVoice>(base, voice);
    if (av::RealSource(w->currentSource.address) && w->subtitleLineCounter == 0u && w->streamState != 0u) {
      const uint32_t stream = w->streamState;
      const uint32_t read = Rec<ADVoiceStream>(base, stream)->readIndex % 5;
      const uint32_t descriptor = stream + static_cast<uint32_t>(offsetof(ADVoiceStream, slots) + read * sizeof(ADVoiceStreamSlot) +
                                                                 offsetof(ADVoiceStreamSlot, descriptor));
      vel::guest::CallByName("vel_ADVoice_SendSegmentSubtitle", ctx, base, voice, descriptor);
    }
  };
  if (static_cast<int32_t>(Load32(base, av::kDeviceIndex)) == -1) {
    if ((v->flags & 0x1) != 0 && av::RealSource(v->currentSource.address) && v->subtitleLineCounter == 0u) {
      send_subtitle();
      Rec<ADVoice>(base, voice)->state = vs::kStreamNoDevice;
    } else {
      v->state = vs::kPlaying;
    }
    return;
  }
  vel::guest::Call(&vel_ADVoice_ApplyFrequencyRatio, ctx, base, voice, 1u);
  v = Rec<ADVoice>(base, voice);
  if (v->platformVoice != 0u) vel::guest::CallVirtual(ctx, base, v->platformVoice, av::slot::kStart, 0u, 0u);
  v = Rec<ADVoice>(base, voice);
  const uint32_t state = v->state, flags = v->flags;
  if ((flags & av::voice_flag::kChunkFed) != 0 || ((flags & vf::kStreamKinds) == 0 && (state & vs::kPreparing) != 0)) {
    v->state = vs::kPlaying;
    return;
  }
  const uint32_t stream = v->streamState;
  if (stream != 0 && (state & (0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80)) != 0) {
    send_subtitle();
    v = Rec<ADVoice>(base, voice);
    const bool drained = Rec<ADVoiceStream>(base, stream)->remaining <= 0;
    if (drained && v->nextSource.address == 0u) {
      v->state = vs::kWaiting;
      return;
    }
    v->state = vs::kPlaying;
    if (!drained) return;
    if (v->flags & 0x800) {
      vel::guest::CallByName("vel_ADVoice_AdvanceToNextSound", ctx, base, voice);
      return;
    }
    v->currentSource = ADVoiceSource{v->nextSource};
    vel::guest::CallByName("vel_ADVoice_PushSegment", ctx, base, voice);
    v = Rec<ADVoice>(base, voice);
    const uint32_t sound = v->currentSource.address;
    v->nextSource.address = 0u;
    vel::guest::CallByName("vel_ADVoice_StartNextSoundStream", ctx, base, voice, sound);
    return;
  }
  v->state = vs::kPlaying;
}

// (voice, pause) -> 1: pause stops the platform voice and saves the state
// (0x200); resume runs the volume update and restarts the platform voice in
// an operation set, so the two take effect together at its commit.
KILN_GUEST_FUNCTION(vel_ADVoice_SetPaused, 0) {
  const uint32_t voice = ctx.r3.u32;
  const bool pause = (ctx.r4.u32 & 0xFF) != 0;
  ctx.r3.u64 = 1;
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t platform = v->platformVoice, state = v->state;
  if (v->linkWord != -1 || (state & vs::kHeld) != 0) {
    if (platform != 0) vel::guest::CallVirtual(ctx, base, platform, pause ? av::slot::kStop : av::slot::kStart, 0u, 0u);
    ctx.r3.u64 = 1;
    return;
  }
  if (pause) {
    constexpr uint32_t kPausable = 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x800;
    if ((state & kPausable) == 0 || (state & (state - 1)) != 0) return;
    v->started = 0;
    if (platform != 0) {
      vel::guest::CallVirtual(ctx, base, platform, av::slot::kStop, 0u, 0u);
      vel::guest::Call(&vel_ADAudioMgrImp_VoiceSetVolume, ctx, base, platform, 0.0f, 0u);
    }
    v = Rec<ADVoice>(base, voice);
    v->savedState = state;
    v->state = vs::kPaused;
    ctx.r3.u64 = 1;
    return;
  }
  if (state != vs::kPaused) return;
  v->started = 1;
  const uint32_t saved = v->savedState;
  if (platform != 0) {
    const uint32_t queued = av::PlatformQueuedBuffers(ctx, base, platform, 0u);
    if ((queued != 0 && saved != vs::kPreparing) || saved == vs::kStreamNoDevice || saved == vs::kPlaying ||
        saved == 0x10000u || saved == vs::kWaiting) {
      vel::guest::CallVirtual(ctx, base, voice, 1);
      v = Rec<ADVoice>(base, voice);
      if (v->operationSet == 0u) v->operationSet = av::NextOperationSet();
      const uint32_t set = Rec<ADVoice>(base, voice)->operationSet;
      vel::guest::CallVirtual(ctx, base, platform, av::slot::kSetVolume, 1.0f, set);
      vel::guest::CallVirtual(ctx, base, platform, av::slot::kStart, 0u, set);
    }
  }
  v = Rec<ADVoice>(base, voice);
  v->state = saved;
  v->savedState = 1u;
  ctx.r3.u64 = 1;
}

KILN_GUEST_ALIAS(vel_ADVoice_SetState, vel_ADVoice_Stop);
KILN_GUEST_ALIAS(vel_ADVoice_SubmitMemoryBuffers, vel_ADVoice_SubmitMemoryBuffer);
KILN_GUEST_ALIAS(vel_ADVoice_Play, vel_ADVoice_BeginPlayback);
