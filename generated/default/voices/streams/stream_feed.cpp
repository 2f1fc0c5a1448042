// The streamed voice feed: opening a voice's stream, the per-frame read and
// submission of its two buffer halves, the hand-over to the sources that
// follow (a further stream, an in-memory closing sound, a stop segment) and
// the ring of stream entries.
#include "voices/streams/stream_feed.h"

#include <cstring>

#include "base/record.h"
#include "files/files/files.h"
#include "files/resources/resource.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "text/string_table.h"
#include "vel/guest_call.h"
#include "voices/audio_globals.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/streams/stream_block.h"
#include "voices/streams/track_index.h"
#include "voices/voice_control.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"
#include "xdk/xaudio2/records.h"

namespace {

namespace sfv = vel::voices;
namespace fs = vel::voices::streams;
namespace fst = vel::voices::vstate;
namespace ffl = vel::voices::voice_flag;
using vel::base::Load32;
using vel::base::Rec;
using xdk::xaudio2::GuestBuffer;
using xdk::xaudio2::GuestVoiceState;
using xdk::xaudio2::GuestWaveFormat;

constexpr uint32_t kStreamEndOfStream = 0x40;
constexpr uint32_t kFeedOpenMode = 1;
constexpr uint32_t kResourceKind = 1;
constexpr uint32_t kExtensibleTag = 0xFFFE, kPcmTag = 1;
constexpr uint32_t kStreamSubFormatAt = 0x18;
constexpr uint32_t kHeaderWordsAt = 0x18;
constexpr uint32_t kStreamResetSlot = 5;
// The sequence and entry steps.

constexpr const char* kContinueSequence = "vel_ADVoice_ContinueSequence";
constexpr const char* kOnSequenceBlock = "vel_ADVoice_OnSequenceBlock";
constexpr const char* kFileNameForAddress = "vel_Package_GetFileNameForAddress";

ADVoice* FeedVoice(uint8_t* base, uint32_t v) { return Rec<ADVoice>(base, v); }
ADVoiceStream* FeedStream(uint8_t* base, uint32_t v) {
  return Rec<ADVoiceStream>(base, Rec<ADVoice>(base, v)->streamState);
}
const ADStreamTrackHeader* FeedHeader(uint8_t* base, uint32_t h) { return Rec<ADStreamTrackHeader>(base, h); }
GuestBuffer* HalfDescriptor(uint8_t* base, uint32_t v, uint32_t half) {
  return reinterpret_cast<GuestBuffer*>(FeedVoice(base, v)->sourceBuffers[half]);
}
uint32_t HalfDescriptorAddress(uint32_t v, uint32_t half) {
  return v + uint32_t(offsetof(ADVoice, sourceBuffers)) + 36 * half;
}

uint32_t FeedContext(uint8_t* base, uint32_t v) {
  const ADVoice* voice = FeedVoice(base, v);
  return sfv::BufferContext((voice->flags & ffl::kStreamKinds) == 0u, uint32_t(voice->hardwareIndex),
                           voice->generation);
}

bool SubFormatIs(uint8_t* base, uint32_t format, uint32_t identifier) {
  return std::memcmp(Rec<uint8_t>(base, format + kStreamSubFormatAt), Rec<uint8_t>(base, identifier), 16) == 0;
}

// The stream file's name: the image's default, unless a loaded package's
// memory holds the header.
void StreamFileName(PPCContext& ctx, uint8_t* base, uint32_t header, uint32_t buffer) {
  std::memcpy(Rec<uint8_t>(base, buffer), Rec<uint8_t>(base, fs::kDefaultStreamName), fs::kStreamNameBytes);
  vel::guest::CallByName(kFileNameForAddress, ctx, base, header, buffer);
}

bool OpenFeedFile(PPCContext& ctx, uint8_t* base, uint32_t v, uint32_t header) {
  vel::guest::StackFrame frame(ctx, base, fs::kStreamPathBytes);
  const uint32_t name = frame.local(0);
  StreamFileName(ctx, base, header, name);
  const uint32_t stream = FeedStream(base, v)->fileStream;
  return (vel::guest::Call<uint32_t>(&vel_Stream_Open, ctx, base, stream, name, kFeedOpenMode, 0u, 0xFFFFFFFFu) &
          0xFF) != 0;
}

void ReadLeadingBlock(PPCContext& ctx, uint8_t* base, uint32_t v, uint32_t header) {
  ADVoiceStream* s = FeedStream(base, v);
  const uint64_t at = s->position;
  const uint32_t stream = s->fileStream;
  const uint32_t bytes = vel::guest::Call<uint32_t>(&vel_ADVoice_ReadStreamBlock, ctx, base, v, stream, header, at);
  s = FeedStream(base, v);
  s->position = uint64_t(s->position) + bytes;
}

void ReleaseResourceSource(PPCContext& ctx, uint8_t* base, const ADVoiceSource& source) {
  if (source.kind == kResourceKind && sfv::RealSource(source.address)) {
    vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, uint32_t(source.address));
  }
}

}  // namespace

