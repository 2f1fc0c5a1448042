// Guest records of the file layer: the file manager, file objects and their
// block records, asynchronous streams, I/O jobs and the request queues.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "base/thread.h"
#include "stream/bu_stream.h"
#include "stream/compressed_block.h"
#include "vel/be.h"

// The file layer's threads embed the engine thread head.
using STThreadHead = BUThreadHead;

// A block record (40 bytes): files embed two, streams own theirs.
struct STRequest {
  vel::be<uint32_t> refs;      // 1 while idle; +1 per job or stream using it (atomic)
  vel::be<uint32_t> event;     // manual reset; set while no I/O is pending
  vel::be<uint32_t> sequence;  // smallest = least recently used
  uint8_t pad12[4];
  vel::be<uint64_t> offset;  // file offset of the data; 0xFFFFFFFF in a new file record
  vel::be<uint32_t> capacity;
  vel::be<uint32_t> valid;  // 1 while a read of unknown length is pending
  vel::be<uint32_t> buffer;
  vel::be<uint32_t> secondBuffer;
};
static_assert(offsetof(STRequest, offset) == 16);
static_assert(offsetof(STRequest, valid) == 28);
static_assert(offsetof(STRequest, secondBuffer) == 36);
static_assert(sizeof(STRequest) == 40);

// A record's offset and valid length are written by the worker serving it
// while the stream that owns it looks them over before it waits: they are
// read and written whole, with relaxed atomics (records and files lie on
// 8-byte boundaries).
inline uint64_t RecordOffset(const STRequest& r) {
  return __builtin_bswap64(__atomic_load_n(static_cast<const uint64_t*>(__builtin_assume_aligned(&r.offset, 8)), __ATOMIC_RELAXED));
}
inline void SetRecordOffset(STRequest& r, uint64_t v) {
  __atomic_store_n(static_cast<uint64_t*>(__builtin_assume_aligned(&r.offset, 8)), __builtin_bswap64(v), __ATOMIC_RELAXED);
}
inline uint32_t RecordValid(const STRequest& r) {
  return __builtin_bswap32(__atomic_load_n(static_cast<const uint32_t*>(__builtin_assume_aligned(&r.valid, 4)), __ATOMIC_RELAXED));
}
inline void SetRecordValid(STRequest& r, uint32_t v) {
  __atomic_store_n(static_cast<uint32_t*>(__builtin_assume_aligned(&r.valid, 4)), __builtin_bswap32(v), __ATOMIC_RELAXED);
}

// The position of a file's system pointer: moved by the worker reading the
// file, looked at by the other queues' workers after a job.
struct STFile;
uint64_t FilePosition(const STFile& f);
void SetFilePosition(STFile& f, uint64_t v);

// The file object base (512 bytes).
struct STFile {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> word4;
  char name[260];
  uint8_t pad268[4];
  vel::be<uint64_t> size;      // -1 until known; compressed size for a .pkz
  vel::be<uint64_t> position;  // of the system file pointer
  vel::be<uint32_t> headerSpan;  // 0 until the header is read; 32768 for a plain file
  uint8_t compressed;
  uint8_t open;  // also "prefers sequential" for the queues
  uint8_t mayGrow;
  uint8_t pad295;
  vel::be<uint32_t> refs;        // atomic
  vel::be<uint32_t> openSerial;  // also the cache's last-use stamp
  CompressedBlockReader reader;  // the .pkz reader state
  uint8_t pad412[4];
  STRequest requests[2];
  vel::be<uint32_t> thirdEvent;
  vel::be<uint32_t> sequence;  // starts at 1
  vel::be<uint32_t> errorState;  // 0, 2 not found, 3 I/O error, 4 end of file, 5 quiet open failure
  vel::be<uint32_t> word508;
};
static_assert(offsetof(STFile, name) == 8);
static_assert(offsetof(STFile, size) == 272);
static_assert(offsetof(STFile, position) == 280);
static_assert(offsetof(STFile, headerSpan) == 288);
static_assert(offsetof(STFile, compressed) == 292);
static_assert(offsetof(STFile, open) == 293);
static_assert(offsetof(STFile, refs) == 296);
static_assert(offsetof(STFile, openSerial) == 300);
static_assert(offsetof(STFile, reader) == 304);
static_assert(offsetof(STFile, requests) == 416);
static_assert(offsetof(STFile, thirdEvent) == 496);
static_assert(offsetof(STFile, sequence) == 500);
static_assert(offsetof(STFile, errorState) == 504);
static_assert(sizeof(STFile) == 512);

