// BUStream base routines: the inline reads and writes on the window and the
// slow paths that move the window through the derived class's slots.
#include "stream/bu_stream.h"

#include "kiln/image.h"
#include "memory/memory_manager.h"
#include "stream/stream_util.h"
#include "xdk/support.h"

using kiln::memory::Load;
using kiln::memory::Store;
using namespace vel::stream;

KILN_IMAGE_UNKNOWN("stream fail hook", kFailHookWord, 4);

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;

// One byte for the byte-wise text and value paths: directly while at least
// two remain, else through the end-of-window read.
uint8_t TakeByte(PPCContext& ctx, uint8_t* base, uint32_t s) {
  BUStream* st = S(base, s);
  if (Remaining(st) >= 2) {
    uint8_t b = Load<uint8_t>(base, st->window + st->pos);
    st->pos = st->pos + 1;
    return b;
  }
  return static_cast<uint8_t>(vel::guest::Call<uint32_t>(&vel_BUStream_ReadInt8BufEnd, ctx, base, s));
}

// With the window used up: moves it on (flag 1) and takes a big-endian value
// of `width` bytes when that many are there; else fails the stream and gives 0.
uint32_t RefillAndTake(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t width) {
  UpdateBuf(ctx, base, s, 1);
  BUStream* st = S(base, s);
  if (Remaining(st) < width) {
    st->failed = 1;
    return 0;
  }
  uint32_t v = width == 2 ? Load<uint16_t>(base, st->window + st->pos) : Load<uint32_t>(base, st->window + st->pos);
  st->pos = st->pos + width;
  return v;
}

void PutByte(PPCContext& ctx, uint8_t* base, uint32_t s, uint8_t b) {
  BUStream* st = S(base, s);
  if (Remaining(st) >= 2) {
    Store<uint8_t>(base, st->window + st->pos, b);
    st->pos = st->pos + 1;
    TrackSize(st);
    return;
  }
  vel::guest::Call(&vel_BUStream_Write8NotInline, ctx, base, s, uint32_t(b));
}

}  // namespace

// (stream, destination, count) -> bytes read. Strictly fewer bytes than
// remain are copied from the window; otherwise slot 7 reads. The fail hook
// runs after a read that leaves the stream failed.
KILN_GUEST_FUNCTION(vel_BUStream_Read, 0x8208CF98) {
  uint32_t s = ctx.r3.u32, dest = ctx.r4.u32, count = ctx.r5.u32;
  BUStream* st = S(base, s);
  uint32_t result;
  if (st->textMode != 0) {
    result = vel::guest::Call<uint32_t>(&vel_BUStream_ReadText, ctx, base, s, dest, count);
  } else if (count < Remaining(st)) {
    xdk::CopyGuest(base, dest, st->window + st->pos, count);
    st->pos = st->pos + count;
    result = count;
  } else {
    result = vel::guest::CallVirtual<uint32_t>(ctx, base, s, kSlotReadNotInline, dest, count);
  }
  st = S(base, s);
  uint32_t hook = Load<uint32_t>(base, kFailHookWord);
  if (st->failed && hook != 0) vel::guest::CallAt(hook, ctx, base);
  ctx.r3.u64 = result;
}

// (stream) -> big-endian 32-bit value.
KILN_GUEST_FUNCTION(vel_BUStream_Read32, 0x8208D058) {
  uint32_t s = ctx.r3.u32;
  BUStream* st = S(base, s);
  if (Remaining(st) >= 4) {
    uint32_t v = Load<uint32_t>(base, st->window + st->pos);
    st->pos = st->pos + 4;
    if (st->pos == st->end) UpdateBuf(ctx, base, s, 0);
    ctx.r3.u64 = v;
    return;
  }
  ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_BUStream_ReadInt32BufEnd, ctx, base, s);
}

