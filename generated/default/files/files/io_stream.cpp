// Asynchronous read streams: a BUStream whose window is always one of its
// own block records, filled by read jobs on the request workers, with the
// next block read ahead.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "base/record.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
namespace job = vel::files::job;

// The stream's own words after BUStream (+60..+83).
struct StreamWords {
  vel::be<uint32_t> currentJob;
  vel::be<uint32_t> openJob;
  vel::be<uint32_t> writeRecord;
  vel::be<uint32_t> readList;
  vel::be<uint32_t> readListCount;
  vel::be<uint32_t> spare;
};
static_assert(sizeof(StreamWords) == 24);

// How long (microseconds) a stream looks at a record's event before it sleeps.
constexpr int kStrmLinger = 50;

STIOStream* Strm(uint32_t s) { return vel::mem::at<STIOStream>(s); }
StreamWords* StrmWords(uint32_t s) { return vel::mem::at<StreamWords>(s + 60); }
STRequest* StrmRecord(uint32_t r) { return vel::mem::at<STRequest>(r); }
uint32_t StrmRecordAt(uint8_t* base, uint32_t s, uint32_t i) { return Load<uint32_t>(base, uint32_t(Strm(s)->records) + 4 * i); }

// Waits for a record's event. A block being read is there within tens of
// microseconds: the event is looked at for that long before the thread
// sleeps on it.
void StrmWait(PPCContext& ctx, uint8_t* base, uint32_t r) {
  uint32_t event = StrmRecord(r)->event;
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kStrmLinger);
  do {
    if (Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, event, 0u) == 0) return;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, event, 0xFFFFFFFFu);
}
void StrmReset(PPCContext& ctx, uint8_t* base, uint32_t r) {
  Call<uint32_t>(&xdk::ResetEvent, ctx, base, uint32_t(StrmRecord(r)->event));
}
void StrmStamp(uint32_t s, uint32_t r) {
  auto* o = Strm(s);
  StrmRecord(r)->sequence = uint32_t(o->nextSequence);
  o->nextSequence = uint32_t(o->nextSequence) + 1;
}

// The file's length as the stream reads it (uncompressed for a package).
uint64_t StrmLength(uint32_t s) {
  uint32_t file = Strm(s)->file;
  if (file == 0) return 0;
  const auto* f = vel::mem::at<STFile>(file);
  return f->compressed ? uint64_t(f->reader.header.totalSize) : uint64_t(f->size);
}

// Drops one reference of a record; the last destroys it.
void StrmDropRecord(PPCContext& ctx, uint8_t* base, uint32_t r) {
  if (vel::mem::AtomicAdd32(base, r, -1) != 0) return;
  auto* o = StrmRecord(r);
  vel::memory::FreeUser(ctx, base, o->buffer);
  vel::memory::FreeUser(ctx, base, o->secondBuffer);
  if (o->event) Call<uint32_t>(&xdk::CloseHandle, ctx, base, uint32_t(o->event));
  vel::memory::FreeUser(ctx, base, r);
}

// Drops the stream's reference on a job; the last one destroys it.
void StrmDropJob(PPCContext& ctx, uint8_t* base, uint32_t j) {
  if (j != 0 && vel::mem::AtomicAdd32(base, j, -1) == 0) Call(&vel_STRequest_Destroy, ctx, base, j);
}

// A new read job on a record for an offset; it becomes the current job
// (the stream's reference), not yet submitted.
uint32_t StrmNewRead(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t record, uint64_t offset) {
  auto* w = StrmWords(s);
  StrmDropJob(ctx, base, w->currentJob);
  w->currentJob = 0;
  uint32_t j = Call<uint32_t>(&vel_STRequest_Alloc, ctx, base);
  if (j == 0) return 0;
  Call(&vel_STRequest_Init, ctx, base, j, uint32_t(Strm(s)->file), int32_t(Strm(s)->priority), job::kRead, record, offset);
  vel::mem::AtomicAdd32(base, j, 1);  // the stream's reference
  w->currentJob = j;
  return j;
}