namespace vel::voices::streams {

uint32_t StreamHalfSize(uint8_t* base, uint32_t format) {
  const auto* f = Rec<GuestWaveFormat>(base, format);
  const uint32_t tag = f->formatTag;
  const bool pcm = tag == kPcmTag || (tag == kExtensibleTag && SubFormatIs(base, format, sfv::kPcmSubFormat));
  if (!pcm) return kCompressedHalf;
  return f->channels <= 2 ? kPcmHalf : kWidePcmHalf;
}

bool StreamReadComplete(uint8_t* base, uint32_t file_stream) {
  const uint32_t request = Load32(base, file_stream + kStreamRequestWord);
  return request == 0 || Load32(base, request + kRequestStateWord) == kRequestComplete;
}

void ReleaseTextSlot(PPCContext& ctx, uint8_t* base, uint32_t slot) {
  const uint32_t k = slot & 0xFFFF;
  if (k >= kTextSlots) return;
  if (const uint32_t text = Load32(base, vel::text::kSlotLineIndexes + 4 * k)) vel::memory::FreeUser(ctx, base, text);
  vel::base::Store32(base, vel::text::kSlotLineIndexes + 4 * k, 0);
  vel::base::Store32(base, vel::text::kSlotTexts + 4 * k, 0);
}

}  // namespace vel::voices::streams

// (voice, stream header) -> whether the voice's stream opened: the buffer of
// two halves is made and the leading block's read started. A stream whose
// buffer cannot be allocated is closed again and the open fails.
KILN_GUEST_FUNCTION(vel_ADVoice_OpenStream, 0) {
  const uint32_t v = ctx.r3.u32, h = ctx.r4.u32;
  FeedStream(base, v)->position = uint64_t(FeedHeader(base, h)->position);
  if (!OpenFeedFile(ctx, base, v, h)) {
    ctx.r3.u64 = 0;
    return;
  }
  ADVoice* voice = FeedVoice(base, v);
  std::memset(voice->sourceBuffers, 0, sizeof(voice->sourceBuffers));
  const uint32_t half = fs::StreamHalfSize(base, h + offsetof(ADStreamTrackHeader, waveFormat));
  const uint32_t buffer = vel::memory::Alloc(ctx, base, 2 * half, fs::kStreamBufferAlignment);
  if (buffer == 0) {
    KILN_LOG_WARN(vel, "[audio] no memory for a {}-byte stream buffer: the stream is not played", 2 * half);
    vel::guest::CallVirtual(ctx, base, FeedStream(base, v)->fileStream, kStreamResetSlot);
    ctx.r3.u64 = 0;
    return;
  }
  voice = FeedVoice(base, v);
  voice->halfSize = half;
  HalfDescriptor(base, v, 0)->audioData = buffer;
  HalfDescriptor(base, v, 1)->audioData = buffer + half;
  ADVoiceStream* s = FeedStream(base, v);
  s->remaining = int32_t(uint32_t(FeedHeader(base, h)->payloadSize));
  voice->sampleRate = Rec<GuestWaveFormat>(base, h + offsetof(ADStreamTrackHeader, waveFormat))->samplesPerSec;
  s->submitIndex = 0;
  s->readHalf = 0;
  voice->state = 0x2u;
  voice->layerIndex = -1;
  voice->layerCounters[0] = 0;
  voice->layerCounters[1] = 0;
  voice->layerCounter = 0;
  voice->feedWord = 0u;
  ReadLeadingBlock(ctx, base, v, h);
  ctx.r3.u64 = 1;
}

