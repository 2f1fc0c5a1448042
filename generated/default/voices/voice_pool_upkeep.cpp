// The voice manager's upkeep pass (idle pooled voices back, released voices
// destroyed, every slotted voice suspended or updated, reserves kept free
// by stealing), the availability check of voice allocation and the ranking
// by which a playing voice is stolen.
#include <cmath>

#include "base/record.h"
#include "engine/engine.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "voices/audio_globals.h"
#include "voices/hardware_voices.h"
#include "voices/playback_operations.h"
#include "voices/voice_control.h"
#include "voices/voice_feed.h"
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

constexpr uint32_t kVoiceFrameCounter = 0x824E4F48u;  // the frame counter release frames are stamped with
constexpr uint32_t kCueLevel = 0x0A8;                 // the owner cue's level
constexpr uint32_t kSlotReserve = 16, kGroupAReserve = 16, kGroupBReserve = 4;
constexpr uint32_t kReleaseDelayFrames = 2;

ADVoiceMgr* Mgr(uint8_t* base) { return Rec<ADVoiceMgr>(base, av::kVoiceMgr); }
uint32_t MgrField(size_t offset) { return av::kVoiceMgr + static_cast<uint32_t>(offset); }

bool Plain(const ADVoice* v) { return (v->flags & (vf::kStreamed | vf::kStreamedTrack | vf::kChunkFed)) == 0; }

// Unlinks a voice from a list {head, tail, count} of the manager.
void Unlink(uint8_t* base, uint32_t list, uint32_t voice) {
  ADVoice* v = Rec<ADVoice>(base, voice);
  const uint32_t prev = v->previousInList, next = v->nextInList;
  if (prev != 0) Rec<ADVoice>(base, prev)->nextInList = next;
  else vel::base::Store32(base, list, next);
  if (next != 0) Rec<ADVoice>(base, next)->previousInList = prev;
  else vel::base::Store32(base, list + 4, prev);
  v->previousInList = 0u;
  v->nextInList = 0u;
  vel::base::Store32(base, list + 8, Load32(base, list + 8) - 1);
}

void Append(uint8_t* base, uint32_t list, uint32_t voice) {
  const uint32_t tail = Load32(base, list + 4);
  ADVoice* v = Rec<ADVoice>(base, voice);
  v->previousInList = tail;
  v->nextInList = 0u;
  if (tail != 0) Rec<ADVoice>(base, tail)->nextInList = voice;
  else vel::base::Store32(base, list, voice);
  vel::base::Store32(base, list + 4, voice);
  vel::base::Store32(base, list + 8, Load32(base, list + 8) + 1);
}

void DestroyVoice(PPCContext& ctx, uint8_t* base, uint32_t voice) { vel::guest::CallVirtual(ctx, base, voice, 0, 1u); }

// Steals towards a reserve: the shortfall from the count at the start, the
// chunk-fed voices spared on the first try only.
void KeepReserve(PPCContext& ctx, uint8_t* base, int32_t free_count, uint32_t reserve, uint32_t kind, uint32_t c1,
                 uint32_t c2, uint32_t c3) {
  if (free_count >= static_cast<int32_t>(reserve)) return;
  int32_t shortfall = static_cast<int32_t>(reserve) - free_count;
  while (shortfall > 0) {
    uint32_t got = vel::guest::Call<uint32_t>(&vel_ADVoiceMgr_StealVoice, ctx, base, kind, c1, c2, c3, 0u, 1u);
    if (got == 0) got = vel::guest::Call<uint32_t>(&vel_ADVoiceMgr_StealVoice, ctx, base, kind, c1, c2, c3, 0u, 0u);
    if (got == 0) return;
    shortfall -= static_cast<int32_t>(got);
  }
}

uint32_t Compare(PPCContext& ctx, uint8_t* base, uint32_t criterion, uint32_t a, uint32_t b) {
  return vel::guest::Call<uint32_t>(&vel_ADVoiceMgr_CompareVoices, ctx, base, criterion, a, b);
}