// Makes a record the window, positioned at offset.
void StrmWindowTo(uint32_t s, uint32_t r, uint64_t offset) {
  auto* st = &Strm(s)->stream;
  const auto* o = StrmRecord(r);
  st->window = o->buffer;
  st->windowPos = RecordOffset(*o);
  st->end = RecordValid(*o);
  st->pos = uint32_t(offset - RecordOffset(*o));
}

void StrmFail(uint32_t s) {
  auto* o = Strm(s);
  o->lastStatus = vel::base::RelaxedLoad(vel::mem::at<STFile>(o->file)->errorState);
  o->stream.failed = 1;
  o->stream.window = 0;
  o->stream.end = 0;
  o->stream.pos = 0;
}

}  // namespace

// (stream, priority, record count) -> stream: an unopened stream.
KILN_GUEST_FUNCTION(vel_STIOStream_SetWindow, 0) {
  uint32_t s = ctx.r3.u32, priority = ctx.r4.u32, count = ctx.r5.u32;
  std::memset(kiln::memory::Translate(base, s), 0, sizeof(STIOStream));
  auto* o = Strm(s);
  o->stream.vtable = vel::files::kStreamClass;
  o->stream.size = ~0ull;
  o->priority = int32_t(priority);
  o->recordCount = count == 0 ? 1 : count;
  o->nextSequence = 1;
  ctx.r3.u64 = s;
}

// (stream, path, open flags, wait, open mode) -> nonzero when the file is
// usable. Flags: 0x10 read the first block at once, 0x20 no header read,
// 0x08 may be cached; mode -1 picks the queue from the path.
KILN_GUEST_FUNCTION(vel_Stream_Open, 0x821B7E70) {
  uint32_t s = ctx.r3.u32, path = ctx.r4.u32, flags = ctx.r5.u32, mode = ctx.r7.u32;
  bool wait = (ctx.r6.u32 & 0xFF) != 0;
  auto* o = Strm(s);
  uint32_t count = o->recordCount;
  uint32_t array = vel::memory::Alloc(ctx, base, 4 * count, 16);
  o->records = array;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t r = vel::memory::Alloc(ctx, base, sizeof(STRequest), 16);
    xdk::FillGuest(base, r, 0, sizeof(STRequest));
    auto* rec = StrmRecord(r);
    rec->refs = 1;
    rec->event = Call<uint32_t>(&xdk::CreateEventA, ctx, base, 0u, 1u, 1u, 0u);
    rec->offset = 0xFFFFFFFFull;
    rec->capacity = vel::files::kBlockBytes;
    Store<uint32_t>(base, array + 4 * i, r);
  }
  if (mode == 0xFFFFFFFFu) mode = 1;  // the image's two queue-0 prefixes are not known here
  uint32_t file = Call<uint32_t>(&vel_STFileMgr_OpenFile, ctx, base, path, flags, mode);
  o->file = file;
  auto* f = vel::mem::at<STFile>(file);
  bool was_open = f->open != 0;
  uint32_t first = StrmRecordAt(base, s, 0);
  if (!was_open) {
    StrmReset(ctx, base, first);
    Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
    uint32_t j = Call<uint32_t>(&vel_STRequest_Alloc, ctx, base);
    Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
    if (j != 0) {
      Call(&vel_STRequest_Init, ctx, base, j, file, int32_t(o->priority), job::kOpen, first, uint64_t(flags));
      auto* jo = vel::mem::at<STIOJob>(j);
      jo->outputs[0] = s + uint32_t(offsetof(BUStream, size));
      jo->outputSizes[0] = 8;
      jo->outputCount = 1;
      if (!wait) {
        vel::mem::AtomicAdd32(base, j, 1);
        StrmWords(s)->openJob = j;
      }
      Call(&vel_STRequest_Submit, ctx, base, j);
    }
    StrmStamp(s, first);
  }
  if (flags & 0x10) Call(&vel_STIOStream_Fill, ctx, base, s, uint64_t(0), 0u, 0u);
  if (wait && !was_open) {
    StrmWait(ctx, base, first);
    o->lastStatus = vel::base::RelaxedLoad(f->errorState);
    if (o->lastStatus != 0) o->stream.failed = 1;
    if (!f->open) {
      for (uint32_t i = 0; i < count; ++i) StrmDropRecord(ctx, base, StrmRecordAt(base, s, i));
      vel::memory::FreeUser(ctx, base, array);
      o->records = 0;
      o->recordCount = 0;
    }
    ctx.r3.u64 = f->open;
    return;
  }
  o->stream.size = StrmLength(s);
  ctx.r3.u64 = 1;
}

