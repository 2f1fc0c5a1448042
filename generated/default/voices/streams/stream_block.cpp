// The leading block of a voice's stream: read into the voice's block buffer
// and, once the read has completed, applied (seek tables, text data, the
// next start state).
//
// Sizes come from the stream: an area or table that would lie outside the
// block stops the voice (state 0x2000) with a log line instead of placing
// pointers beyond the buffer.
#include "voices/streams/stream_block.h"

#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "files/files/files.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "text/string_table.h"
#include "vel/guest_call.h"
#include "voices/streams/stream_feed.h"
#include "voices/streams/track_index.h"
#include "voices/voice_control.h"
#include "voices/voice_record.h"

namespace {

namespace bs = vel::voices::streams;
namespace bst = vel::voices::vstate;
using vel::base::Load32;
using vel::base::Rec;


constexpr uint32_t kBlockTextSize = 0x18, kBlockTextRequest = 0x1C, kBlockSize = 0x28, kBlockTableCount = 0x2C,
                   kBlockTrailingSize = 0x30, kBlockLeadingSize = 0x34;
constexpr uint32_t kLargestBlock = 0x40000000u;
constexpr uint32_t kSeekTables = 3;

ADVoice* BlockVoice(uint8_t* base, uint32_t v) { return Rec<ADVoice>(base, v); }

void StopBadStream(PPCContext& ctx, uint8_t* base, uint32_t v, const char* what, uint64_t need, uint64_t have) {
  KILN_LOG_WARN(vel, "[audio] stream block of voice {:#x}: {} needs {} bytes, the block holds {}: voice stopped", v,
                what, need, have);
  vel::guest::Call(&vel_ADVoice_Stop, ctx, base, v, bst::kStopped, 0u);
}

}  // namespace

// (voice, stream, block header, file offset u64 or -1) -> the leading area
// size plus the block size: the block's read into the voice's buffer starts.
KILN_GUEST_FUNCTION(vel_ADVoice_ReadStreamBlock, 0) {
  const uint32_t v = ctx.r3.u32, stream = ctx.r4.u32, h = ctx.r5.u32;
  uint64_t offset = ctx.r6.u64;
  if (offset == ~0ull) offset = uint64_t(Rec<ADStreamTrackHeader>(base, h)->position);
  const uint32_t size = Load32(base, h + kBlockSize), leading = Load32(base, h + kBlockLeadingSize);
  const uint32_t text = Load32(base, h + kBlockTextSize), trailing = Load32(base, h + kBlockTrailingSize);
  ctx.r3.u64 = uint64_t(leading) + size;
  if (size == 0) {
    ctx.r3.u64 = leading;
    return;
  }
  if (size >= kLargestBlock || uint64_t(text) + trailing > size) {
    StopBadStream(ctx, base, v, "its text and trailing areas", uint64_t(text) + trailing, size);
    return;
  }
  const uint32_t needed = uint32_t(sizeof(ADStreamBlockHead)) + size;
  uint32_t buffer = BlockVoice(base, v)->streamBlockBuffer;
  if (buffer != 0 && Rec<ADStreamBlockHead>(base, buffer)->capacity < needed) {
    vel::memory::FreeUser(ctx, base, buffer);
    buffer = 0;
    BlockVoice(base, v)->streamBlockBuffer = 0u;
  }
  if (buffer == 0) {
    buffer = vel::memory::Alloc(ctx, base, needed, 16);
    if (buffer == 0) {
      StopBadStream(ctx, base, v, "its buffer", needed, 0);
      ctx.r3.u64 = uint64_t(leading) + size;
      return;
    }
    BlockVoice(base, v)->streamBlockBuffer = buffer;
    Rec<ADStreamBlockHead>(base, buffer)->capacity = needed;
  }
  auto* head = Rec<ADStreamBlockHead>(base, buffer);
  const uint32_t data = buffer + uint32_t(sizeof(ADStreamBlockHead));
  head->dataStart = data;
  head->blockSize = size;
  head->readPointer = data;
  head->trailingStart = data + size - text - trailing;
  head->textStart = data + size - text;
  head->positionAfter = offset + leading + size;
  BlockVoice(base, v)->flags = BlockVoice(base, v)->flags | bs::kBlockReadPending;
  vel::guest::Call<uint32_t>(&vel_STIOStream_Read, ctx, base, stream, data, size, offset, 0u);
  ctx.r3.u64 = uint64_t(leading) + size;
}