// (voice, resource source): the resident sound submitted whole as one
// closing buffer.
KILN_GUEST_FUNCTION(vel_ADVoice_SubmitEndBuffer, 0) {
  const uint32_t v = ctx.r3.u32, source = ctx.r4.u32;
  const auto* data = Rec<ADSoundData>(base, Load32(base, source + sfv::kResourceDataWord));
  vel::guest::StackFrame frame(ctx, base, sizeof(GuestBuffer));
  const uint32_t descriptor = frame.local(0);
  auto* b = Rec<GuestBuffer>(base, descriptor);
  std::memset(b, 0, sizeof(GuestBuffer));
  b->flags = kStreamEndOfStream;
  b->audioBytes = uint32_t(data->audioBytes);
  b->audioData = uint32_t(data->audioData);
  b->playBegin = uint32_t(data->playBegin);
  b->context = FeedContext(base, v);
  vel::guest::CallVirtual<uint32_t>(ctx, base, FeedVoice(base, v)->platformVoice, sfv::slot::kSubmitSourceBuffer,
                                    descriptor, 0u);
}

// (voice, data size, header words address): fills the ring's next entry;
// the text slot the entry held before is given back.
KILN_GUEST_FUNCTION(vel_ADVoice_PushStreamEntry, 0) {
  const uint32_t v = ctx.r3.u32, size = ctx.r4.u32, words = ctx.r5.u32;
  const uint32_t fill = FeedStream(base, v)->writeIndex % fs::kStreamEntries;
  const int32_t old_slot = int32_t(uint32_t(FeedStream(base, v)->slots[fill].descriptor[1]));
  if (old_slot != -1) fs::ReleaseTextSlot(ctx, base, uint32_t(old_slot));
  ADVoice* voice = FeedVoice(base, v);
  const uint32_t half = voice->halfSize;
  ADVoiceStreamSlot& e = FeedStream(base, v)->slots[fill];
  e.blocks = half != 0 ? uint32_t((uint64_t(size) + half - 1) / half) : 0u;
  e.finished = 0u;
  for (uint32_t i = 0; i < 4; ++i) e.descriptor[i] = Load32(base, words + 4 * i);
  e.descriptor[1] = uint32_t(int32_t(voice->pendingSubtitle));
  voice->pendingSubtitle = -1;
  FeedStream(base, v)->writeIndex = (fill + 1) % fs::kStreamEntries;
}

// (voice, header): the voice goes on with a further stream of the same
// format class; the halves of the old stream still queued play first.
KILN_GUEST_FUNCTION(vel_ADVoice_SwitchStreamSource, 0) {
  const uint32_t v = ctx.r3.u32, h = ctx.r4.u32;
  ADVoice* voice = FeedVoice(base, v);
  if (voice->loopCount != 0u) voice->flags = voice->flags | ffl::kLoopKept;
  if (voice->currentSource.address == sfv::kPlaceholderSource) {
    if (voice->state != fst::kPlaceholder) voice->state = fst::kPlaceholder;
    voice->secondValue = float(voice->creationValue);  // the placeholder countdown
    return;
  }
  if (sfv::FormatClass(ctx, base, v + offsetof(ADVoice, waveFormat)) !=
      sfv::FormatClass(ctx, base, h + offsetof(ADStreamTrackHeader, waveFormat))) {
    const uint32_t state = FeedVoice(base, v)->state;
    if (state != fst::kStopped && state != fst::kDetached) {
      vel::guest::Call(&vel_ADVoice_Stop, ctx, base, v, fst::kStopped, 0u);
    }
    return;
  }
  vel::guest::CallVirtual(ctx, base, FeedStream(base, v)->fileStream, kStreamResetSlot);
  FeedStream(base, v)->position = uint64_t(FeedHeader(base, h)->position);
  if (!OpenFeedFile(ctx, base, v, h)) return;
  FeedStream(base, v)->remaining = int32_t(uint32_t(FeedHeader(base, h)->payloadSize));
  FeedVoice(base, v)->state = 0x8u;
  ReadLeadingBlock(ctx, base, v, h);
}