// The first untied comparison of the chain: 0 b below a, 2 b above, 1 three ties.
uint32_t CompareChain(PPCContext& ctx, uint8_t* base, const uint32_t (&chain)[3], uint32_t a, uint32_t b) {
  for (const uint32_t c : chain) {
    const uint32_t r = Compare(ctx, base, c, a, b);
    if (r != 1) return r;
  }
  return 1;
}

}  // namespace

// (frame time f1): once per audio update.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_UpdateVoices, 0) {
  const double dt = ctx.f1;
  vel::guest::Call(&vel_HardwareVoice_ReturnIdlePooledVoices, ctx, base);
  vel::guest::Call(&vel_ADVoiceMgr_DestroyOneReleased, ctx, base);
  const GEEngineMgr* engine = Rec<GEEngineMgr>(base, vel::engine::kEngineMgr);
  const uint32_t suspend = engine->byte3C9 != 0 && engine->systemUIShown == 0 ? 0u : 1u;
  for (uint32_t i = 0; i < 88; ++i) {
    const uint32_t voice = Mgr(base)->slots[i];
    if (voice == 0) continue;
    if (vel::guest::Call<uint32_t>(&vel_ADVoice_ApplySuspend, ctx, base, voice, suspend) & 0xFF) {
      vel::guest::Call(&vel_ADVoice_Update, ctx, base, voice, dt);
    }
  }
  const uint32_t idle = MgrField(offsetof(ADVoiceMgr, idleHead)), release = MgrField(offsetof(ADVoiceMgr, releaseHead));
  for (uint32_t voice = Load32(base, idle); voice != 0;) {
    const ADVoice* v = Rec<ADVoice>(base, voice);
    const uint32_t next = v->nextInList, state = v->state;
    if (state == vs::kDetached || (state == vs::kStopped && v->owningCue == 0u)) {
      Unlink(base, idle, voice);
      if (Rec<ADVoice>(base, voice)->flags & vf::kStreamKinds) {
        Rec<ADVoice>(base, voice)->retireFrame = Load32(base, kVoiceFrameCounter);
        Append(base, release, voice);
      } else {
        DestroyVoice(ctx, base, voice);
      }
    }
    voice = next;
  }
  const ADVoiceMgr* m = Mgr(base);
  const int32_t free_slots = static_cast<int32_t>(static_cast<uint32_t>(m->freeSlots));
  KeepReserve(ctx, base, free_slots, kSlotReserve, 0, 5, 0, 1);
  KeepReserve(ctx, base, static_cast<int32_t>(static_cast<uint32_t>(Mgr(base)->freeGroupA)), kGroupAReserve, 1, 0, 1, 4);
  KeepReserve(ctx, base, static_cast<int32_t>(static_cast<uint32_t>(Mgr(base)->freeGroupB)), kGroupBReserve, 2, 0, 1, 4);
}

// (): destroys every streamed voice on the release list whose release
// frame lies two frames back.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_DestroyOneReleased, 0) {
  const uint32_t release = MgrField(offsetof(ADVoiceMgr, releaseHead));
  for (;;) {
    const uint32_t now = Load32(base, kVoiceFrameCounter);
    uint32_t found = 0;
    for (uint32_t voice = Load32(base, release); voice != 0; voice = Rec<ADVoice>(base, voice)->nextInList) {
      if (Rec<ADVoice>(base, voice)->retireFrame + kReleaseDelayFrames <= now) {
        found = voice;
        break;
      }
    }
    if (found == 0) return;
    Unlink(base, release, found);
    DestroyVoice(ctx, base, found);
  }
}

