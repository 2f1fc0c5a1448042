// The in-memory voice feed: queues the next resident sound on the source
// buffer not in use shortly before the current one ends, and moves the
// voice's sources on once the queued sound has become the current one.
#include <cstring>

#include "base/record.h"
#include "files/resources/resource.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/voice_control.h"
#include "voices/voice_feed.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace av = vel::voices;
namespace vs = vel::voices::vstate;
namespace vf = vel::voices::voice_flag;
using vel::base::Load32;
using vel::base::Rec;
using xdk::xaudio2::GuestBuffer;

constexpr uint32_t kFeedEndOfStream = 0x40;
constexpr uint32_t kFeedSubFormatAt = offsetof(xdk::xaudio2::GuestWaveFormat, subFormatData1);

uint32_t FeedWma(uint32_t voice, uint32_t i) {
  return voice + static_cast<uint32_t>(offsetof(ADVoice, wmaBuffers)) + 8 * i;
}
uint32_t DataOf(uint8_t* base, uint32_t resource) { return Load32(base, resource + av::kResourceDataWord); }

// Stops the voice that has played out (to state 1) unless it has ended already.
void PlayedOut(PPCContext& ctx, uint8_t* base, uint32_t voice) {
  if ((Rec<ADVoice>(base, voice)->state & (vs::kCreated | vs::kStopped | vs::kDetached)) == 0) {
    vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, vs::kCreated, 0u);
  }
}

// Fills source buffer i with the next sound (flags end of stream).
void FillBuffer(uint8_t* base, uint32_t voice, uint32_t i, uint32_t data) {
  std::memset(vel::mem::at<uint8_t>(av::SourceBufferAt(voice, i)), 0, 36);
  const ADVoice* v = Rec<ADVoice>(base, voice);
  const ADSoundData* d = Rec<ADSoundData>(base, data);
  GuestBuffer* b = Rec<GuestBuffer>(base, av::SourceBufferAt(voice, i));
  b->flags = kFeedEndOfStream;
  b->audioBytes = d->audioBytes;
  b->audioData = d->audioData;
  b->context = av::BufferContext((v->flags & vf::kStreamKinds) == 0, static_cast<uint32_t>(v->hardwareIndex), v->generation);
  b->playBegin = d->playBegin;
  b->playLength = d->playLength;
}

void SubmitBuffer(PPCContext& ctx, uint8_t* base, uint32_t voice, uint32_t i) {
  const uint32_t format = voice + static_cast<uint32_t>(offsetof(ADVoice, waveFormat));
  const uint32_t wma = av::FormatClass(ctx, base, format) == 1 ? FeedWma(voice, i) : 0u;
  vel::guest::CallVirtual(ctx, base, Rec<ADVoice>(base, voice)->platformVoice, av::slot::kSubmitSourceBuffer, av::SourceBufferAt(voice, i), wma);
}

}  // namespace

namespace vel::voices {
// 1 for WMA (or the extensible form with the image's identifier), else 0.
uint32_t FormatClass(PPCContext& ctx, uint8_t* base, uint32_t format) {
  if (vel::guest::Call<uint32_t>(&vel_ADVoice_IsWmaFormat, ctx, base, format, format + kFeedSubFormatAt) & 0xFF) return 1;
  const bool extensible = kiln::memory::Load<uint16_t>(base, format) == 0xFFFE;
  return extensible && std::memcmp(vel::mem::at<uint8_t>(format + kFeedSubFormatAt), vel::mem::at<uint8_t>(av::kPlainSubFormat),
                                   16) == 0
             ? 1u
             : 0u;
}
}  // namespace vel::voices