namespace {

bool Restarting(uint8_t* base, uint32_t v) { return FeedVoice(base, v)->restart != 0; }
bool HasNext(uint8_t* base, uint32_t v) { return FeedVoice(base, v)->nextSource.address != 0u; }

// The next source becomes current: a sequence voice continues its
// sequence, any other switches its stream.
void HandOverToNext(PPCContext& ctx, uint8_t* base, uint32_t v) {
  if (FeedVoice(base, v)->flags & ffl::kStreamedTrack) {
    vel::guest::CallByName(kContinueSequence, ctx, base, v);
    return;
  }
  ADVoice* voice = FeedVoice(base, v);
  voice->currentSource = ADVoiceSource(voice->nextSource);
  vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, v);
  FeedVoice(base, v)->nextSource.address = 0u;
  vel::guest::Call(&vel_ADVoice_SwitchStreamSource, ctx, base, v, uint32_t(FeedVoice(base, v)->currentSource.address));
}

// The third source replaces the current one after its closing buffer.
void PlayThirdSource(PPCContext& ctx, uint8_t* base, uint32_t v, bool start) {
  vel::guest::Call(&vel_ADVoice_SubmitEndBuffer, ctx, base, v, uint32_t(FeedVoice(base, v)->thirdSource.address));
  if (start) vel::guest::CallVirtual(ctx, base, FeedVoice(base, v)->platformVoice, sfv::slot::kStart, 0u, 0u);
  ReleaseResourceSource(ctx, base, ADVoiceSource(FeedVoice(base, v)->currentSource));
  ADVoice* voice = FeedVoice(base, v);
  voice->currentSource = ADVoiceSource(voice->thirdSource);
  vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, v);
  FeedVoice(base, v)->thirdSource.address = 0u;
}

// Submits the half at the submit index.
void SubmitHalf(PPCContext& ctx, uint8_t* base, uint32_t v, uint32_t h) {
  ADVoice* voice = FeedVoice(base, v);
  ADVoiceStream* s = FeedStream(base, v);
  const uint32_t i = s->submitIndex & 1;
  GuestBuffer* b = HalfDescriptor(base, v, i);
  const int32_t remaining = s->remaining;
  const uint32_t half = voice->halfSize;
  b->audioBytes = uint32_t(s->readLength);
  const bool first_half = int64_t(uint32_t(FeedHeader(base, h)->payloadSize)) == int64_t(remaining) + half;
  b->playBegin = first_half ? Load32(base, h + 0x64) : 0u;
  b->context = FeedContext(base, v);
  voice->layerWords[1] = h;  // header of the last submitted half (0x204)
  voice->layerIndex = int32_t(i);
  voice->layerCounter = uint64_t(voice->layerCounters[i]);
  b->flags = remaining < 1 ? kStreamEndOfStream : 0u;
  vel::guest::CallVirtual<uint32_t>(ctx, base, voice->platformVoice, sfv::slot::kSubmitSourceBuffer,
                                    HalfDescriptorAddress(v, i), 0u);
  s = FeedStream(base, v);
  s->submitIndex = uint8_t((i + 1) % 2);
}

