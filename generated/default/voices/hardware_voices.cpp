// Hardware voices (hardware_voices.h).
#include "voices/hardware_voices.h"

#include <atomic>
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "files/resources/resource.h"
#include "kiln/logging.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/command_queue.h"
#include "voices/voice_commands.h"
#include "voices/voice_formats.h"
#include "voices/voice_record.h"

namespace {

namespace av = vel::voices;
using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kStop = 20, kFlush = 22, kGetState = 25, kSetSourceSampleRate = 28;
constexpr uint32_t kGetStateNoSamples = 0x100;
constexpr uint32_t kLastGeneration = 254;

uint32_t RecordAt(uint32_t records, uint32_t index) {
  return records + index * static_cast<uint32_t>(sizeof(HardwareVoice));
}
uint32_t LockOf(uint32_t record) { return record + offsetof(HardwareVoice, recordLock); }

uint32_t QueuedBuffers(PPCContext& ctx, uint8_t* base, uint32_t voice) {
  return av::PlatformQueuedBuffers(ctx, base, voice, kGetStateNoSamples);
}

void DestroyPlatformVoice(PPCContext& ctx, uint8_t* base, uint32_t voice) {
  if (const uint32_t queue = Load32(base, av::kCommandQueue)) {
    vel::guest::Call(&vel_ADVoiceCommandQueue_CancelForVoice, ctx, base, queue, voice);
  }
  vel::guest::CallVirtual(ctx, base, voice, av::slot::kDestroyVoice);
}

}  // namespace

uint32_t vel::voices::PlatformQueuedBuffers(PPCContext& ctx, uint8_t* base, uint32_t voice, uint32_t flags) {
  vel::guest::StackFrame frame(ctx, base, 16);
  const uint32_t state = frame.local(0);
  std::memset(vel::mem::at<uint8_t>(state), 0, 16);
  vel::guest::CallVirtual(ctx, base, voice, kGetState, state, flags);
  return Load32(base, state + 4);
}

// Every platform voice of the two groups' records and of the pre-created
// lists is destroyed (each once) and the records and lists emptied.
void vel::voices::DestroyHardwarePlatformVoices(PPCContext& ctx, uint8_t* base) {
  for (auto [group, count] : {std::pair{av::kGroupA, av::kGroupACount}, std::pair{av::kGroupB, av::kGroupBCount}}) {
    for (uint32_t i = 0; i < count; ++i) {
      HardwareVoice* h = Rec<HardwareVoice>(base, RecordAt(group, i));
      const uint32_t voice = h->platformVoice;
      if (voice != 0 && h->poolEntry == 0u) DestroyPlatformVoice(ctx, base, voice);
      h = Rec<HardwareVoice>(base, RecordAt(group, i));
      h->platformVoice = 0u;
      h->poolEntry = 0u;
      h->channels = 0;
      h->kind = 0;
      h->state = 0;
    }
  }
  for (const av::PooledTable& t : av::kPooledTables) {
    for (uint32_t i = 0; i < t.entries; ++i) {
      const uint32_t voice = Load32(base, t.address + 8 * i + 4);
      if (voice != 0) DestroyPlatformVoice(ctx, base, voice);
    }
    std::memset(vel::mem::at<uint8_t>(t.address), 0, t.entries * sizeof(PooledVoiceEntry));
  }
}

// (record) -> record: every slot, list and record cleared, the free counts
// 70, 18 and 88, each record lock ready (spin count 4000).
KILN_GUEST_FUNCTION(vel_ADVoiceMgrImp_Construct, 0x820A2970) {
  const uint32_t record = ctx.r3.u32;
  std::memset(vel::mem::at<uint8_t>(record), 0, sizeof(ADVoiceMgr));
  ADVoiceMgr* m = Rec<ADVoiceMgr>(base, record);
  m->freeGroupA = av::kGroupACount;
  m->freeGroupB = av::kGroupBCount;
  m->freeSlots = 88u;
  for (uint32_t i = 0; i < av::kGroupACount + av::kGroupBCount; ++i) {
    vel::base::InitLock(ctx, base, LockOf(RecordAt(record + offsetof(ADVoiceMgr, groupA), i)));
  }
  m = Rec<ADVoiceMgr>(base, record);
  m->sendCount = 1u;
  m->sendDescriptor = record + static_cast<uint32_t>(offsetof(ADVoiceMgr, sendFlags));
  ctx.r3.u64 = record;
}