// (streamed, kind out, channels) -> 0 when a voice can be placed now, else 1
// with the shortage (when known) in kind out.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_CheckAvailability, 0) {
  const bool streamed = (ctx.r3.u32 & 0xFF) != 0;
  const uint32_t kind_out = ctx.r4.u32, channels = ctx.r5.u32;
  const ADVoiceMgr* m = Mgr(base);
  const int32_t free_group =
      static_cast<int32_t>(streamed ? static_cast<uint32_t>(m->freeGroupB) : static_cast<uint32_t>(m->freeGroupA));
  ctx.r3.u64 = 1;
  if (free_group <= 0) {
    if (kind_out != 0) vel::base::Store32(base, kind_out, streamed ? 2u : 1u);
    return;
  }
  const uint32_t group = streamed ? av::kGroupB : av::kGroupA, count = streamed ? av::kGroupBCount : av::kGroupACount;
  if ((vel::guest::Call<uint32_t>(&vel_ADVoiceMgr_FindFreeHardwareVoice, ctx, base, group, count, channels) & 0xFF) == 0) {
    ctx.r3.u64 = 1;
    return;
  }
  if (static_cast<int32_t>(static_cast<uint32_t>(Mgr(base)->freeSlots)) <= 0) {
    if (kind_out != 0) vel::base::Store32(base, kind_out, 0u);
    ctx.r3.u64 = 1;
    return;
  }
  ctx.r3.u64 = 0;
}

// (records, count, channels) -> 1 when a record of the group could serve a
// default-kind, non-music voice of that channel count.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_FindFreeHardwareVoice, 0) {
  const uint32_t records = ctx.r3.u32, count = ctx.r4.u32, channels = ctx.r5.u32;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = records + i * static_cast<uint32_t>(sizeof(HardwareVoice));
    const uint32_t platform = Rec<HardwareVoice>(base, record)->platformVoice;
    if (platform != 0 && av::PlatformQueuedBuffers(ctx, base, platform, 0x100u) != 0) continue;
    if (Rec<HardwareVoice>(base, record)->state & av::kRecordInUse) continue;
    if (vel::guest::Call<uint32_t>(&vel_HardwareVoice_IsCompatible, ctx, base, record, channels, av::kKindDefault, 0u) &
        0xFF) {
      ctx.r3.u64 = 1;
      return;
    }
  }
  ctx.r3.u64 = 0;
}

// (kind, criterion 1, 2, 3, requester or 0, spare chunk-fed) -> the stopped
// victim's slot-held value, or 0 when no voice qualifies.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_StealVoice, 0) {
  const uint32_t kind = ctx.r3.u32;
  const uint32_t chain[3] = {ctx.r4.u32, ctx.r5.u32, ctx.r6.u32};
  const uint32_t requester = ctx.r7.u32;
  const bool spare_fed = (ctx.r8.u32 & 0xFF) != 0;
  constexpr uint32_t kNotStealable = vs::kCreated | vs::kVirtual | vs::kStopped | vs::kDetached | vs::kHeld;
  uint32_t victim = 0;
  for (uint32_t i = 0; i < 88; ++i) {
    const uint32_t voice = Mgr(base)->slots[i];
    if (voice == 0) continue;
    const ADVoice* v = Rec<ADVoice>(base, voice);
    const uint32_t flags = v->flags, state = v->state;
    if ((flags & vf::kStreamedTrack) != 0 || v->linkWord != -1 || (state & vs::kHeld) != 0) continue;
    if (spare_fed && (flags & vf::kChunkFed) != 0) continue;
    if (kind != 0 && ((flags & vf::kStreamed) != 0) != (kind == 2)) continue;
    if (state & kNotStealable) continue;
    if (victim == 0 || CompareChain(ctx, base, chain, victim, voice) == 0) victim = voice;
  }
  ctx.r3.u64 = 0;
  if (victim == 0) return;
  if (requester != 0 && CompareChain(ctx, base, chain, victim, requester) == 0) return;
  const uint32_t held = Rec<ADVoice>(base, victim)->holdsActiveSlot;
  vel::guest::Call(&vel_ADVoice_Stop, ctx, base, victim, vs::kStopped, 0u);
  ctx.r3.u64 = held;
}

