// The console part of an engine voice's construction and destruction.
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/voice_control.h"
#include "voices/voice_record.h"

namespace {

namespace av = vel::voices;
using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kFileStreamSize = 168;  // the engine's buffered file stream
constexpr uint32_t kFileStreamClose = 5, kFileStreamDelete = 0;

bool StreamedKind(uint32_t kind) { return kind == 1 || kind == 2; }

}  // namespace

// (voice, kind, entry index, link word): the audio manager's part, then the
// platform voice, sends, levels and, for kinds 1 and 2, the stream state
// with its file stream.
KILN_GUEST_FUNCTION(vel_ADVoice_Construct, 0) {
  const uint32_t voice = ctx.r3.u32, kind = ctx.r4.u32, entry = ctx.r5.u32, link = ctx.r6.u32;
  vel::guest::CallByName("vel_ADVoiceBC_Construct", ctx, base, voice);
  ADVoice* v = Rec<ADVoice>(base, voice);
  v->linkWord = static_cast<int32_t>(link);
  v->platformVoice = 0u;
  v->operationSet = 0u;
  v->classTable = av::kConsoleVoiceClass;
  v->dryLevel = 1.0f;
  v->reverbLevel = 1.0f;
  v->halfSize = 0x10000u;
  v->virtualTime = 0.0f;
  v->virtualTimeInSource = 0.0f;
  v->reverbSlot = -1;
  std::memset(v->platformWords2, 0, sizeof(v->platformWords2));
  v->decodedSizeTable = 0u;
  v->packetIndex = 0u;
  v->samplesAccounted = 0u;
  v->platformSamplesAtStart = 0u;
  v->hardwareIndex = -1;
  v->generation = 255u;
  v->sourceChange = 0;
  v->restart = 0;
  v->started = 0;
  v->layerWords[0] = 1u;
  v->layerWords[1] = 0u;
  v->layerCounters[0] = 0u;
  v->layerCounters[1] = 0u;
  v->layerIndex = -1;
  v->layerCounter = 0u;
  v->feedWord = 0u;
  v->submittedChunks = 0u;
  v->finishedChunks = 0u;
  v->sequenceEntry = entry;
  std::memset(v->sourceBuffers, 0, sizeof(v->sourceBuffers));
  std::memset(v->waveFormat, 0, sizeof(v->waveFormat));
  av::SetVoiceSends(base, voice, 0u);
  v->streamState = 0u;
  if (!StreamedKind(kind)) {
    vel::base::AtomicStore8(&v->bufferEnded, 0);
    v->bufferInUse = 0u;
    std::memset(v->pad1D8, 0, sizeof(v->pad1D8));
    v->pendingBufferEnds = 0u;
    return;
  }
  const uint32_t stream = vel::memory::Alloc(ctx, base, sizeof(ADVoiceStream), 16);
  if (stream == 0) return;
  std::memset(vel::mem::at<uint8_t>(stream), 0, sizeof(ADVoiceStream));
  const uint32_t file = vel::memory::Alloc(ctx, base, kFileStreamSize, 16);
  if (file != 0) vel::guest::CallByName("vel_BUFileStream_Construct", ctx, base, file);
  ADVoiceStream* s = Rec<ADVoiceStream>(base, stream);
  s->fileStream = file;
  for (auto& slot : s->slots) slot.descriptor[1] = 0xFFFFFFFFu;
  Rec<ADVoice>(base, voice)->streamState = stream;
}

// (voice): stops the voice to state 1, closes and destroys the file stream
// of a streamed voice, frees its stream state and leaves the base class.
KILN_GUEST_FUNCTION(vel_ADVoice_Destruct, 0) {
  const uint32_t voice = ctx.r3.u32;
  Rec<ADVoice>(base, voice)->classTable = av::kConsoleVoiceClass;
  vel::guest::Call(&vel_ADVoice_Stop, ctx, base, voice, av::vstate::kCreated, 0u);
  if (const uint32_t stream = Rec<ADVoice>(base, voice)->streamState) {
    if (const uint32_t file = Rec<ADVoiceStream>(base, stream)->fileStream) {
      vel::guest::CallVirtual(ctx, base, file, kFileStreamClose);
      vel::guest::CallVirtual(ctx, base, file, kFileStreamDelete, 1u);
    }
    vel::memory::FreeUser(ctx, base, stream);
    Rec<ADVoice>(base, voice)->streamState = 0u;
  }
  Rec<ADVoice>(base, voice)->classTable = av::kBaseVoiceClass;
}

// (voice, flags) -> voice: the destructor, then the block back to the heap
// when bit 0 of the flags is set.
KILN_GUEST_FUNCTION(vel_ADVoice_DeletingDestructor, 0) {
  const uint32_t voice = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_ADVoice_Destruct, ctx, base, voice);
  if ((flags & 1) != 0 && voice != 0) vel::memory::FreeUser(ctx, base, voice);
  ctx.r3.u64 = voice;
}

KILN_GUEST_ALIAS(vel_ADVoice_DeletingDestruct, vel_ADVoice_DeletingDestructor);