// (stream, source, count) -> count written.
KILN_GUEST_FUNCTION(vel_BUStream_Write, 0x820B8FF0) {
  uint32_t s = ctx.r3.u32, src = ctx.r4.u32, count = ctx.r5.u32;
  BUStream* st = S(base, s);
  if (st->textMode != 0) {
    ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_BUStream_WriteText, ctx, base, s, src, count);
  } else if (count < Remaining(st)) {
    xdk::CopyGuest(base, st->window + st->pos, src, count);
    st->pos = st->pos + count;
    TrackSize(st);
    ctx.r3.u64 = count;
  } else {
    ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_BUStream_WriteNotInline, ctx, base, s, src, count);
  }
}

KILN_GUEST_FUNCTION(vel_BUStream_Fail, 0x820B92C8) { ctx.r3.u64 = S(base, ctx.r3.u32)->failed; }

KILN_GUEST_FUNCTION(vel_BUStream_BUStream_dtor, 0x82307518) { S(base, ctx.r3.u32)->vtable = kStreamTable; }

// (stream, flags) -> stream: base destructor, then the global delete when
// flags bit 0 is set.
KILN_GUEST_FUNCTION(vel_BUStream_DeletingDtor, 0x820B9208) {
  uint32_t s = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_BUStream_BUStream_dtor, ctx, base, s);
  if ((flags & 1) && s != 0) vel::guest::Call(&vel_MMMemoryMgr_FreeArray, ctx, base, s);
  ctx.r3.u64 = s;
}

// (stream) -> the byte at the window's end, 0 with the stream failed when none.
KILN_GUEST_FUNCTION(vel_BUStream_ReadInt8BufEnd, 0x82307528) {
  uint32_t s = ctx.r3.u32;
  BUStream* st = S(base, s);
  uint32_t left = Remaining(st);
  if (left >= 1) {
    uint8_t b = Load<uint8_t>(base, st->window + st->pos);
    st->pos = st->pos + 1;
    if (left == 1) UpdateBuf(ctx, base, s, 0);
    ctx.r3.u64 = b;
    return;
  }
  UpdateBuf(ctx, base, s, 1);
  st = S(base, s);
  if (Remaining(st) >= 1) {
    uint8_t b = Load<uint8_t>(base, st->window + st->pos);
    st->pos = st->pos + 1;
    ctx.r3.u64 = b;
    return;
  }
  st->failed = 1;
  ctx.r3.u64 = 0;
}

// (stream) -> 16-bit value at the window's end, in the low 16 bits.
KILN_GUEST_FUNCTION(vel_BUStream_ReadInt16BufEnd, 0x823076D8) {
  uint32_t s = ctx.r3.u32;
  BUStream* st = S(base, s);
  if (Remaining(st) == 0) {
    ctx.r3.u64 = RefillAndTake(ctx, base, s, 2);
    return;
  }
  uint32_t hi = TakeByte(ctx, base, s);
  uint32_t lo = TakeByte(ctx, base, s);
  ctx.r3.u64 = (hi << 8) | lo;
}

// (stream) -> 32-bit value at the window's end.
KILN_GUEST_FUNCTION(vel_BUStream_ReadInt32BufEnd, 0x82307A70) {
  uint32_t s = ctx.r3.u32;
  BUStream* st = S(base, s);
  if (Remaining(st) == 0) {
    ctx.r3.u64 = RefillAndTake(ctx, base, s, 4);
    return;
  }
  uint32_t hi = vel::guest::CallAt<uint32_t>(kRead16, ctx, base, s) & 0xFFFF;
  uint32_t lo = vel::guest::CallAt<uint32_t>(kRead16, ctx, base, s) & 0xFFFF;
  ctx.r3.u64 = (hi << 16) | lo;
}