// (kind, channels) -> the fixed format record, 0 for a combination not made.
KILN_GUEST_FUNCTION(vel_HardwareVoice_FindFormat, 0) {
  const uint32_t kind = ctx.r3.u32, channels = ctx.r4.u32;
  const int column = channels == 1 ? 0 : channels == 2 ? 1 : channels == 6 ? 2 : -1;
  const int row = kind == av::kKindDefault ? 0 : kind == av::kKindFloat ? 3 : kind == av::kKindPcm ? 6 : -1;
  ctx.r3.u64 = column < 0 || row < 0 ? 0 : Load32(base, av::kFormatTable + 4 * static_cast<uint32_t>(row + column));
}

// (channels, music) -> the first available pre-created entry of the list for
// (channels, music), marked taken; 0 when none.
KILN_GUEST_FUNCTION(vel_HardwareVoice_TakePooledVoice, 0) {
  const uint32_t channels = ctx.r3.u32;
  const bool music = (ctx.r4.u32 & 0xFF) != 0;
  const int list = channels == 1 ? 0 : channels == 2 ? 1 : channels == 6 ? 2 : -1;
  ctx.r3.u64 = 0;
  if (list < 0) return;
  const av::PooledTable& t = av::kPooledTables[list + (music ? 3 : 0)];
  for (uint32_t i = 0; i < t.entries; ++i) {
    const uint32_t entry = t.address + 8 * i;
    PooledVoiceEntry* e = Rec<PooledVoiceEntry>(base, entry);
    if (e->available == 0 || e->voice == 0u) continue;
    e->available = 0;
    ctx.r3.u64 = entry;
    return;
  }
}

// (record, channels, kind, music) -> whether the record can serve the request.
KILN_GUEST_FUNCTION(vel_HardwareVoice_IsCompatible, 0) {
  const HardwareVoice* h = Rec<HardwareVoice>(base, ctx.r3.u32);
  const uint32_t channels = ctx.r4.u32, kind = ctx.r5.u32;
  const bool music = (ctx.r6.u32 & 0xFF) != 0;
  bool ok = true;
  if (h->channels != 0u && h->channels != channels) ok = false;
  if (h->kind != 0 && h->kind != kind) ok = false;
  if (h->platformVoice != 0u && ((h->state & av::kRecordMusic) != 0) != music) ok = false;
  ctx.r3.u64 = ok ? 1 : 0;
}

// (record, channels, kind, rate, music, owner, out generation, own format)
// -> the platform voice, or 0 when none could be had (the record stays empty).
KILN_GUEST_FUNCTION(vel_HardwareVoice_Get, 0) {
  const uint32_t record = ctx.r3.u32, channels = ctx.r4.u32, kind = ctx.r5.u32, rate = ctx.r6.u32;
  const bool music = (ctx.r7.u32 & 0xFF) != 0;
  const uint32_t owner = ctx.r8.u32, out_generation = ctx.r9.u32;
  uint32_t voice = Rec<HardwareVoice>(base, record)->platformVoice;
  if (voice == 0) {
    const uint32_t format = vel::guest::Call<uint32_t>(&vel_HardwareVoice_FindFormat, ctx, base, kind, channels);
    if (kind == av::kKindDefault) {
      const uint32_t entry =
          vel::guest::Call<uint32_t>(&vel_HardwareVoice_TakePooledVoice, ctx, base, channels, static_cast<uint32_t>(music));
      if (entry != 0) {
        voice = Rec<PooledVoiceEntry>(base, entry)->voice;
        Rec<HardwareVoice>(base, record)->poolEntry = entry;
      }
    } else if (format != 0) {
      Store32(base, av::kSendDescriptor + 4, Load32(base, av::kMasteringVoice));
      vel::guest::StackFrame frame(ctx, base, 16);
      const uint32_t out = frame.local(0);
      Store32(base, out, 0);
      vel::guest::Call<int32_t>(&vel_ADAudioMgrImp_CreateSourceVoice, ctx, base, out, format,
                                music ? av::kMusicVoiceFlag : 0u, av::kVoiceCallback, av::kSendList);
      voice = Load32(base, out);
    }
    if (voice == 0) {
      KILN_LOG_WARN(core, "audio: no platform voice for kind {} with {} channels; the voice does not start", kind,
                    channels);
      HardwareVoice* h = Rec<HardwareVoice>(base, record);
      h->poolEntry = 0u;
      h->channels = 0;
      h->kind = 0;
      h->state = 0;
      ctx.r3.u64 = 0;
      return;
    }
    HardwareVoice* h = Rec<HardwareVoice>(base, record);
    h->platformVoice = voice;
    h->kind = static_cast<uint8_t>(kind);
    if (music) h->state = h->state | av::kRecordMusic;
  }
  HardwareVoice* h = Rec<HardwareVoice>(base, record);
  h->channels = static_cast<uint16_t>(channels);
  h->state = h->state | av::kRecordInUse;
  vel::guest::CallVirtual(ctx, base, voice, kSetSourceSampleRate, rate);
  h = Rec<HardwareVoice>(base, record);
  const uint32_t generation = h->generation >= kLastGeneration ? 0 : h->generation + 1;
  h->generation = generation;
  if (out_generation != 0) Store32(base, out_generation, generation);
  vel::base::Lock(ctx, base, LockOf(record));
  Rec<HardwareVoice>(base, record)->owner = owner;
  vel::base::Unlock(ctx, base, LockOf(record));
  ctx.r3.u64 = voice;
}