// (stream, record out, offset u64) -> 1 with the first record holding the
// offset; else 0 with the least recently used one.
KILN_GUEST_FUNCTION(vel_STIOStream_ClampRange, 0x821B8C78) {
  uint32_t s = ctx.r3.u32, out = ctx.r4.u32;
  uint64_t offset = ctx.r5.u64;
  uint32_t best = 0, count = Strm(s)->recordCount;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t r = StrmRecordAt(base, s, i);
    const auto* o = StrmRecord(r);
    if (offset >= RecordOffset(*o) && offset < RecordOffset(*o) + RecordValid(*o)) {
      Store<uint32_t>(base, out, r);
      ctx.r3.u64 = 1;
      return;
    }
    if (best == 0 || uint32_t(o->sequence) < uint32_t(StrmRecord(best)->sequence)) best = r;
  }
  Store<uint32_t>(base, out, best);
  ctx.r3.u64 = 0;
}

// (stream, offset u64, size) -> 1 when the records together hold the range.
KILN_GUEST_FUNCTION(vel_STIOStream_WaitRequest, 0) {
  uint32_t s = ctx.r3.u32, size = ctx.r5.u32;
  uint64_t at = ctx.r4.u64, end = at + size;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t out = frame.local(0);
  for (;;) {
    if (!(Call<uint32_t>(&vel_STIOStream_ClampRange, ctx, base, s, out, at) & 0xFF)) {
      ctx.r3.u64 = 0;
      return;
    }
    uint32_t r = Load<uint32_t>(base, out);
    if (RecordValid(*StrmRecord(r)) == 1) {
      StrmWait(ctx, base, r);
      continue;
    }
    uint64_t record_end = RecordOffset(*StrmRecord(r)) + RecordValid(*StrmRecord(r));
    if (record_end >= end) {
      ctx.r3.u64 = 1;
      return;
    }
    at = record_end;
  }
}

// (stream, offset u64) -> the block to read ahead for the offset: its own
// block, or with a read list the block of the next range when the offset's
// block lies in a gap.
KILN_GUEST_FUNCTION(vel_STIOStream_IssueNext, 0) {
  uint32_t s = ctx.r3.u32;
  uint64_t offset = ctx.r4.u64;
  uint32_t file = Strm(s)->file;
  uint64_t start = Call<uint64_t>(&vel_STFile_GetBlockStart, ctx, base, file, offset);
  uint64_t result = start;
  auto* w = StrmWords(s);
  uint32_t list = w->readList, n = w->readListCount;
  uint32_t k = 0;
  while (list != 0 && k < n && Load<uint64_t>(base, list + 16 * k) <= start) ++k;
  if (list != 0 && k < n) {
    uint64_t next = Load<uint64_t>(base, list + 16 * k);
    uint64_t block_end = start + Call<uint32_t>(&vel_STFile_GetBlockLength, ctx, base, file, start);
    bool has_prev = k > 0;
    uint64_t prev_start = has_prev ? Load<uint64_t>(base, list + 16 * (k - 1)) : 0;
    uint64_t prev_end = has_prev ? prev_start + Load<uint32_t>(base, list + 16 * (k - 1) + 8) : 0;
    if (next >= block_end && (!has_prev || start >= prev_end) && (!has_prev || start != prev_start)) {
      result = Call<uint64_t>(&vel_STFile_GetBlockStart, ctx, base, file, next);
    }
  }
  ctx.r3.u64 = result;
}