void RunStreamFeed(PPCContext& ctx, uint8_t* base, uint32_t v, uint32_t h, uint32_t st, float dt) {
  // 1. An in-memory intro before the stream.
  bool intro = false;
  if (FeedVoice(base, v)->currentSource.kind == kResourceKind && HasNext(base, v)) {
    intro = true;
    if (!Restarting(base, v)) h = FeedVoice(base, v)->nextSource.address;
  }
  // 2.
  vel::guest::Call(&vel_ADVoiceStream_RetireFinishedSlot, ctx, base, v);
  const auto queued = [&] { return uint32_t(Rec<GuestVoiceState>(base, st)->buffersQueued); };
  // 3. The closing buffer is submitted.
  if (FeedVoice(base, v)->state == fst::kWaiting) {
    if (queued() == 0) {
      if (FeedVoice(base, v)->thirdSource.address == 0u) {
        vel::guest::Call(&vel_ADVoice_Stop, ctx, base, v, fst::kCreated, 0u);
        return;
      }
      PlayThirdSource(ctx, base, v, false);
      return;
    }
    if (!(Restarting(base, v) && HasNext(base, v))) return;
    FeedVoice(base, v)->state = fst::kPlaying;
  }
  // 4. The placeholder is playing.
  if (FeedVoice(base, v)->state == fst::kPlaceholder) {
    if (Rec<GuestVoiceState>(base, st)->currentBufferContext != 0u) return;
    ADVoice* voice = FeedVoice(base, v);
    voice->secondValue = float(voice->secondValue) - dt;
    if (float(voice->secondValue) > 0.0f && !Restarting(base, v)) return;
    if (HasNext(base, v)) {
      HandOverToNext(ctx, base, v);
    } else if ((FeedVoice(base, v)->state & (0x1u | fst::kStopped | fst::kDetached)) == 0u) {
      vel::guest::Call(&vel_ADVoice_Stop, ctx, base, v, fst::kCreated, 0u);
    }
    return;
  }
  // 5.
  if (queued() >= 2 && !Restarting(base, v)) return;
  // 6. The leading block.
  const uint32_t state = FeedVoice(base, v)->state;
  if (state == 0x2u || state == 0x8u || state == fst::kStreamNoDevice) {
    const uint32_t stream = FeedStream(base, v)->fileStream;
    if ((vel::guest::Call<uint32_t>(&vel_ADVoice_ApplyStreamBlock, ctx, base, v, stream, h) & 0xFF) == 0) return;
    vel::guest::Call(&vel_ADVoice_PushStreamEntry, ctx, base, v, uint32_t(FeedHeader(base, h)->payloadSize),
                     h + kHeaderWordsAt);
    if (FeedVoice(base, v)->flags & ffl::kStreamedTrack) vel::guest::CallByName(kOnSequenceBlock, ctx, base, v);
  }
  // 7. Read the next half.
  {
    ADVoiceStream* s = FeedStream(base, v);
    const int32_t half = int32_t(uint32_t(FeedVoice(base, v)->halfSize));
    if (s->readPending == 0 && int32_t(s->remaining) >= 1 && !Restarting(base, v)) {
      const int32_t remaining = s->remaining;
      const uint32_t length = uint32_t(remaining <= half ? remaining : half);
      s->readLength = length;
      const uint32_t i = s->readHalf & 1;
      FeedVoice(base, v)->layerCounters[i] = uint64_t(s->position);
      const uint64_t at = s->position;
      vel::guest::Call<uint32_t>(&vel_STIOStream_Read, ctx, base, uint32_t(s->fileStream),
                                 uint32_t(HalfDescriptor(base, v, i)->audioData), length, at, 0u);
      s = FeedStream(base, v);
      s->readPending = 1;
      s->readHalf = uint8_t((i + 1) % 2);
    }
  }
  // 8. A completed read is submitted.
  {
    ADVoiceStream* s = FeedStream(base, v);
    if (s->readPending != 0 && fs::StreamReadComplete(base, s->fileStream)) {
      const uint32_t half = FeedVoice(base, v)->halfSize;
      s->readPending = 0;
      s->position = uint64_t(s->position) + half;
      s->remaining = int32_t(s->remaining) - int32_t(half);
      if (!Restarting(base, v)) {
        if (intro && queued() == 0) {
          vel::guest::Call(&vel_ADVoice_SubmitEndBuffer, ctx, base, v,
                           uint32_t(FeedVoice(base, v)->currentSource.address));
          ADVoice* voice = FeedVoice(base, v);
          FeedStream(base, v)->handedOver = ADVoiceSource(voice->currentSource);
          voice->currentSource = ADVoiceSource(voice->nextSource);
          vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, v);
          voice = FeedVoice(base, v);
          voice->nextSource.address = 0u;
          if (voice->loopCount != 0u) voice->flags = voice->flags | ffl::kLoopKept;
        }
        SubmitHalf(ctx, base, v, h);
        const uint32_t now = FeedVoice(base, v)->state;
        if (now & (0x2u | fst::kFeeding | 0x8u | 0x10u)) {
          if (now == 0x10u) {
            vel::guest::Call(&vel_ADVoice_BeginPlayback, ctx, base, v);
          } else {
            FeedVoice(base, v)->state = fst::kPreparing;
          }
        }
      }
    }
  }
  // 9.
  if (int32_t(FeedStream(base, v)->remaining) >= 1 && !Restarting(base, v)) return;
  if (FeedVoice(base, v)->state != fst::kPlaying) return;
  // 10. The stream's data is all read.
  {
    ADVoice* voice = FeedVoice(base, v);
    if (voice->loopCount == 0u && voice->nextSource.kind == kResourceKind && voice->nextSource.address != 0u) {
      voice->thirdSource = ADVoiceSource(voice->nextSource);
      voice->nextSource.address = 0u;
    }
  }
  if (!Restarting(base, v) && HasNext(base, v)) {
    HandOverToNext(ctx, base, v);
    return;
  }
  if (Restarting(base, v)) {
    FeedVoice(base, v)->restart = 0;
    const uint32_t platform = FeedVoice(base, v)->platformVoice;
    vel::guest::CallVirtual(ctx, base, platform, sfv::slot::kStop, 0u, 0u);
    vel::guest::CallVirtual(ctx, base, platform, sfv::slot::kFlushSourceBuffers);
    vel::guest::StackFrame frame(ctx, base, sizeof(GuestVoiceState));
    const uint32_t now = frame.local(0);
    std::memset(Rec<GuestVoiceState>(base, now), 0, sizeof(GuestVoiceState));
    vel::guest::CallVirtual(ctx, base, platform, sfv::slot::kGetState, now);
    ADVoice* voice = FeedVoice(base, v);
    voice->samplesAccounted = 0;
    voice->platformSamplesAtStart = uint64_t(Rec<GuestVoiceState>(base, now)->samplesPlayed);
    voice->playedSamples = 0;
    voice->segmentBase = 0;
    for (auto& w : voice->segmentLengths) w = 0u;
    voice->segmentOffset = 0;
    if (sfv::RealSource(voice->thirdSource.address)) PlayThirdSource(ctx, base, v, true);
  }
  FeedVoice(base, v)->state = fst::kWaiting;
}

}  // namespace