// (voice, stream, block header) -> false while the block's read is in
// flight; else the block is applied and the voice's waiting state moves on.
KILN_GUEST_FUNCTION(vel_ADVoice_ApplyStreamBlock, 0) {
  const uint32_t v = ctx.r3.u32, stream = ctx.r4.u32, h = ctx.r5.u32;
  const uint32_t state = BlockVoice(base, v)->state;
  ctx.r3.u64 = 1;
  if (state != 0x2u && state != 0x8u && state != bst::kStreamNoDevice) return;
  if (!bs::StreamReadComplete(base, stream)) {
    ctx.r3.u64 = 0;
    return;
  }
  BlockVoice(base, v)->flags = BlockVoice(base, v)->flags & ~bs::kBlockReadPending;
  const uint32_t buffer = BlockVoice(base, v)->streamBlockBuffer;
  const uint32_t tables = Load32(base, h + kBlockTableCount);
  if (tables != 0 && buffer != 0) {
    auto* head = Rec<ADStreamBlockHead>(base, buffer);
    const uint32_t data = head->dataStart;
    auto* seek = Rec<ADStreamSeekHead>(base, data);
    uint64_t entries = 0;
    for (uint32_t i = 0; i < kSeekTables; ++i) entries += uint32_t(seek->lengths[i]);
    uint64_t leading_entries = 0;
    for (uint32_t i = 0; i < std::min(tables, kSeekTables + 5); ++i) {
      leading_entries += Load32(base, data + 4 * i);
    }
    const uint64_t room = uint64_t(uint32_t(head->trailingStart)) - data;
    const uint64_t table_bytes = sizeof(ADStreamSeekHead) + 4 * entries;
    const uint64_t read_bytes = 4 * (8 + leading_entries);
    if (table_bytes > room || read_bytes > room) {
      StopBadStream(ctx, base, v, "its seek tables", std::max(table_bytes, read_bytes), room);
      ctx.r3.u64 = 0;
      return;
    }
    uint32_t at = data + uint32_t(sizeof(ADStreamSeekHead));
    for (uint32_t i = 0; i < kSeekTables; ++i) {
      seek->tables[i] = at;
      at += 4 * uint32_t(seek->lengths[i]);
    }
    seek->end = at;
    head->readPointer = data + uint32_t(read_bytes);
  }
  const uint32_t text = Load32(base, h + kBlockTextSize);
  if (text != 0 && buffer != 0) {
    const int32_t previous = BlockVoice(base, v)->pendingSubtitle;
    if (previous != -1) bs::ReleaseTextSlot(ctx, base, uint32_t(previous));
    BlockVoice(base, v)->pendingSubtitle = -1;
    if (int32_t(Load32(base, h + kBlockTextRequest)) == -1) {
      for (uint32_t k = 0; k < bs::kTextSlots; ++k) {
        if (Load32(base, vel::text::kSlotLineIndexes + 4 * k) != 0) continue;
        vel::guest::CallByName("vel_ADAudioMgrBC_SetLanguageData", ctx, base, k,
                               uint32_t(Rec<ADStreamBlockHead>(base, buffer)->textStart), text);
        BlockVoice(base, v)->pendingSubtitle = int32_t(k);
        break;
      }
    }
  }
  ADVoice* voice = BlockVoice(base, v);
  voice->state = state == bst::kStreamNoDevice ? bst::kPlaying : state == 0x2u ? bst::kFeeding : 0x10u;
  ctx.r3.u64 = 1;
}

KILN_GUEST_ALIAS(vel_ADVoice_ReadStreamHeader, vel_ADVoice_ReadStreamBlock);
KILN_GUEST_ALIAS(vel_ADVoice_ApplyStreamHeader, vel_ADVoice_ApplyStreamBlock);