// (criterion, a, b) -> 0 when b ranks below a, 1 on a tie, 2 when b ranks above.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_CompareVoices, 0) {
  const uint32_t criterion = ctx.r3.u32;
  const ADVoice* a = Rec<ADVoice>(base, ctx.r4.u32);
  const ADVoice* b = Rec<ADVoice>(base, ctx.r5.u32);
  auto order = [](auto x, auto y) -> uint32_t { return y < x ? 0u : (y == x ? 1u : 2u); };
  auto cue_level = [&](const ADVoice* v) {
    const uint32_t cue = v->owningCue;
    return cue != 0 ? vel::mem::load<float>(cue + kCueLevel) : 0.0f;
  };
  auto buffer_bytes = [&](const ADVoice* v, uint32_t voice) -> uint32_t {
    if (!Plain(v)) return 0;
    const uint32_t buffer = av::SourceBufferAt(voice, v->bufferInUse);
    const auto* g = Rec<xdk::xaudio2::GuestBuffer>(base, buffer);
    return g->audioData != 0u ? static_cast<uint32_t>(g->audioBytes) : 0u;
  };
  uint32_t r = 2;
  switch (criterion) {
    case 0: r = order(static_cast<uint32_t>(a->stealRank), static_cast<uint32_t>(b->stealRank)); break;
    case 1: {
      const float x = a->dryGain, y = b->dryGain;
      r = std::isnan(x) || std::isnan(y) ? 0u : order(x, y);
      break;
    }
    case 2: {
      const float x = cue_level(a), y = cue_level(b);
      r = std::isnan(x) || std::isnan(y) ? 2u : order(x, y);
      break;
    }
    case 3: {
      // Larger buffers rank lower.
      const uint32_t x = buffer_bytes(a, ctx.r4.u32), y = buffer_bytes(b, ctx.r5.u32);
      r = y > x ? 0u : (y == x ? 1u : 2u);
      break;
    }
    case 4: r = order(static_cast<uint32_t>(a->loopCount), static_cast<uint32_t>(b->loopCount)); break;
    case 5: {
      const bool pa = Plain(a), pb = Plain(b);
      r = pa == pb ? 1u : (pb ? 0u : 2u);
      break;
    }
    default: r = 2; break;
  }
  ctx.r3.u64 = r;
}

// (slot index, voice): the voice gives its slot back: its slot-held value
// returns to the free slot count, its group gets one record back, the slot
// and the slot-held value are cleared and the voice goes to the head of the
// idle list.
KILN_GUEST_FUNCTION(vel_ADVoiceMgr_ReleaseSlot, 0) {
  const uint32_t index = ctx.r3.u32, voice = ctx.r4.u32;
  ADVoice* v = Rec<ADVoice>(base, voice);
  ADVoiceMgr* m = Mgr(base);
  m->freeSlots = m->freeSlots + v->holdsActiveSlot;
  if (v->flags & vf::kStreamKinds) m->freeGroupB = m->freeGroupB + 1;
  else m->freeGroupA = m->freeGroupA + 1;
  if (index < 88) m->slots[index] = 0u;
  v->holdsActiveSlot = 0u;
  const uint32_t idle = MgrField(offsetof(ADVoiceMgr, idleHead));
  const uint32_t head = Load32(base, idle);
  v->previousInList = 0u;
  v->nextInList = head;
  if (head != 0) Rec<ADVoice>(base, head)->previousInList = voice;
  else vel::base::Store32(base, idle + 4, voice);
  vel::base::Store32(base, idle, voice);
  vel::base::Store32(base, idle + 8, Load32(base, idle + 8) + 1);
}

KILN_GUEST_ALIAS(vel_ADVoiceMgrImp_Update, vel_ADVoiceMgr_UpdateVoices);
KILN_GUEST_ALIAS(vel_ADVoiceMgrImp_IsSlotClassFull, vel_ADVoiceMgr_CheckAvailability);
KILN_GUEST_ALIAS(vel_ADVoiceMgrImp_StealActiveSlot, vel_ADVoiceMgr_StealVoice);