// (stream, ranges, count): ranges of {u64 offset, u32 length} (16 bytes each).
KILN_GUEST_FUNCTION(vel_STIOStream_SetReadList, 0) {
  StrmWords(ctx.r3.u32)->readList = ctx.r4.u32;
  StrmWords(ctx.r3.u32)->readListCount = ctx.r5.u32;
}

// (stream, record or 0) -> 1 when the current job was cancelled.
KILN_GUEST_FUNCTION(vel_STIOStream_CancelRequests, 0x821B8EB8) {
  uint32_t s = ctx.r3.u32, record = ctx.r4.u32;
  auto* w = StrmWords(s);
  uint32_t j = w->currentJob;
  ctx.r3.u64 = 0;
  if (j == 0 || vel::mem::AtomicLoad32(base, j) < 2) return;
  auto* o = vel::mem::at<STIOJob>(j);
  if (record != 0 && o->request != record) return;
  uint32_t lock = j + uint32_t(offsetof(STIOJob, lock));
  vel::base::Lock(ctx, base, lock);
  uint32_t old = o->state;
  o->state = job::kCancelled;
  if (o->request) SetRecordValid(*StrmRecord(o->request), 0);
  if (old == job::kRunning) vel::guest::CallVirtual(ctx, base, o->file, vel::files::slot::kCancel);
  vel::base::Unlock(ctx, base, lock);
  // The stream's reference goes: while the worker still holds the job the
  // stream forgets it; when the worker let go meanwhile, the stream's was
  // the last and it keeps the job (and its reference, for the drop after).
  if (vel::mem::AtomicAdd32(base, j, -1) != 0) {
    w->currentJob = 0;
  } else {
    vel::mem::AtomicAdd32(base, j, 1);
  }
  ctx.r3.u64 = 1;
}

// (stream): cancels and drops the current job.
KILN_GUEST_FUNCTION(vel_STIOStream_Abort, 0) {
  uint32_t s = ctx.r3.u32;
  Call<uint32_t>(&vel_STIOStream_CancelRequests, ctx, base, s, 0u);
  StrmDropJob(ctx, base, StrmWords(s)->currentJob);
  StrmWords(s)->currentJob = 0;
}

// (stream, offset u64, size, preempt): reads ahead the block after the range.
KILN_GUEST_FUNCTION(vel_STIOStream_Fill, 0x821B8D10) {
  uint32_t s = ctx.r3.u32, size = ctx.r5.u32;
  bool preempt = (ctx.r6.u32 & 0xFF) != 0;
  uint64_t offset = ctx.r4.u64;
  uint64_t length = StrmLength(s);
  if ((length != 0 && offset + size >= length) || Strm(s)->recordCount < 2) return;
  uint64_t next = Call<uint64_t>(&vel_STIOStream_IssueNext, ctx, base, s, offset + size);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t out = frame.local(0);
  if (Call<uint32_t>(&vel_STIOStream_ClampRange, ctx, base, s, out, next) & 0xFF) return;
  uint32_t r = Load<uint32_t>(base, out);
  if ((Call<uint32_t>(&vel_STIOStream_CancelRequests, ctx, base, s, r) & 0xFF) && preempt) {
    StrmStamp(s, r);
    Call<uint32_t>(&vel_STIOStream_ClampRange, ctx, base, s, out, ~0ull);
    r = Load<uint32_t>(base, out);
  }
  StrmWait(ctx, base, r);
  StrmReset(ctx, base, r);
  StrmStamp(s, r);
  if (uint32_t j = StrmNewRead(ctx, base, s, r, next)) Call(&vel_STRequest_Submit, ctx, base, j);
}