// (voice, platform voice state, frame time f1).
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateMemoryFeed, 0) {
  const uint32_t voice = ctx.r3.u32, state = ctx.r4.u32;
  const float dt = static_cast<float>(ctx.f1);
  auto queued = [&] { return static_cast<uint32_t>(Rec<xdk::xaudio2::GuestVoiceState>(base, state)->buffersQueued); };
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t platform = v->platformVoice;
  bool change_allowed = true;
  if (v->currentSource.address != av::kPlaceholderSource) {
    if (queued() == 0 && v->nextSource.address == 0u) {
      PlayedOut(ctx, base, voice);
      return;
    }
  } else {
    if (queued() == 0 && v->state != vs::kPlaceholder) {
      vel::guest::CallVirtual(ctx, base, platform, av::slot::kStop, 0u, 0u);
      Rec<ADVoice>(base, voice)->state = vs::kPlaceholder;
    }
    v = Rec<ADVoice>(base, voice);
    if (v->state == vs::kPlaceholder) v->secondValue = v->secondValue - dt;
    if (v->secondValue > 0.0f && v->restart == 0 && v->sourceChange == 0) return;
    vel::guest::CallVirtual(ctx, base, platform, av::slot::kStart, 0u, 0u);
    v = Rec<ADVoice>(base, voice);
    v->secondValue = 0.0f;
    v->state = vs::kPlaying;
    vel::base::AtomicStore8(&v->bufferEnded, 1);
    if (queued() == 0 && v->nextSource.address == 0u) {
      PlayedOut(ctx, base, voice);
      change_allowed = false;
    }
  }
  // Queue the next sound on the other source buffer.
  bool to_change = !change_allowed;
  v = Rec<ADVoice>(base, voice);
  if (!to_change) {
    if (queued() >= 2 && v->restart == 0) return;
    if (v->nextSource.address == 0u && v->loopCount == 0u && v->restart == 0) return;
    if ((v->flags & vf::kQueueFollowOn) == 0) return;
  }
  if (!to_change && av::RealSource(v->currentSource.address) && v->restart == 0 && v->sourceChange == 0) {
    const uint32_t data = DataOf(base, v->currentSource.address);
    const ADSoundData* d = Rec<ADSoundData>(base, data);
    const uint32_t length = d->playLength != 0u ? static_cast<uint32_t>(d->playLength)
                                                : Load32(base, data + 0x28) - static_cast<uint32_t>(d->playBegin);
    const float rate = static_cast<float>(static_cast<uint32_t>(v->sampleRate));
    const float played = static_cast<float>(static_cast<double>(Rec<xdk::xaudio2::GuestVoiceState>(base, state)->samplesPlayed));
    const float remaining = static_cast<float>(length) / rate - played / rate;
    if (!(remaining < vel::math::k::F(base, vel::math::k::kAudioLeadTime))) to_change = true;
  }
  if (!to_change) {
    const uint32_t i = 1 - (v->bufferInUse & 1);
    if (Rec<GuestBuffer>(base, av::SourceBufferAt(voice, i))->audioData != 0u && v->restart == 0 && v->sourceChange == 0) {
      to_change = true;
    } else {
      v->sourceChange = 0;
      const uint32_t next = v->nextSource.address;
      if (av::RealSource(next)) {
        if ((vel::guest::Call<uint32_t>(&vel_RZResource_IsResident, ctx, base, next, 0u) & 0xFF) == 0) {
          PlayedOut(ctx, base, voice);
          return;
        }
        const uint32_t data = DataOf(base, next);
        const uint32_t format = voice + static_cast<uint32_t>(offsetof(ADVoice, waveFormat));
        if (av::FormatClass(ctx, base, data + offsetof(ADSoundData, waveFormat)) != av::FormatClass(ctx, base, format)) {
          const uint32_t now = Rec<ADVoice>(base, voice)->state;
          if (now != vs::kStopped && now != vs::kDetached) {
            vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, vs::kStopped, 0u);
          }
          return;
        }
        FillBuffer(base, voice, i, data);
      }
      v = Rec<ADVoice>(base, voice);
      if (v->restart == 0) {
        if (next == av::kPlaceholderSource) vel::base::AtomicStore8(&v->bufferEnded, 1);
        else if (av::RealSource(next)) SubmitBuffer(ctx, base, voice, i);
      } else {
        v->restart = 0;
        vel::guest::CallVirtual(ctx, base, platform, av::slot::kStop, 0u, 0u);
        vel::guest::CallVirtual(ctx, base, platform, av::slot::kFlushSourceBuffers);
        vel::guest::CallVirtual(ctx, base, platform, av::slot::kGetState, state, 0u);
        v = Rec<ADVoice>(base, voice);
        v->samplesAccounted = 0u;
        v->platformSamplesAtStart = Rec<xdk::xaudio2::GuestVoiceState>(base, state)->samplesPlayed;
        if (v->nextSource.address == 0u) {
          v->nextSource.address = static_cast<uint32_t>(v->thirdSource.address);
        }
        v->playedSamples = 0u;
        v->segmentBase = 0u;
        for (auto& l : v->segmentLengths) l = 0u;
        v->segmentOffset = 0;
        const uint32_t follow = v->nextSource.address;
        if (follow != 0u) {
          const uint32_t data = av::RealSource(follow) ? DataOf(base, follow) : 0u;
          v->segmentLengths[0] = data != 0 ? static_cast<uint32_t>(Rec<ADSoundData>(base, data)->sampleCount) : 0u;
        }
        vel::base::AtomicStore8(&v->bufferEnded, 1);
        if (av::RealSource(follow)) {
          if (const uint32_t data = DataOf(base, follow)) FillBuffer(base, voice, i, data);
          SubmitBuffer(ctx, base, voice, i);
          vel::guest::CallVirtual(ctx, base, platform, av::slot::kStart, 0u, 0u);
        }
      }
    }
  }
  // The source change: the queued sound has become the current one.
  v = Rec<ADVoice>(base, voice);
  if (!change_allowed || vel::base::AtomicLoad8(&v->bufferEnded) == 0 || (v->nextSource.address == 0u && queued() != 0)) return;
  const ADVoiceSource current{v->currentSource};
  if (current.kind == 1u && av::RealSource(current.address)) {
    vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, static_cast<uint32_t>(current.address));
  }
  v = Rec<ADVoice>(base, voice);
  if (v->nextSource.address == av::kPlaceholderSource) v->secondValue = static_cast<float>(v->creationValue);
  v->currentSource = ADVoiceSource{v->nextSource};
  vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, voice);
  v = Rec<ADVoice>(base, voice);
  v->nextSource.address = 0u;
  vel::guest::CallByName("vel_ADVoice_BeginSubtitle", ctx, base, voice, static_cast<uint32_t>(v->currentSource.address));
  v = Rec<ADVoice>(base, voice);
  const uint32_t in_use = v->bufferInUse;
  std::memset(vel::mem::at<uint8_t>(av::SourceBufferAt(voice, in_use)), 0, 36);
  v->bufferInUse = (in_use - 1) & 1;
  vel::base::AtomicStore8(&v->bufferEnded, 0);
  if (v->loopCount != 0u) {
    v->flags = v->flags | vf::kLoopKept;
    return;
  }
  v->restart = 0;
  v->nextSource.address = static_cast<uint32_t>(v->thirdSource.address);
  v->thirdSource.address = 0u;
}