// Slot 7: (stream, destination, count) -> bytes copied. A window that stays
// used up before the stream's known size fails the stream; the stream's end
// does not.
KILN_GUEST_FUNCTION(vel_BUStream_ReadNotInline, 0x823075E0) {
  uint32_t s = ctx.r3.u32, dest = ctx.r4.u32, count = ctx.r5.u32;
  if (Remaining(S(base, s)) == 0) UpdateBuf(ctx, base, s, 1);
  uint32_t copied = 0;
  bool starved = false;
  while (copied < count) {
    BUStream* st = S(base, s);
    uint32_t left = Remaining(st);
    if (left == 0) {
      starved = true;
      break;
    }
    uint32_t n = std::min(count - copied, left);
    xdk::CopyGuest(base, dest + copied, st->window + st->pos, n);
    st->pos = st->pos + n;
    copied += n;
    if (Remaining(st) == 0) UpdateBuf(ctx, base, s, copied < count ? 1 : 0);
  }
  BUStream* st = S(base, s);
  if (starved && st->windowPos + uint64_t(st->pos) < st->size) st->failed = 1;
  ctx.r3.u64 = copied;
}

// (stream, destination, count) -> bytes stored: count bytes are taken,
// carriage returns dropped.
KILN_GUEST_FUNCTION(vel_BUStream_ReadText, 0x823077D0) {
  uint32_t s = ctx.r3.u32, dest = ctx.r4.u32, count = ctx.r5.u32;
  if (Remaining(S(base, s)) == 0) UpdateBuf(ctx, base, s, 1);
  uint32_t stored = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t b = TakeByte(ctx, base, s);
    if (b != kCarriageReturn) Store<uint8_t>(base, dest + stored++, b);
  }
  ctx.r3.u64 = stored;
}

// (stream, byte): the write that meets the window's end.
KILN_GUEST_FUNCTION(vel_BUStream_Write8NotInline, 0x82307870) {
  uint32_t s = ctx.r3.u32;
  uint8_t b = static_cast<uint8_t>(ctx.r4.u32);
  BUStream* st = S(base, s);
  uint32_t left = Remaining(st);
  if (left >= 1) {
    Store<uint8_t>(base, st->window + st->pos, b);
    st->pos = st->pos + 1;
    TrackSize(st);
    if (left == 1) FlushBuf(ctx, base, s, 0);
    return;
  }
  FlushBuf(ctx, base, s, 1);
  st = S(base, s);
  if (Remaining(st) >= 1) {
    Store<uint8_t>(base, st->window + st->pos, b);
    st->pos = st->pos + 1;
    TrackSize(st);
    return;
  }
  st->failed = 1;
}

// (stream, source, count) -> bytes written; a window that stays full after
// flushing fails the stream.
KILN_GUEST_FUNCTION(vel_BUStream_WriteNotInline, 0x82307988) {
  uint32_t s = ctx.r3.u32, src = ctx.r4.u32, count = ctx.r5.u32;
  uint32_t written = 0;
  while (written < count) {
    if (Remaining(S(base, s)) == 0) {
      FlushBuf(ctx, base, s, 1);
      if (Remaining(S(base, s)) == 0) {
        S(base, s)->failed = 1;
        break;
      }
    }
    BUStream* st = S(base, s);
    uint32_t n = std::min(count - written, Remaining(st));
    xdk::CopyGuest(base, st->window + st->pos, src + written, n);
    st->pos = st->pos + n;
    written += n;
    TrackSize(st);
  }
  ctx.r3.u64 = written;
}

// (stream, source, count) -> bytes written: a line feed not preceded (in
// this call) by a carriage return is written as CR LF.
KILN_GUEST_FUNCTION(vel_BUStream_WriteText, 0x82307B18) {
  uint32_t s = ctx.r3.u32, src = ctx.r4.u32, count = ctx.r5.u32;
  uint32_t extra = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t b = Load<uint8_t>(base, src + i);
    if (b == kLineFeed && !(i > 0 && Load<uint8_t>(base, src + i - 1) == kCarriageReturn)) {
      PutByte(ctx, base, s, kCarriageReturn);
      ++extra;
    }
    PutByte(ctx, base, s, b);
  }
  ctx.r3.u64 = count + extra;
}

namespace {
// Slots 0, 1, 5 and 6 are not called by the stream routines.
const kiln::ImageClassSlot kStreamSlots[] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
                                             {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
                                             {&vel_BUStream_ReadNotInline, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("BUStream", kStreamTable, kStreamSlots);