// The asynchronous read stream (96 bytes; class 0x82069934).
struct STIOStream {
  BUStream stream;
  vel::be<uint32_t> records;  // array of STRequest pointers
  vel::be<uint32_t> recordCount;  // at least 1
  vel::be<uint32_t> nextSequence;  // starts at 1
  vel::be<uint32_t> words60[2];
  vel::be<uint32_t> writeRecord;
  vel::be<uint32_t> words72[3];
  vel::be<int32_t> priority;
  vel::be<uint32_t> file;
  vel::be<uint32_t> lastStatus;
};
static_assert(offsetof(STIOStream, records) == 48);
static_assert(offsetof(STIOStream, writeRecord) == 68);
static_assert(offsetof(STIOStream, priority) == 84);
static_assert(offsetof(STIOStream, file) == 88);
static_assert(offsetof(STIOStream, lastStatus) == 92);
static_assert(sizeof(STIOStream) == 96);

// A file over a system handle (pool elements of 544 bytes: the back-link at +536).
struct STDiskFile {
  STFile file;
  vel::be<uint32_t> handle;        // -1 when closed
  vel::be<uint32_t> writeTime[2];  // FILETIME: low, high
  uint8_t pad524[4];
  vel::be<uint32_t> next;        // open-file list
  vel::be<uint32_t> queueIndex;  // request queue serving the file
};
static_assert(offsetof(STDiskFile, handle) == 512);
static_assert(offsetof(STDiskFile, writeTime) == 516);
static_assert(offsetof(STDiskFile, next) == 528);
static_assert(offsetof(STDiskFile, queueIndex) == 532);
static_assert(sizeof(STDiskFile) == 536);

// A disk file whose blocks are copied to the utility drive (704-byte elements).
struct STCachedFile {
  STDiskFile disk;
  STIOStream cacheStream;
  vel::be<uint32_t> cacheFile;
  uint8_t cachingOn;
  uint8_t pad637[3];
  vel::be<uint32_t> bitmap;  // (blocks + 31) / 32 words
  vel::be<uint32_t> blockCount;
  uint8_t newBlocks;
  uint8_t complete;
  uint8_t pad650[2];
  vel::be<uint32_t> prefix;
  vel::be<uint64_t> nextFill;
  BURecursiveLock lock;
  vel::be<uint32_t> fillMode;
};
static_assert(offsetof(STCachedFile, cacheStream) == 536);
static_assert(offsetof(STCachedFile, cacheFile) == 632);
static_assert(offsetof(STCachedFile, cachingOn) == 636);
static_assert(offsetof(STCachedFile, bitmap) == 640);
static_assert(offsetof(STCachedFile, blockCount) == 644);
static_assert(offsetof(STCachedFile, newBlocks) == 648);
static_assert(offsetof(STCachedFile, complete) == 649);
static_assert(offsetof(STCachedFile, prefix) == 652);
static_assert(offsetof(STCachedFile, nextFill) == 656);
static_assert(offsetof(STCachedFile, lock) == 664);
static_assert(offsetof(STCachedFile, fillMode) == 684);

inline uint64_t FilePosition(const STFile& f) {
  return __builtin_bswap64(__atomic_load_n(static_cast<const uint64_t*>(__builtin_assume_aligned(&f.position, 8)), __ATOMIC_RELAXED));
}
inline void SetFilePosition(STFile& f, uint64_t v) {
  __atomic_store_n(static_cast<uint64_t*>(__builtin_assume_aligned(&f.position, 8)), __builtin_bswap64(v), __ATOMIC_RELAXED);
}

