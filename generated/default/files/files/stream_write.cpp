// The write side of streams: a block handed to a write job through one of
// the stream's records, and the flush of a writing stream's window.
#include <algorithm>

#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace {

using kiln::memory::Load;
using vel::guest::Call;

STIOStream* WriteStrm(uint32_t s) { return vel::mem::at<STIOStream>(s); }
STRequest* WriteRecord(uint32_t r) { return vel::mem::at<STRequest>(r); }

// The stream's least recently used record, waited for, reset and stamped,
// with a buffer of its capacity.
uint32_t WriteTakeRecord(PPCContext& ctx, uint8_t* base, uint32_t s) {
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t out = frame.local(0);
  Call<uint32_t>(&vel_STIOStream_ClampRange, ctx, base, s, out, ~0ull);
  uint32_t r = Load<uint32_t>(base, out);
  auto* rec = WriteRecord(r);
  Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(rec->event), 0xFFFFFFFFu);
  Call<uint32_t>(&xdk::ResetEvent, ctx, base, uint32_t(rec->event));
  auto* o = WriteStrm(s);
  rec->sequence = uint32_t(o->nextSequence);
  o->nextSequence = uint32_t(o->nextSequence) + 1;
  if (rec->buffer == 0) rec->buffer = vel::memory::Alloc(ctx, base, rec->capacity, 4096, 0);
  return r;
}

// Queues a write job (kind 2) for a record on the stream's file; the queue
// holds the job's only reference.
void WriteSubmit(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t r) {
  uint32_t j = Call<uint32_t>(&vel_STRequest_Alloc, ctx, base);
  if (j == 0) {
    SetRecordValid(*WriteRecord(r), 0);
    Call<uint32_t>(&xdk::SetEvent, ctx, base, uint32_t(WriteRecord(r)->event));
    return;
  }
  Call(&vel_STRequest_Init, ctx, base, j, uint32_t(WriteStrm(s)->file), int32_t(WriteStrm(s)->priority),
       vel::files::job::kWrite, r, RecordOffset(*WriteRecord(r)));
  Call(&vel_STRequest_Submit, ctx, base, j);
}

}  // namespace

// (stream, source, size, file offset u64) -> bytes taken: up to one record's
// capacity of the source is copied into the least recently used record and
// written at the offset by a write job.
KILN_GUEST_FUNCTION(vel_STIOStream_ReadWindowed, 0) {
  uint32_t s = ctx.r3.u32, source = ctx.r4.u32, size = ctx.r5.u32;
  uint64_t offset = ctx.r6.u64;
  if (WriteStrm(s)->records == 0 || WriteStrm(s)->file == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t r = WriteTakeRecord(ctx, base, s);
  auto* rec = WriteRecord(r);
  uint32_t taken = std::min<uint32_t>(rec->capacity, size);
  SetRecordOffset(*rec, offset);
  SetRecordValid(*rec, taken);
  xdk::CopyGuest(base, rec->buffer, source, taken);
  WriteSubmit(ctx, base, s, r);
  ctx.r3.u64 = taken;
}

// (stream, wait): class slot 3. A writing stream's record gets the bytes
// written into the window so far (at the window's file position) and goes
// to a write job; the window moves to the least recently used record, just
// after those bytes. With wait set the write is waited for.
KILN_GUEST_FUNCTION(vel_STIOStream_FlushBuf, 0x821B8680) {
  uint32_t s = ctx.r3.u32;
  bool wait = (ctx.r4.u32 & 0xFF) != 0;
  auto* o = WriteStrm(s);
  uint32_t r = o->writeRecord;
  if (r == 0) return;
  auto* st = &o->stream;
  uint32_t written = st->pos;
  uint64_t at = st->windowPos;
  if (written != 0) {
    SetRecordOffset(*WriteRecord(r), at);
    SetRecordValid(*WriteRecord(r), written);
    Call<uint32_t>(&xdk::ResetEvent, ctx, base, uint32_t(WriteRecord(r)->event));
    WriteSubmit(ctx, base, s, r);
    if (wait) Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(WriteRecord(r)->event), 0xFFFFFFFFu);
  }
  uint32_t next = written != 0 ? WriteTakeRecord(ctx, base, s) : r;
  if (written != 0) Call<uint32_t>(&xdk::SetEvent, ctx, base, uint32_t(WriteRecord(next)->event));
  o->writeRecord = next;
  st->window = WriteRecord(next)->buffer;
  st->windowPos = at + written;
  st->pos = 0;
  st->end = WriteRecord(next)->capacity;
}
