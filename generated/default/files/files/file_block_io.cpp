// Whole-block reads and writes of a file object through its two embedded
// block records, the header read, and the raw write.
#include <algorithm>

#include "base/record.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "stream/compressed_block.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"
#include "xdk/xdk.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_files.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallVirtual;
namespace fslot = vel::files::slot;

STFile* BlockIoFile(uint32_t f) { return vel::mem::at<STFile>(f); }
STRequest* BlockIoRecord(uint32_t r) { return vel::mem::at<STRequest>(r); }

void BlockIoWait(PPCContext& ctx, uint8_t* base, uint32_t record) {
  Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(BlockIoRecord(record)->event), 0xFFFFFFFFu);
}

// Reads the block at `start` into a record through the raw read (slot 1):
// valid length = bytes read, clipped at the file's size; 0 on failure.
uint32_t BlockIoFill(PPCContext& ctx, uint8_t* base, uint32_t file, uint32_t record, uint64_t start) {
  auto* r = BlockIoRecord(record);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t length = frame.local(0);
  Store<uint32_t>(base, length, vel::files::kBlockBytes);
  SetRecordOffset(*r, start);
  uint32_t result = CallVirtual<uint32_t>(ctx, base, file, fslot::kRawRead, uint32_t(r->buffer), start, length);
  uint64_t size = BlockIoFile(file)->size;
  uint64_t got = result == 0 ? Load<uint32_t>(base, length) : 0;
  if (result == 0 && start + got > size) got = size > start ? size - start : 0;
  SetRecordValid(*r, uint32_t(got));
  return result;
}

}  // namespace

// (file, record slot, offset u64): fills a record with the 32 KiB block
// holding the offset (a compressed package's callers pass the page's file
// offset). The file's record that holds the block, or its least recently
// used one, is waited for; a record in the slot gets a copy of a held block,
// an empty slot gets the file's record itself (one more reference, event
// reset, next sequence). A block not held is read.
KILN_GUEST_FUNCTION(vel_STFile_ReadBlockCached, 0x821B74B0) {
  uint32_t file = ctx.r3.u32, slot_address = ctx.r4.u32;
  uint64_t start = ctx.r5.u64 & ~uint64_t(vel::files::kBlockBytes - 1);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t found_out = frame.local(0);
  bool holds = (Call<uint32_t>(&vel_STFile_FindReadAheadWindow, ctx, base, file, found_out, start) & 0xFF) != 0;
  uint32_t found = Load<uint32_t>(base, found_out);
  BlockIoWait(ctx, base, found);
  uint32_t target = Load<uint32_t>(base, slot_address);
  if (target != 0) {
    if (holds) {
      auto* w = BlockIoRecord(target);
      SetRecordOffset(*w, start);
      xdk::CopyGuest(base, w->buffer, BlockIoRecord(found)->buffer, vel::files::kBlockBytes);
      SetRecordValid(*w, uint32_t(BlockIoRecord(found)->valid));
      vel::base::RelaxedStore(BlockIoFile(file)->errorState, 0);
      ctx.r3.u64 = 0;
      return;
    }
  } else {
    target = found;
    Store<uint32_t>(base, slot_address, found);
    vel::mem::AtomicAdd32(base, found, 1);
    Call<uint32_t>(&xdk::ResetEvent, ctx, base, uint32_t(BlockIoRecord(found)->event));
    auto* f = BlockIoFile(file);
    BlockIoRecord(found)->sequence = uint32_t(f->sequence);
    f->sequence = uint32_t(f->sequence) + 1;
    if (holds) {
      vel::base::RelaxedStore(f->errorState, 0);
      ctx.r3.u64 = 0;
      return;
    }
  }
  ctx.r3.u64 = BlockIoFill(ctx, base, file, target, start);
}

// (file, buffer, size, offset): the compressed-block reader's read routine:
// the file's raw read (slot 1) of size bytes at the offset.
KILN_GUEST_FUNCTION(vel_STRequest_Init2, 0x821B72D0) {
  uint32_t file = ctx.r3.u32, buffer = ctx.r4.u32, size = ctx.r5.u32, offset = ctx.r6.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t length = frame.local(0);
  Store<uint32_t>(base, length, size);
  ctx.r3.u64 = CallVirtual<uint32_t>(ctx, base, file, fslot::kRawRead, buffer, uint64_t(offset), length);
}

