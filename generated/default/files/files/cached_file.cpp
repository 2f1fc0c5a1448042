// The cached file: a disk file whose blocks are also written to a copy on
// the utility drive (drive Z) through its own cache stream and marked in a
// block bitmap, so later reads of marked blocks come from the copy.
#include <algorithm>
#include <atomic>

#include "base/recursive_lock.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "stream/compressed_block.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallVirtual;
namespace cslot = vel::files::slot;

// The cache stream's priority and record count.
constexpr int32_t kCacheStreamPriority = 40;
constexpr uint32_t kCacheStreamRecords = 2;
// The cache copy opens for reading and writing, created when missing, with
// no header read (open flags), on queue 1.
constexpr uint32_t kCacheCopyOpenFlags = 0x23;
constexpr uint32_t kFillSequential = 2, kFillWhenIdle = 0;
constexpr uint32_t kCachedSourceQueue = 0;

std::atomic<uint32_t> g_cached_file_class{0};

STCachedFile* CachedRec(uint32_t f) { return vel::mem::at<STCachedFile>(f); }
uint32_t CachedStream(uint32_t f) { return f + uint32_t(offsetof(STCachedFile, cacheStream)); }
uint32_t CachedLock(uint32_t f) { return f + uint32_t(offsetof(STCachedFile, lock)); }

uint32_t CachedStreamRecord(uint8_t* base, uint32_t file, uint32_t i) {
  return Load<uint32_t>(base, uint32_t(CachedRec(file)->cacheStream.records) + 4 * i);
}

// True when one of the cache stream's records is idle (reference count 1).
bool CachedStreamIdle(uint8_t* base, uint32_t file) {
  const auto& s = CachedRec(file)->cacheStream;
  for (uint32_t i = 0; s.records != 0 && i < s.recordCount; ++i) {
    if (vel::mem::AtomicLoad32(base, CachedStreamRecord(base, file, i)) == 1) return true;
  }
  return false;
}

// True when a record has no I/O pending (its event is set).
bool CachedRecordQuiet(PPCContext& ctx, uint8_t* base, uint32_t record) {
  return Call<uint32_t>(&xdk::WaitForSingleObject, ctx, base, uint32_t(vel::mem::at<STRequest>(record)->event), 0u) == 0;
}

bool CachedBlockHeld(PPCContext& ctx, uint8_t* base, uint32_t file, uint64_t offset) {
  return (Call<uint32_t>(&vel_STFile_FindRequest, ctx, base, file, offset) & 0xFF) != 0;
}

}  // namespace

namespace vel::files {

uint32_t CachedFileClass() { return g_cached_file_class.load(std::memory_order_acquire); }

void LayOutCachedFileClass(PPCContext& ctx, uint8_t* base) {
  PPCFunc* const slots[kFileClassSlots] = {&vel_STFile_DeletingDtor,
                              &vel_STFile_Read,
                              &vel_STFile_Write,
                              &vel_STFile_OpenWithBlockMap,
                              &vel_STFile_Close,
                              &vel_STDiskFile_Cancel,
                              &vel_STFile_FreeDynamicMemory,
                              &vel_STFile_AllocDynamicMemory,
                              &vel_STFile_GetLastWriteDate,
                              &vel_STFile_IsSameFile,
                              &vel_STFile_ReadFileHeader,
                              &vel_STFile_ReadInternal,
                              &vel_STFile_WriteInternal,
                              &vel_STCachedFile_IsCachedFile};
  g_cached_file_class.store(LayOutFileClass(ctx, base, slots), std::memory_order_release);
}

}  // namespace vel::files

// (file, name, queue index) -> file: a cached file; the disk file part, the
// cache stream (priority 40, two records, not opened), caching on, fill mode
// 2 (sequential), its lock. The source is always served by queue 0: its
// copy is read and written on queue 1, and a worker that waited for a write
// of its own queue would wait for ever.
KILN_GUEST_FUNCTION(vel_STFile_Init, 0) {
  uint32_t file = ctx.r3.u32, name = ctx.r4.u32;
  Call(&vel_STDiskFile_Construct, ctx, base, file, name, kCachedSourceQueue);
  auto* c = CachedRec(file);
  c->disk.file.classTable = vel::files::CachedFileClass();
  Call(&vel_STIOStream_SetWindow, ctx, base, CachedStream(file), uint32_t(kCacheStreamPriority), kCacheStreamRecords);
  c->cacheFile = 0;
  c->cachingOn = 1;
  c->bitmap = 0;
  c->blockCount = 0;
  c->newBlocks = 0;
  c->complete = 0;
  c->prefix = 0;
  c->nextFill = 0;
  vel::base::InitLock(ctx, base, CachedLock(file), 4000);
  c->fillMode = kFillSequential;
  ctx.r3.u64 = file;
}

