// BUMemStream: a stream over a list of memory chunks. A growing stream (it
// owns its chunks) appends zero-filled chunks when written or positioned past
// its end; a fixed stream wraps one block that someone else owns.
#include "kiln/image.h"
#include "kiln/logging.h"
#include "stream/bu_stream.h"
#include "stream/stream_util.h"
#include "xdk/support.h"

using kiln::memory::Translate;
using namespace vel::stream;

namespace {

BUMemStream* M(uint8_t* base, uint32_t s) { return reinterpret_cast<BUMemStream*>(Translate(base, s)); }
BUMemChunk* C(uint8_t* base, uint32_t c) { return reinterpret_cast<BUMemChunk*>(Translate(base, c)); }

// A new zero-filled chunk of the stream's chunk size, or 0 when there is no
// memory or the chunk size is 0 (a stream that cannot grow).
uint32_t NewChunk(PPCContext& ctx, uint8_t* base, uint32_t s) {
  uint32_t size = M(base, s)->chunkSize;
  if (size == 0) return 0;
  uint32_t rec = GlobalAlloc(ctx, base, sizeof(BUMemChunk));
  if (rec == 0) return 0;
  uint32_t data = GlobalAlloc(ctx, base, size);
  if (data == 0) {
    KILN_LOG_ERROR(vel, "[stream] no memory for a chunk of {} bytes", size);
    return 0;
  }
  xdk::FillGuest(base, data, 0, size);
  BUMemChunk* c = C(base, rec);
  c->data = data;
  c->next = 0;
  c->size = size;
  return rec;
}

// The chunk after c, appended when there is none; 0 when none can be made.
uint32_t NextChunk(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t c) {
  uint32_t next = C(base, c)->next;
  if (next != 0) return next;
  next = NewChunk(ctx, base, s);
  if (next != 0) C(base, c)->next = next;
  return next;
}

void MakeWindow(uint8_t* base, uint32_t s, uint32_t chunk, uint64_t chunk_pos, uint32_t pos) {
  BUMemStream* m = M(base, s);
  BUMemChunk* c = C(base, chunk);
  m->currentChunk = chunk;
  m->base.window = static_cast<uint32_t>(c->data);
  m->base.end = static_cast<uint32_t>(c->size);
  m->base.windowPos = chunk_pos;
  m->base.pos = pos;
}

}  // namespace

// Slot 2: reading on moves like writing on.
KILN_GUEST_FUNCTION(vel_BUMemStream_UpdateBuf, 0x8230A320) {
  uint32_t s = ctx.r3.u32, flag = ctx.r4.u32;
  FlushBuf(ctx, base, s, flag);
}

// Slot 3: on a growing stream, the next chunk (appended when needed) becomes
// the window.
KILN_GUEST_FUNCTION(vel_BUMemStream_FlushBuf, 0x8230A330) {
  uint32_t s = ctx.r3.u32;
  BUMemStream* m = M(base, s);
  if (!m->owning) return;
  uint32_t cur = m->currentChunk;
  if (cur == 0) {
    // A growing stream without chunks yet starts its first one.
    uint32_t first = NewChunk(ctx, base, s);
    if (first == 0) return;
    M(base, s)->firstChunk = first;
    MakeWindow(base, s, first, M(base, s)->base.windowPos, 0);
    return;
  }
  uint32_t next = NextChunk(ctx, base, s, cur);
  if (next == 0) return;  // the window stays full: the write fails the stream
  m = M(base, s);
  MakeWindow(base, s, next, m->base.windowPos + uint64_t(C(base, cur)->size), 0);
}

// Slot 4: (stream, position) -> new position (low 32 bits of positions).
KILN_GUEST_FUNCTION(vel_BUMemStream_SetPos, 0x8230A3F8) {
  uint32_t s = ctx.r3.u32;
  uint32_t target = ctx.r4.u32;
  BUMemStream* m = M(base, s);
  uint32_t wpos = static_cast<uint32_t>(static_cast<uint64_t>(m->base.windowPos));
  if (!m->owning) {
    m->base.pos = std::min<uint32_t>(target, m->base.end);
  } else if (target >= wpos && target - wpos < m->base.end) {
    m->base.pos = target - wpos;
  } else {
    uint32_t chunk, at;
    if (target < wpos || m->currentChunk == 0) {
      chunk = m->firstChunk;
      at = 0;
    } else {
      chunk = m->currentChunk;
      at = wpos;
    }
    if (chunk == 0) {
      chunk = NewChunk(ctx, base, s);
      if (chunk != 0) M(base, s)->firstChunk = chunk;
    }
    // Walk (and grow) to the chunk that holds the target.
    while (chunk != 0 && target - at >= C(base, chunk)->size) {
      uint32_t size = C(base, chunk)->size;
      uint32_t next = NextChunk(ctx, base, s, chunk);
      if (next == 0) break;
      at += size;
      chunk = next;
    }
    if (chunk == 0 || target - at > C(base, chunk)->size) {
      KILN_LOG_WARN(vel, "[stream] memory stream cannot reach position {:#x}", target);
      M(base, s)->base.failed = 1;
    } else {
      MakeWindow(base, s, chunk, at, target - at);
    }
  }
  m = M(base, s);
  ctx.r3.u64 = m->base.windowPos + uint64_t(m->base.pos);
}

KILN_GUEST_FUNCTION(vel_BUMemStream_Close, 0x8230A600) {
  uint32_t s = ctx.r3.u32;
  BUMemStream* m = M(base, s);
  m->base.window = 0;
  m->base.pos = 0;
  m->base.mode = 0;
  vel::guest::CallAt(kMemStreamFreeChunks, ctx, base, s);
  m = M(base, s);
  m->word56 = 0;
  m->chunkSize = 0;
  m->owning = 0;
}

namespace {
const kiln::ImageClassSlot kMemStreamSlots[] = {{nullptr, 0},
                                                {nullptr, 0},
                                                {&vel_BUMemStream_UpdateBuf, 0},
                                                {&vel_BUMemStream_FlushBuf, 0},
                                                {&vel_BUMemStream_SetPos, 0},
                                                {nullptr, 0},
                                                {nullptr, 0},
                                                {&vel_BUStream_ReadNotInline, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("BUMemStream", kMemStreamTable, kMemStreamSlots);