// An I/O job (128-byte pool slots).
struct STIOJob {
  vel::be<uint32_t> refs;
  BURecursiveLock lock;
  vel::be<uint32_t> file;
  vel::be<int32_t> priority;
  vel::be<uint32_t> outputs[5];
  vel::be<uint32_t> outputSizes[5];
  vel::be<uint32_t> outputCount;
  vel::be<uint32_t> request;
  vel::be<uint32_t> rawRequest;
  vel::be<uint32_t> kind;  // 0 open, 1 read, 2 write, 3 decompress
  vel::be<uint32_t> state;
  vel::be<uint32_t> flags;  // 0x1 from the cache copy, 0x2 submitted
  vel::be<uint64_t> argument;
  vel::be<uint32_t> next;
};
static_assert(offsetof(STIOJob, file) == 24);
static_assert(offsetof(STIOJob, outputs) == 32);
static_assert(offsetof(STIOJob, outputCount) == 72);
static_assert(offsetof(STIOJob, kind) == 84);
static_assert(offsetof(STIOJob, argument) == 96);
static_assert(offsetof(STIOJob, next) == 104);

// A request queue and its worker (72 bytes; class 0x8206998C).
struct STIOQueue {
  STThreadHead thread;  // +8 stop
  vel::be<uint32_t> semaphore;
  vel::be<uint32_t> pending;  // atomic
  BURecursiveLock lock;
  vel::be<uint32_t> first;
  vel::be<uint32_t> lastFile;
  uint8_t pad60[4];
  vel::be<uint64_t> lastPosition;
};
static_assert(offsetof(STIOQueue, semaphore) == 24);
static_assert(offsetof(STIOQueue, lock) == 32);
static_assert(offsetof(STIOQueue, first) == 52);
static_assert(offsetof(STIOQueue, lastPosition) == 64);
static_assert(sizeof(STIOQueue) == 72);

// The file manager (guest 0x8249C798).
struct STFileMgr {
  uint8_t cacheEnabled;
  uint8_t pad1[3];
  BURecursiveLock openFileLock;
  vel::be<uint32_t> openFiles;   // STDiskFile list through +528
  vel::be<uint32_t> openSerial;  // starts at 1
  vel::be<uint32_t> streams[8];
  vel::be<uint32_t> streamCount;
  BURecursiveLock streamLock;
  vel::be<uint32_t> roots[26];
  vel::be<uint32_t> cacheIndex;  // entries own blocks at +264 and +268
  vel::be<uint32_t> cacheIndexCount;
  uint8_t cacheIndexDirty;
  uint8_t padC9[3];
  BURecursiveLock cacheIndexLock;
  vel::be<uint32_t> signatureLength;
  vel::be<uint32_t> ioGate;  // bit 0 set by the main loop
  STThreadHead saverThread;
  STIOQueue queues[3];
  uint8_t pad1D8[4];
  vel::be<uint32_t> mountThread;  // deleted through slot 0 at shutdown
};
static_assert(offsetof(STFileMgr, openFileLock) == 0x04);
static_assert(offsetof(STFileMgr, openFiles) == 0x18);
static_assert(offsetof(STFileMgr, openSerial) == 0x1C);
static_assert(offsetof(STFileMgr, streams) == 0x20);
static_assert(offsetof(STFileMgr, streamCount) == 0x40);
static_assert(offsetof(STFileMgr, streamLock) == 0x44);
static_assert(offsetof(STFileMgr, roots) == 0x58);
static_assert(offsetof(STFileMgr, cacheIndex) == 0xC0);
static_assert(offsetof(STFileMgr, cacheIndexDirty) == 0xC8);
static_assert(offsetof(STFileMgr, cacheIndexLock) == 0xCC);
static_assert(offsetof(STFileMgr, signatureLength) == 0xE0);
static_assert(offsetof(STFileMgr, ioGate) == 0xE4);
static_assert(offsetof(STFileMgr, saverThread) == 0xE8);
static_assert(offsetof(STFileMgr, queues) == 0x100);
static_assert(offsetof(STFileMgr, mountThread) == 0x1DC);