// (records, count, channels, kind, rate, music, owner, out index, out
// generation, own format) -> platform voice or 0. Reuses an idle compatible
// record whose voice has no queued buffers, else empties the first record
// not in use (a pre-created voice goes back to its list once it has no
// queued buffers; until then the record is passed over).
KILN_GUEST_FUNCTION(vel_HardwareVoice_Allocate, 0) {
  const uint32_t records = ctx.r3.u32, count = ctx.r4.u32, channels = ctx.r5.u32, kind = ctx.r6.u32,
                 rate = ctx.r7.u32, music = ctx.r8.u32 & 0xFF, owner = ctx.r9.u32, out_index = ctx.r10.u32;
  const uint32_t out_generation = Load32(base, ctx.r1.u32 + 0x54);
  const uint32_t own_format = Load32(base, ctx.r1.u32 + 0x5C);
  auto take = [&](uint32_t i) {
    if (out_index != 0) Store32(base, out_index, i);
    ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_HardwareVoice_Get, ctx, base, RecordAt(records, i), channels, kind,
                                             rate, music, owner, out_generation, own_format);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = RecordAt(records, i);
    const HardwareVoice* h = Rec<HardwareVoice>(base, record);
    const uint32_t voice = h->platformVoice;
    if (h->state & av::kRecordInUse) continue;
    if (voice != 0 && QueuedBuffers(ctx, base, voice) != 0) continue;
    if (vel::guest::Call<uint32_t>(&vel_HardwareVoice_IsCompatible, ctx, base, record, channels, kind, music) & 0xFF) {
      take(i);
      return;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = RecordAt(records, i);
    HardwareVoice* h = Rec<HardwareVoice>(base, record);
    if (h->state & av::kRecordInUse) continue;
    const uint32_t voice = h->platformVoice, entry = h->poolEntry;
    if (voice != 0 && entry != 0) {
      if (QueuedBuffers(ctx, base, voice) != 0) continue;  // still playing out: not ours to take
      Rec<PooledVoiceEntry>(base, entry)->available = 1;
    } else if (voice != 0) {
      DestroyPlatformVoice(ctx, base, voice);
    }
    h = Rec<HardwareVoice>(base, record);
    h->platformVoice = 0u;
    h->poolEntry = 0u;
    h->channels = 0;
    h->kind = 0;
    h->state = 0;
    take(i);
    return;
  }
  ctx.r3.u64 = 0;
}

// (records, index): the owner lets go; the voice stops, drops its buffers and
// stays in the record for reuse.
KILN_GUEST_FUNCTION(vel_HardwareVoice_Release, 0) {
  const uint32_t record = RecordAt(ctx.r3.u32, ctx.r4.u32);
  vel::base::Lock(ctx, base, LockOf(record));
  HardwareVoice* h = Rec<HardwareVoice>(base, record);
  h->owner = 0u;
  if (const uint32_t voice = h->platformVoice) {
    vel::guest::CallVirtual(ctx, base, voice, kStop, 0u, 0u);
    vel::guest::CallVirtual(ctx, base, voice, kFlush);
  }
  h = Rec<HardwareVoice>(base, record);
  h->state = h->state & static_cast<uint8_t>(~av::kRecordInUse);
  vel::base::Unlock(ctx, base, LockOf(record));
}

// (): idle records give their pre-created voices back once those have no
// queued buffers (group B first, then group A).
KILN_GUEST_FUNCTION(vel_HardwareVoice_ReturnIdlePooledVoices, 0) {
  for (auto [group, count] : {std::pair{av::kGroupB, av::kGroupBCount}, std::pair{av::kGroupA, av::kGroupACount}}) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t record = RecordAt(group, i);
      HardwareVoice* h = Rec<HardwareVoice>(base, record);
      const uint32_t voice = h->platformVoice, entry = h->poolEntry;
      if ((h->state & av::kRecordInUse) || voice == 0 || entry == 0) continue;
      if (QueuedBuffers(ctx, base, voice) != 0) continue;
      Rec<PooledVoiceEntry>(base, entry)->available = 1;
      h = Rec<HardwareVoice>(base, record);
      h->poolEntry = 0u;
      h->platformVoice = 0u;
    }
  }
}