// (stream, wait): moves the window to the record holding the stream's
// position, reading it when no record does, and reads the block after it.
KILN_GUEST_FUNCTION(vel_STIOStream_UpdateBuf, 0x821B8450) {
  uint32_t s = ctx.r3.u32;
  bool wait = (ctx.r4.u32 & 0xFF) != 0;
  auto* o = Strm(s);
  uint64_t p = uint64_t(o->stream.windowPos) + uint32_t(o->stream.pos);
  if (o->file == 0 || o->records == 0 || p >= StrmLength(s)) return;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t out = frame.local(0);
  uint32_t r;
  if (Call<uint32_t>(&vel_STIOStream_ClampRange, ctx, base, s, out, p) & 0xFF) {
    r = Load<uint32_t>(base, out);
    StrmStamp(s, r);
    Call(&vel_STIOStream_Fill, ctx, base, s, RecordOffset(*StrmRecord(r)), RecordValid(*StrmRecord(r)), 0u);
    StrmWait(ctx, base, r);
  } else {
    Call(&vel_STIOStream_Abort, ctx, base, s);
    Call<uint32_t>(&vel_STIOStream_ClampRange, ctx, base, s, out, p);
    r = Load<uint32_t>(base, out);
    StrmWait(ctx, base, r);
    StrmStamp(s, r);
    StrmReset(ctx, base, r);
    if (uint32_t j = StrmNewRead(ctx, base, s, r, p)) Call(&vel_STRequest_Submit, ctx, base, j);
    Call(&vel_STIOStream_Fill, ctx, base, s, p, 0u, 0u);
    if (!wait) return;
    StrmWait(ctx, base, r);
  }
  if (vel::base::RelaxedLoad(vel::mem::at<STFile>(o->file)->errorState) != 0 || RecordValid(*StrmRecord(r)) == 0) {
    StrmFail(s);
    return;
  }
  StrmWindowTo(s, r, p);
}

// (stream, position u64) -> 0: an empty window at the position; the block
// there is read ahead.
KILN_GUEST_FUNCTION(vel_STIOStream_SetPos, 0) {
  uint32_t s = ctx.r3.u32;
  uint64_t position = ctx.r4.u64;
  auto* st = &Strm(s)->stream;
  st->windowPos = position;
  st->window = 0;
  st->end = 0;
  st->pos = 0;
  if (position < StrmLength(s)) Call(&vel_STIOStream_Fill, ctx, base, s, position, 0u, 1u);
  ctx.r3.u64 = 0;
}

