// The ring of a streamed voice's stream entries on the playing side: an
// entry whose halves have all finished is retired, its text slot given back
// and the following entry's subtitle line sent; a change of sound advances
// the ring whatever the counts.
#include "base/record.h"
#include "vel/guest_call.h"
#include "voices/streams/stream_feed.h"
#include "voices/voice_record.h"

namespace {

using vel::base::Rec;
namespace rs = vel::voices::streams;

constexpr uint32_t kSubtitledVoice = 0x100;

uint32_t EntryDescriptor(uint32_t stream, uint32_t index) {
  return stream + uint32_t(offsetof(ADVoiceStream, slots) + (index % rs::kStreamEntries) * sizeof(ADVoiceStreamSlot) +
                           offsetof(ADVoiceStreamSlot, descriptor));
}

void SendEntrySubtitle(PPCContext& ctx, uint8_t* base, uint32_t v, uint32_t stream, uint32_t index) {
  vel::guest::CallByName("vel_ADVoice_SendSegmentSubtitle", ctx, base, v, EntryDescriptor(stream, index));
}

// Empties the entry at the played index and moves the index on.
void RetireEntry(PPCContext& ctx, uint8_t* base, uint32_t stream) {
  const uint32_t r = Rec<ADVoiceStream>(base, stream)->readIndex % rs::kStreamEntries;
  ADVoiceStreamSlot& e = Rec<ADVoiceStream>(base, stream)->slots[r];
  const uint32_t id = e.descriptor[1];
  if (id != 0xFFFFFFFFu) rs::ReleaseTextSlot(ctx, base, id);
  ADVoiceStream* s = Rec<ADVoiceStream>(base, stream);
  s->slots[r] = ADVoiceStreamSlot{};
  s->slots[r].descriptor[1] = 0xFFFFFFFFu;
  s->readIndex = (r + 1) % rs::kStreamEntries;
}

}  // namespace

// (voice): retires the playing entry once all its halves have finished and
// sends the next entry's subtitle line.
KILN_GUEST_FUNCTION(vel_ADVoiceStream_RetireFinishedSlot, 0) {
  const uint32_t v = ctx.r3.u32;
  const uint32_t stream = Rec<ADVoice>(base, v)->streamState;
  if (stream == 0) return;
  const uint32_t r = Rec<ADVoiceStream>(base, stream)->readIndex % rs::kStreamEntries;
  const ADVoiceStreamSlot& e = Rec<ADVoiceStream>(base, stream)->slots[r];
  const uint32_t blocks = e.blocks;
  if (blocks == 0 || blocks != uint32_t(e.finished)) return;
  const uint32_t id = e.descriptor[1];
  if (id != 0xFFFFFFFFu) rs::ReleaseTextSlot(ctx, base, id);
  Rec<ADVoiceStream>(base, stream)->slots[r].descriptor[1] = 0xFFFFFFFFu;
  if (Rec<ADVoiceStream>(base, stream)->slots[(r + 1) % rs::kStreamEntries].blocks != 0u) {
    SendEntrySubtitle(ctx, base, v, stream, r + 1);
  }
  RetireEntry(ctx, base, stream);
}

// (voice): the playing entry is emptied whatever its counts; a subtitled
// voice sends the next entry's line and counts it.
KILN_GUEST_FUNCTION(vel_ADVoiceStream_AdvanceReadSlot, 0) {
  const uint32_t v = ctx.r3.u32;
  const uint32_t stream = Rec<ADVoice>(base, v)->streamState;
  if (stream == 0) return;
  const uint32_t r = Rec<ADVoiceStream>(base, stream)->readIndex % rs::kStreamEntries;
  const uint32_t id = Rec<ADVoiceStream>(base, stream)->slots[r].descriptor[1];
  if (id != 0xFFFFFFFFu) rs::ReleaseTextSlot(ctx, base, id);
  Rec<ADVoiceStream>(base, stream)->slots[r].descriptor[1] = 0xFFFFFFFFu;
  if (Rec<ADVoice>(base, v)->flags & kSubtitledVoice) {
    SendEntrySubtitle(ctx, base, v, stream, r + 1);
    ADVoice* voice = Rec<ADVoice>(base, v);
    voice->subtitleLineCounter = voice->subtitleLineCounter + 1;
  }
  RetireEntry(ctx, base, stream);
}

KILN_GUEST_ALIAS(vel_ADVoice_AdvanceStreamEntry, vel_ADVoiceStream_RetireFinishedSlot);