// (file, flags): closes the cache stream (its close, slot 5, while caching
// is on), the lock's semaphore, the embedded stream and its base; frees the
// bitmap; then the disk file's destruction. With bit 0 of flags the object
// goes back to the cached-file pool.
KILN_GUEST_FUNCTION(vel_STFile_DeletingDtor, 0) {
  uint32_t file = ctx.r3.u32, flags = ctx.r4.u32;
  auto* c = CachedRec(file);
  uint32_t stream = CachedStream(file);
  if (c->cachingOn) CallVirtual(ctx, base, stream, 5);
  vel::base::CloseLockSemaphore(ctx, base, CachedLock(file));
  Call(&vel_STIOStream_Close, ctx, base, stream);
  Call(&vel_BUStream_BUStream_dtor, ctx, base, stream);
  c->cacheFile = 0;
  vel::memory::FreeUser(ctx, base, c->bitmap);
  c->bitmap = 0;
  Call(&vel_STDiskFile_DeletingDtor, ctx, base, file, 0u);
  if (flags & 1) Call(&vel_BUPool704_6BE8_Free, ctx, base, file);
  ctx.r3.u64 = file;
}

// (file) -> 1: class slot 13 of a cached file.
KILN_GUEST_FUNCTION(vel_STCachedFile_IsCachedFile, 0) { ctx.r3.u64 = 1; }

// (file): class slot 6. While caching, each cache-stream record without a
// write pending has its buffer freed (one still being written keeps it: the
// last reference can go on the worker that would have to run that write, so
// nothing here waits), then, when no write is pending, the copy's buffers
// (its slot 6); then the file's own two records.
KILN_GUEST_FUNCTION(vel_STFile_FreeDynamicMemory, 0) {
  uint32_t file = ctx.r3.u32;
  auto* c = CachedRec(file);
  bool quiet = true;
  if (c->cachingOn && c->cacheStream.records != 0) {
    for (uint32_t i = 0; i < c->cacheStream.recordCount; ++i) {
      uint32_t record = CachedStreamRecord(base, file, i);
      if (!CachedRecordQuiet(ctx, base, record)) {
        quiet = false;
        continue;
      }
      auto* r = vel::mem::at<STRequest>(record);
      vel::memory::FreeUser(ctx, base, r->buffer);
      r->buffer = 0;
      SetRecordValid(*r, 0);
      SetRecordOffset(*r, 0);
      r->sequence = 0;
    }
  }
  if (c->cachingOn && c->cacheFile != 0 && quiet) CallVirtual(ctx, base, uint32_t(c->cacheFile), cslot::kFreeBuffers);
  Call(&vel_STFile_FreeReadAheadWindows, ctx, base, file);
}

// (file): class slot 7: the file's own buffers; while caching, the copy's
// (its slot 7) and a buffer for each cache-stream record without one.
KILN_GUEST_FUNCTION(vel_STFile_AllocDynamicMemory, 0) {
  uint32_t file = ctx.r3.u32;
  Call(&vel_STFile_AllocRequestBuffers, ctx, base, file);
  auto* c = CachedRec(file);
  if (!c->cachingOn) return;
  if (c->cacheFile != 0) CallVirtual(ctx, base, uint32_t(c->cacheFile), cslot::kAllocBuffers);
  for (uint32_t i = 0; c->cacheStream.records != 0 && i < c->cacheStream.recordCount; ++i) {
    auto* r = vel::mem::at<STRequest>(CachedStreamRecord(base, file, i));
    if (r->buffer == 0) r->buffer = vel::memory::Alloc(ctx, base, r->capacity, 4096, 0);
  }
}