// (file): the header read. A file of known, nonzero size whose header span
// is not set yet reads block 0: a compressed package (its header parsed by
// the .pkz reader) gets the header length in whole blocks as its span, any
// other file 32768. A block that starts with the .pkz magic but that the
// reader refuses is an I/O error (state 3), never read as plain data.
KILN_GUEST_FUNCTION(vel_STFile_ReadHeaderBase, 0) {
  uint32_t file = ctx.r3.u32;
  auto* f = BlockIoFile(file);
  if (f->headerSpan != 0 || f->size == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t slot = frame.local(0);
  Store<uint32_t>(base, slot, 0);
  uint32_t result = CallVirtual<uint32_t>(ctx, base, file, fslot::kReadBlock, slot, uint64_t(0));
  uint32_t record = Load<uint32_t>(base, slot);
  auto release = [&] {
    if (record == 0) return;
    vel::mem::AtomicAdd32(base, record, -1);
    Call<uint32_t>(&xdk::SetEvent, ctx, base, uint32_t(BlockIoRecord(record)->event));
  };
  if (result != 0) {
    release();
    ctx.r3.u64 = result;
    return;
  }
  uint32_t buffer = BlockIoRecord(record)->buffer;
  uint32_t valid = BlockIoRecord(record)->valid;
  bool magic = valid >= 4 && Load<uint32_t>(base, buffer) == vel::stream::kPkzMagic;
  uint32_t taken = 0;
  if (magic) {
    taken = Call<uint32_t>(&CompressedBlock_ParseHeader, ctx, base, file + uint32_t(offsetof(STFile, reader)), buffer,
                           vel::files::kBlockBytes, file, vel::guest::AddressOf(&vel_STRequest_Init2));
  }
  release();
  if (magic && taken == 0) {
    vel::base::RelaxedStore(f->errorState, vel::files::status::kIoError);
    ctx.r3.u64 = vel::files::status::kIoError;
    return;
  }
  f->compressed = taken != 0;
  f->headerSpan = taken != 0 ? (taken + vel::files::kBlockBytes - 1) & ~(vel::files::kBlockBytes - 1) : vel::files::kBlockBytes;
  vel::base::RelaxedStore(f->errorState, 0);
  ctx.r3.u64 = 0;
}

// (file, buffer, offset u64, size in/out): writes at the offset. The
// position advances; a position past the size raises the size when the file
// may grow, else is clipped to it.
KILN_GUEST_FUNCTION(vel_STFile_Write, 0) {
  uint32_t file = ctx.r3.u32, buffer = ctx.r4.u32, size_ptr = ctx.r6.u32;
  uint64_t offset = ctx.r5.u64;
  auto* d = vel::mem::at<STDiskFile>(file);
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t high = frame.local(0), written = frame.local(4);
  bool ok = true;
  if (FilePosition(d->file) != offset) {
    Store<uint32_t>(base, high, uint32_t(offset >> 32));
    uint32_t low = Call<uint32_t>(&xdk::SetFilePointer, ctx, base, uint32_t(d->handle), uint32_t(offset), high, 0u);
    ok = low != 0xFFFFFFFFu || Call<uint32_t>(&xdk::GetLastError, ctx, base) == 0;
    if (ok) SetFilePosition(d->file, offset);
  }
  if (ok) {
    Store<uint32_t>(base, written, 0);
    ok = Call<uint32_t>(&xdk::WriteFile, ctx, base, uint32_t(d->handle), buffer, Load<uint32_t>(base, size_ptr), written, 0u) != 0;
  }
  if (!ok) {
    ctx.r3.u64 = Call<uint32_t>(&vel_STFile_SetErrorStatus, ctx, base, file, Call<uint32_t>(&xdk::GetLastError, ctx, base));
    return;
  }
  uint32_t n = Load<uint32_t>(base, written);
  Store<uint32_t>(base, size_ptr, n);
  uint64_t position = FilePosition(d->file) + n;
  uint64_t size = d->file.size;
  if (position > size || size == ~0ull) {
    if (d->file.mayGrow || size == ~0ull) {
      d->file.size = position;
    } else {
      position = size;
    }
  }
  SetFilePosition(d->file, position);
  vel::base::RelaxedStore(d->file.errorState, 0);
  ctx.r3.u64 = 0;
}

// (file, request): copies the request into the file's least recently used
// record and writes it through the raw write (slot 2) at its offset.
KILN_GUEST_FUNCTION(vel_STFile_WriteInternal, 0) {
  uint32_t file = ctx.r3.u32, request = ctx.r4.u32;
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t pick = frame.local(0), length = frame.local(4);
  Call<uint32_t>(&vel_STFile_FindReadAheadWindow, ctx, base, file, pick, ~0ull);
  uint32_t record = Load<uint32_t>(base, pick);
  BlockIoWait(ctx, base, record);
  Call<uint32_t>(&xdk::ResetEvent, ctx, base, uint32_t(BlockIoRecord(record)->event));
  auto* f = BlockIoFile(file);
  auto* w = BlockIoRecord(record);
  const auto* r = BlockIoRecord(request);
  w->sequence = uint32_t(f->sequence);
  f->sequence = uint32_t(f->sequence) + 1;
  if (w->capacity == 0) w->capacity = vel::files::kBlockBytes;
  // The buffers of an idle file may have been freed while this write waited
  // in its queue.
  if (w->buffer == 0) w->buffer = vel::memory::Alloc(ctx, base, w->capacity, 4096, 0);
  uint32_t valid = std::min<uint32_t>(r->valid, w->capacity);
  SetRecordOffset(*w, RecordOffset(*r));
  SetRecordValid(*w, valid);
  xdk::CopyGuest(base, w->buffer, r->buffer, valid);
  Store<uint32_t>(base, length, valid);
  uint32_t result = CallVirtual<uint32_t>(ctx, base, file, fslot::kRawWrite, uint32_t(w->buffer), uint64_t(w->offset), length);
  Call<uint32_t>(&xdk::SetEvent, ctx, base, uint32_t(w->event));
  ctx.r3.u64 = result;
}

// (file) -> 0: a disk file is no cached file.
KILN_GUEST_FUNCTION(vel_STDiskFile_IsCachedFile, 0) { ctx.r3.u64 = 0; }