// (destroy flag): every slotted engine voice is released for the reset; with
// the flag, every platform voice of the records and of the pre-created lists
// is destroyed (each once), before the engine that made them goes.
KILN_GUEST_FUNCTION(vel_ADVoiceMgrImp_DestroyAllHardwareVoices, 0) {
  const uint32_t flag = ctx.r3.u32 & 0xFF;
  for (uint32_t i = 0; i < 88; ++i) {
    const uint32_t voice = Load32(base, av::kVoiceMgr + 4 * i);
    if (voice != 0) vel::guest::CallByName("vel_ADVoice_ReleaseForReset", ctx, base, voice, flag);
  }
  if (flag) av::DestroyHardwarePlatformVoices(ctx, base);
  vel::guest::CallByName("vel_ADAudioMgrImp_ResetAfterVoiceDestroy", ctx, base);
}

// (buffer context), on the library's processing thread: the record the
// context names, when its owner still holds the generation the buffer was
// submitted with, counts the buffer on its owner. A context that names no
// record (not exactly one group bit, other bits set, an index beyond its
// group) is ignored with a log line.
KILN_GUEST_FUNCTION(vel_ADVoiceMgrImp_AudioBufferEndCallback, 0) {
  const uint32_t c = ctx.r3.u32;
  if (c == 0) return;
  const uint32_t group_bits = c & (av::kContextGroupA | av::kContextGroupB);
  const uint32_t index = c & 0xFFFF;
  const bool group_a = group_bits == av::kContextGroupA;
  const bool valid = (group_bits == av::kContextGroupA || group_bits == av::kContextGroupB) &&
                     (c & 0xCF000000u) == 0 && index < (group_a ? av::kGroupACount : av::kGroupBCount);
  if (!valid) {
    KILN_LOG_WARN(core, "audio: a buffer ended with context {:#010x}, which names no hardware voice; ignored", c);
    return;
  }
  const uint32_t record = RecordAt(group_a ? av::kGroupA : av::kGroupB, index);
  vel::base::Lock(ctx, base, LockOf(record));
  const uint32_t owner = Rec<HardwareVoice>(base, record)->owner;
  if (owner != 0 && (Rec<ADVoice>(base, owner)->generation & 0xFF) == ((c >> 16) & 0xFF)) {
    vel::guest::Call(&vel_ADVoice_OnBufferEnd, ctx, base, owner);
  }
  vel::base::Unlock(ctx, base, LockOf(record));
}

// (voice): the effect of one finished buffer on its engine voice.
KILN_GUEST_FUNCTION(vel_ADVoice_OnBufferEnd, 0) {
  namespace vf = av::voice_flag;
  const uint32_t voice = ctx.r3.u32;
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t flags = v->flags;
  const uint32_t stream = v->streamState;
  if ((flags & (vf::kStreamed | vf::kStreamedTrack | vf::kChunkFed)) == 0) {
    vel::base::AtomicStore8(&v->bufferEnded, 1);
    vel::mem::AtomicAdd32(base, voice + offsetof(ADVoice, pendingBufferEnds), 1);
  } else {
    const uint32_t state = v->state;
    bool counted = false;
    if ((flags & (vf::kStreamed | vf::kStreamedTrack)) != 0 && (state & 0x6000u) == 0 && stream != 0) {
      ADVoiceStream* s = Rec<ADVoiceStream>(base, stream);
      if (s->remaining > 0 || state == 0x800u) {
        ADVoiceStreamSlot& slot = s->slots[s->readIndex % 5];
        slot.finished = slot.finished + 1;
        counted = true;
      }
    }
    if (!counted && (flags & vf::kChunkFed) != 0) {
      vel::mem::AtomicAdd32(base, voice + offsetof(ADVoice, finishedChunks), 1);
    }
  }
  if (stream != 0) {
    ADVoiceStream* s = Rec<ADVoiceStream>(base, stream);
    const uint32_t resource = s->handedOver.address;
    if (resource != 0) {
      if (resource != 0xFFFFFFFEu) vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, resource);
      Rec<ADVoiceStream>(base, stream)->handedOver.address = 0u;
    }
  }
}

KILN_GUEST_ALIAS(vel_ADVoiceMgr_Construct, vel_ADVoiceMgrImp_Construct);
KILN_GUEST_ALIAS(vel_HardwareVoice_Acquire, vel_HardwareVoice_Allocate);