// (file) -> state: class slot 10. A file the utility drive has room for
// opens its copy (drive Z, the source's base name) through the cache
// stream (a copy that cannot be opened turns caching off), takes the copy's file, restores its bitmap from the cache index,
// reads its own header and gives the copy its size, header span and
// package state. A file without room is not cached and only reads its
// header. A failed header read of the source is returned either way.
KILN_GUEST_FUNCTION(vel_STFile_ReadFileHeader, 0) {
  uint32_t file = ctx.r3.u32;
  auto* c = CachedRec(file);
  uint64_t size = c->disk.file.size;
  uint32_t need = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFull));
  if ((Call<uint32_t>(&vel_STCache_MakeRoom, ctx, base, need) & 0xFF) == 0) {
    c->cachingOn = 0;
    ctx.r3.u64 = Call<uint32_t>(&vel_STFile_ReadHeaderBase, ctx, base, file);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, vel::files::kPathBytes);
  uint32_t path = frame.local(0);
  uint32_t stream = CachedStream(file);
  Call(&vel_STFile_GetCachePath, ctx, base, file + uint32_t(offsetof(STFile, name)), path);
  // The copy's open is waited for (its worker is queue 1's, never this
  // one): its size and header fields are set below, not beside its open.
  if ((Call<uint32_t>(&vel_Stream_Open, ctx, base, stream, path, kCacheCopyOpenFlags, 1u, 1u) & 0xFF) == 0) {
    c->cachingOn = 0;
    ctx.r3.u64 = Call<uint32_t>(&vel_STFile_ReadHeaderBase, ctx, base, file);
    return;
  }
  uint32_t copy = c->cacheStream.file;
  c->cacheFile = copy;
  c->cacheStream.stream.size = size;
  Call(&vel_STFileMgr_RestoreBitmap, ctx, base, file);
  uint32_t result = Call<uint32_t>(&vel_STFile_ReadHeaderBase, ctx, base, file);
  {
    auto* source = &c->disk.file;
    auto* target = vel::mem::at<STFile>(copy);
    target->compressed = source->compressed;
    target->headerSpan = uint32_t(source->headerSpan);
    target->size = uint64_t(source->size);
    if (source->compressed) {
      Call<uint32_t>(&CompressedBlock_CopyHeader, ctx, base, copy + uint32_t(offsetof(STFile, reader)),
                     file + uint32_t(offsetof(STFile, reader)));
    }
  }
  ctx.r3.u64 = result;
}

// (file, record slot, offset u64) -> state: class slot 11. The block is
// read from the source (the disk file's block read); a block not cached yet
// is then written to the copy through the cache stream and marked. In fill
// mode 2 the blocks before it from the fill offset on are written first (not
// marked) so the copy grows in order; in fill mode 0 a block is only written
// while a cache record is idle (else it stays unmarked and is read from the
// source next time). Caching never fails the read.
KILN_GUEST_FUNCTION(vel_STFile_ReadInternal, 0) {
  uint32_t file = ctx.r3.u32, slot_address = ctx.r4.u32;
  uint64_t offset = ctx.r5.u64;
  uint32_t result = Call<uint32_t>(&vel_STFile_ReadBlockCached, ctx, base, file, slot_address, offset);
  auto* c = CachedRec(file);
  uint32_t request = Load<uint32_t>(base, slot_address);
  if (result != 0 || !c->cachingOn || c->cacheFile == 0 || request == 0) {
    ctx.r3.u64 = result;
    return;
  }
  const auto* r = vel::mem::at<STRequest>(request);
  uint64_t start = RecordOffset(*r);
  uint32_t valid = RecordValid(*r);
  if (valid == 0 || CachedBlockHeld(ctx, base, file, start)) {
    ctx.r3.u64 = result;
    return;
  }
  uint32_t stream = CachedStream(file);
  if (c->fillMode == kFillSequential) {
    while (uint64_t(c->nextFill) < start && !CachedBlockHeld(ctx, base, file, c->nextFill)) {
      Call<uint32_t>(&vel_STIOStream_ReadWindowed, ctx, base, stream, uint32_t(r->buffer), vel::files::kBlockBytes,
                     uint64_t(c->nextFill));
      c->nextFill = uint64_t(c->nextFill) + vel::files::kBlockBytes;
    }
  }
  if (c->fillMode == kFillWhenIdle && !CachedStreamIdle(base, file)) {
    ctx.r3.u64 = result;
    return;
  }
  if (Call<uint32_t>(&vel_STIOStream_ReadWindowed, ctx, base, stream, uint32_t(r->buffer), valid, start) == 0) {
    ctx.r3.u64 = result;
    return;
  }
  c->nextFill = start + valid;
  vel::base::Lock(ctx, base, CachedLock(file));
  uint64_t b = start / vel::files::kBlockBytes;
  if (b < c->blockCount && c->bitmap != 0) {
    uint32_t word = uint32_t(c->bitmap) + 4 * uint32_t(b / 32);
    Store<uint32_t>(base, word, Load<uint32_t>(base, word) | (1u << (b % 32)));
  }
  if (uint32_t(c->prefix) == b) c->prefix = uint32_t(b + 1);
  if (uint32_t(c->prefix) >= uint32_t(c->blockCount)) c->complete = 1;
  c->newBlocks = 1;
  vel::base::Unlock(ctx, base, CachedLock(file));
  ctx.r3.u64 = result;
}