// (stream, destination, size, offset u64, defer) -> size, or 0 for nothing
// or past the end. Data a record holds is copied at once; the rest goes to a read job
// into the destination (the data is there when the job's record is
// signalled). Deferred reads gather in the current job, five at most: a
// sixth submits it and starts another.
KILN_GUEST_FUNCTION(vel_STIOStream_Read, 0) {
  uint32_t s = ctx.r3.u32, dest = ctx.r4.u32, size = ctx.r5.u32;
  uint64_t offset = ctx.r6.u64;
  bool defer = (ctx.r7.u32 & 0xFF) != 0;
  if (size == 0 || offset + size > StrmLength(s)) {
    ctx.r3.u64 = 0;
    return;
  }
  auto* w = StrmWords(s);
  uint32_t j = w->currentJob;
  auto append = [&](uint32_t target) {
    auto* o = vel::mem::at<STIOJob>(target);
    uint32_t n = o->outputCount;
    o->outputs[n] = dest;
    o->outputSizes[n] = size;
    o->outputCount = n + 1;
  };
  if (j != 0 && !(vel::base::RelaxedLoad(vel::mem::at<STIOJob>(j)->flags) & job::kSubmitted)) {
    if (vel::mem::at<STIOJob>(j)->outputCount < job::kMaxOutputs) {
      append(j);
      if (!defer) Call(&vel_STRequest_Submit, ctx, base, j);
      ctx.r3.u64 = size;
      return;
    }
    Call(&vel_STRequest_Submit, ctx, base, j);  // full: it goes, the read takes a new job
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t out = frame.local(0);
  uint32_t r;
  if (Call<uint32_t>(&vel_STIOStream_ClampRange, ctx, base, s, out, offset) & 0xFF) {
    r = Load<uint32_t>(base, out);
    StrmWait(ctx, base, r);
    uint64_t end = RecordOffset(*StrmRecord(r)) + RecordValid(*StrmRecord(r));
    uint32_t here = uint32_t(std::min<uint64_t>(size, end - offset));
    xdk::CopyGuest(base, dest, uint32_t(StrmRecord(r)->buffer) + uint32_t(offset - RecordOffset(*StrmRecord(r))), here);
    StrmStamp(s, r);
    if (here < size) Call<uint32_t>(&vel_STIOStream_Read, ctx, base, s, dest + here, size - here, offset + here, defer ? 1u : 0u);
    ctx.r3.u64 = size;
    return;
  }
  r = Load<uint32_t>(base, out);
  StrmWait(ctx, base, r);
  StrmReset(ctx, base, r);
  StrmStamp(s, r);
  j = StrmNewRead(ctx, base, s, r, offset);
  if (j == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  append(j);
  if (!defer) Call(&vel_STRequest_Submit, ctx, base, j);
  ctx.r3.u64 = size;
}

// (stream): finishes a pending open, cancels the current job, releases the
// records and the file.
KILN_GUEST_FUNCTION(vel_STIOStream_Close, 0) {
  uint32_t s = ctx.r3.u32;
  auto* o = Strm(s);
  auto* w = StrmWords(s);
  if (w->writeRecord != 0) vel::guest::CallVirtual(ctx, base, s, 3, 1u);
  if (uint32_t j = w->openJob) {
    // The state is the job's lock's: its worker may be running it.
    uint32_t lock = j + uint32_t(offsetof(STIOJob, lock));
    vel::base::Lock(ctx, base, lock);
    bool done = vel::mem::at<STIOJob>(j)->state == job::kDone;
    vel::base::Unlock(ctx, base, lock);
    if (!done && o->records) StrmWait(ctx, base, StrmRecordAt(base, s, 0));
    StrmDropJob(ctx, base, j);
    w->openJob = 0;
  }
  Call(&vel_STIOStream_Abort, ctx, base, s);
  for (uint32_t i = 0; o->records != 0 && i < o->recordCount; ++i) StrmDropRecord(ctx, base, StrmRecordAt(base, s, i));
  vel::memory::FreeUser(ctx, base, o->records);
  o->records = 0;
  if (o->file != 0) Call(&vel_STFile_Release, ctx, base, uint32_t(o->file));
  o->file = 0;
  o->stream.end = 0;
}

// (stream, flags): close, then the base stream's destructor; freed with bit 0.
KILN_GUEST_FUNCTION(vel_STIOStream_DeletingDtor, 0) {
  uint32_t s = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_STIOStream_Close, ctx, base, s);
  Call(&vel_BUStream_BUStream_dtor, ctx, base, s);
  if (flags & 1) vel::memory::FreeUser(ctx, base, s);
  ctx.r3.u64 = s;
}

namespace {
// The stream class: destructor, refill, flush, seek, close; reads past the window
// copy through refills (the base stream's routine).
const kiln::ImageClassSlot kStreamSlots[] = {{&vel_STIOStream_DeletingDtor, 0}, {nullptr, 0},
                                             {&vel_STIOStream_UpdateBuf, 0},    {&vel_STIOStream_FlushBuf, 0},
                                             {&vel_STIOStream_SetPos, 0},       {&vel_STIOStream_Close, 0},
                                             {nullptr, 0},                      {&vel_BUStream_ReadNotInline, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("STIOStream", vel::files::kStreamClass, kStreamSlots);
