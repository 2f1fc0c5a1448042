// The chunk reader: top-level headers, sub-chunks, skipping and finishing.
// Positions are the stream's window position plus its position in the window;
// every seek goes through vel_BUStream_SetPos (absolute), whose answer tells
// whether the stream arrived.
#include "base/record.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::resource_types;

namespace {

uint64_t ChunkStreamPos(uint8_t* base, uint32_t stream) {
  const BUStream* st = Rec<BUStream>(base, stream);
  return uint64_t(st->windowPos) + st->pos;
}

// True when the stream arrived at `target`.
bool ChunkSeek(PPCContext& ctx, uint8_t* base, uint32_t stream, uint64_t target) {
  return vel::guest::CallAt<uint64_t>(vel::stream::kStreamSetPos, ctx, base, stream, target, 0u) == target;
}

bool ChunkReadHeader(PPCContext& ctx, uint8_t* base, uint32_t reader, uint32_t stream) {
  return vel::guest::Call<uint32_t>(&vel_BUStream_Read, ctx, base, stream, reader, 12u) >= 12u;
}

// Seeks to the chunk's end: `arrived` (and the chunk finished) when the
// stream got there, else 3 with the chunk left open.
uint32_t ChunkFinishBySeek(PPCContext& ctx, uint8_t* base, LDChunk* c, uint32_t stream, uint32_t arrived) {
  if (!ChunkSeek(ctx, base, stream, c->end)) return kChunkSeekFailed;
  c->finished = 1;
  return arrived;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_LDChunk_Read, 0x82161098) {
  uint32_t reader = ctx.r3.u32, stream = ctx.r4.u32;
  if (!ChunkReadHeader(ctx, base, reader, stream)) {
    ctx.r3.u64 = 0;
    return;
  }
  auto* c = Rec<LDChunk>(base, reader);
  uint64_t pos = ChunkStreamPos(base, stream);
  c->next = pos;
  c->end = pos + c->header.size;
  c->finished = 0;
  ctx.r3.u64 = 1;
}

namespace {
bool ChunkReadSub(PPCContext& ctx, uint8_t* base, uint32_t parent, uint32_t sub, uint32_t stream) {
  auto* p = Rec<LDChunk>(base, parent);
  auto* s = Rec<LDChunk>(base, sub);
  uint64_t pos = ChunkStreamPos(base, stream);
  // The previous sub-chunk's unread rest is passed over.
  if (s->finished == 0 && pos < s->end) {
    uint64_t end = s->end;
    if (!ChunkSeek(ctx, base, stream, end)) return false;
    s->finished = 1;
    pos = end;
  }
  uint64_t cursor = p->next;
  if (pos != cursor) {
    if (!ChunkSeek(ctx, base, stream, cursor)) return false;
    pos = cursor;
  }
  if (pos >= p->end) return false;  // no further sub-chunk
  if (!ChunkReadHeader(ctx, base, sub, stream)) return false;
  s->next = pos + 12;
  s->end = pos + 12 + s->header.size;
  s->finished = 0;
  p->next = s->end;
  return true;
}
}  // namespace

KILN_GUEST_FUNCTION(vel_LDChunk_ReadSub, 0x82161118) {
  ctx.r3.u64 = ChunkReadSub(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32) ? 1 : 0;
}

KILN_GUEST_FUNCTION(vel_LDChunk_End, 0x82161200) {
  uint32_t reader = ctx.r3.u32, stream = ctx.r4.u32;
  auto* c = Rec<LDChunk>(base, reader);
  if (c->finished != 0) {
    ctx.r3.u64 = kChunkEndInPlace;
    return;
  }
  uint64_t end = c->end;
  if (ChunkStreamPos(base, stream) == end) {
    c->finished = 1;
    ctx.r3.u64 = kChunkEndInPlace;
    return;
  }
  // Forwards over the unread rest, or back from a payload read past its end.
  ctx.r3.u64 = ChunkFinishBySeek(ctx, base, c, stream, kChunkEndSought);
}

KILN_GUEST_FUNCTION(vel_LDChunk_Skip, 0x821612A8) {
  uint32_t reader = ctx.r3.u32, stream = ctx.r4.u32;
  auto* c = Rec<LDChunk>(base, reader);
  uint64_t end = c->end;
  if (end < ChunkStreamPos(base, stream)) c->finished = 1;  // overrun: counts as skipped
  if (c->finished != 0) {
    ctx.r3.u64 = kChunkSkipped;
    return;
  }
  ctx.r3.u64 = ChunkFinishBySeek(ctx, base, c, stream, kChunkSkipped);
}