// (voice, stream header, unused, platform voice state, frame time f1): one
// frame of the feed.
KILN_GUEST_FUNCTION(vel_ADVoice_UpdateStreamFeed, 0) {
  RunStreamFeed(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r6.u32, float(ctx.f1));
}

KILN_GUEST_ALIAS(vel_ADVoice_QueueStreamSegment, vel_ADVoice_PushStreamEntry);
KILN_GUEST_ALIAS(vel_ADVoice_StartNextSoundStream, vel_ADVoice_SwitchStreamSource);

// (voice): the current sound's data is read and a next sound is set. A
// sound that loops onto itself repositions its open stream past its leading
// block (flag 0x10); any other becomes current and its stream is switched to.
KILN_GUEST_FUNCTION(vel_ADVoice_AdvanceToNextSound, 0) {
  const uint32_t v = ctx.r3.u32;
  ADVoice* voice = FeedVoice(base, v);
  const uint32_t current = voice->currentSource.address, next = voice->nextSource.address;
  if (sfv::RealSource(current) && current == next) {
    voice->flags = voice->flags | ffl::kLoopKept;
    const ADStreamTrackHeader* h = FeedHeader(base, current);
    const uint32_t size = h->payloadSize;
    const uint64_t skip = uint64_t(uint32_t(h->firstLength)) + uint32_t(h->secondLength);
    ADVoiceStream* s = FeedStream(base, v);
    s->position = uint64_t(h->position);
    s->remaining = int32_t(size);
    vel::guest::Call(&vel_ADVoice_PushStreamEntry, ctx, base, v, size, current + kHeaderWordsAt);
    s = FeedStream(base, v);
    s->position = uint64_t(s->position) + skip;
    FeedVoice(base, v)->nextSource.address = 0u;
    return;
  }
  voice->currentSource = ADVoiceSource(voice->nextSource);
  vel::guest::Call(&vel_ADVoice_PushSegment, ctx, base, v);
  FeedVoice(base, v)->nextSource.address = 0u;
  vel::guest::Call(&vel_ADVoice_SwitchStreamSource, ctx, base, v, uint32_t(FeedVoice(base, v)->currentSource.address));
}

// (voice): the stream of the next source (state bit 0x80) or of the current
// one is opened through the voice's stream open.
KILN_GUEST_FUNCTION(vel_ADVoice_OpenSoundStream, 0) {
  const uint32_t v = ctx.r3.u32;
  const ADVoice* voice = FeedVoice(base, v);
  const uint32_t sound = (voice->state & 0x80u) ? voice->nextSource.address : voice->currentSource.address;
  ctx.r3.u64 = sfv::RealSource(sound) ? vel::guest::Call<uint32_t>(&vel_ADVoice_OpenStream, ctx, base, v, sound) & 0xFF : 0;
}
