// The file layer: file objects over console file handles, their block
// records, drive roots and path resolution (records in file_records.h).
#pragma once

#include <cstdint>

#include "files/files/file_records.h"
#include "kiln/guest_function.h"
#include "memory/pool_row.h"

namespace vel::files {

inline constexpr uint32_t kFileMgr = 0x8249C798u;
// First root word is for 'A' (the table starts at the manager's +0x58).
inline constexpr uint32_t kDriveRoots = kFileMgr + 0x58u;
// A root of this many characters or more is refused.
inline constexpr uint32_t kRootLimit = 199;
// Device paths live in 260-byte buffers.
inline constexpr uint32_t kPathBytes = 260;
inline constexpr uint32_t kBlockBytes = 0x8000;
inline constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

// Open modes: 1 read, 2 write, 3 read and write; 0x40 fails quietly; 0x38 are
// flags for the layers above, removed before the open.
inline constexpr uint32_t kModeQuiet = 0x40;
inline constexpr uint32_t kModeUpperFlags = 0x38;

// Error states of a file (STFile +504).
namespace status {
inline constexpr uint32_t kOk = 0, kNotFound = 2, kIoError = 3, kEndOfFile = 4, kQuietFailure = 5;
}

// Neighbours reached by guest address: downloadable content (not built here).
inline constexpr uint32_t kDlcFindByPath = 0x82222FD8u;  // (path) -> content record or 0
inline constexpr uint32_t kDlcPollMount = 0x822221A8u;   // (record) -> 1 when mounted
inline constexpr uint32_t kDlcPathPrefix = 0x8206A698u;  // 4 characters
inline constexpr uint32_t kAbortByte = 0x824E5A80u;
inline constexpr uint32_t kDlcMountState = 0x934;  // 1 while a mount is requested

}  // namespace vel::files

KILN_GUEST_DECLARE(vel_STFile_SetDriveRoot);      // (letter, root)
KILN_GUEST_DECLARE(vel_STFile_ResolvePath);       // (path, destination) -> 1, or 0 when it does not fit 260 bytes
KILN_GUEST_DECLARE(vel_STFile_SetErrorStatus);    // (file, system error) -> state
KILN_GUEST_DECLARE(vel_STFile_OpenCore);          // (file, mode) -> state
KILN_GUEST_DECLARE(vel_STFile_OpenByName);        // (file, mode) -> state
KILN_GUEST_DECLARE(vel_STFile_OpenWithBlockMap);  // (file, mode) -> state
KILN_GUEST_DECLARE(vel_STFile_Close);             // (cached file)
KILN_GUEST_DECLARE(vel_STDiskFile_Close);         // (file)
KILN_GUEST_DECLARE(vel_STFile_Read);              // (file, buffer, position u64, size in/out) -> state
KILN_GUEST_DECLARE(vel_STFile_GetLastWriteDate);  // (file) -> address of the write time
KILN_GUEST_DECLARE(vel_STFile_IsSameFile);        // (any, path) -> 1 when the path exists
KILN_GUEST_DECLARE(vel_STFile_MapPackagePos);     // (reader, uncompressed offset u64) -> file offset of its page
KILN_GUEST_DECLARE(vel_STFile_GetBlockStart);     // (file, position u64) -> start of its block
KILN_GUEST_DECLARE(vel_STFile_GetBlockLength);    // (file, offset u64) -> bytes of its block
KILN_GUEST_DECLARE(vel_STFile_FindReadAheadWindow);  // (file, record out, offset u64) -> 1 when a record holds it
KILN_GUEST_DECLARE(vel_STFile_GetCachePath);      // (name, out path)

namespace vel::files {
// Waits for the mount of the downloadable-content package a file's path
// names; true when it finished and succeeded.
bool WaitForContentMount(PPCContext& ctx, uint8_t* base, uint32_t file);
}  // namespace vel::files

// ---- Jobs, queues and workers ------------------------------------------------
namespace vel::files {
inline constexpr uint32_t kQueues = kFileMgr + 0x100u;  // three 72-byte queues
inline constexpr uint32_t kIoGate = kFileMgr + 0xE4u;
inline constexpr uint32_t kQueueClass = 0x8206998Cu;
// Engine busy flags that hold priority-0 jobs back: the package being
// mounted and the byte of a running package load.
inline constexpr uint32_t kMountingPackage = 0x824D4DF4u;
inline constexpr uint32_t kPackageLoadBusy = 0x824D0DF0u;
inline constexpr uint32_t kReportReadError = 0x821B25E8u;  // (name)

namespace job {
inline constexpr uint32_t kOpen = 0, kRead = 1, kWrite = 2, kDecompress = 3;
inline constexpr uint32_t kReady = 0, kRunning = 1, kDataRead = 2, kDone = 3, kCancelled = 4;
inline constexpr uint32_t kFromCache = 1, kSubmitted = 2;
inline constexpr uint32_t kMaxOutputs = 5;
// Results of a step besides the file error states.
inline constexpr uint32_t kStepCancelled = 1, kUnknownKind = 6;
}  // namespace job

// Class slots of the file objects that the jobs call.
namespace slot {
inline constexpr uint32_t kDelete = 0, kRawRead = 1, kRawWrite = 2, kOpen = 3, kCancel = 5, kFreeBuffers = 6,
                          kAllocBuffers = 7, kWriteDate = 8, kExists = 9, kReadHeader = 10, kReadBlock = 11,
                          kWriteRequest = 12, kIsCached = 13;
}

// Memory pools of the file layer (pool rows over the shared page mechanism).
inline constexpr vel::memory::PoolRow kJobPool{0x825422F0u, 120, 128, 0x821BA5A0u, 0x821BA488u, 0};
inline constexpr vel::memory::PoolRow kDiskFilePool{0x825422B8u, 536, 544, 0x821B7A80u, 0x821B7968u, 0};
inline constexpr vel::memory::PoolRow kCachedFilePool{0x82542280u, 696, 704, 0x821B6BE8u, 0, 0};
}  // namespace vel::files

KILN_GUEST_DECLARE(vel_STRequest_Alloc);         // () -> job or 0
KILN_GUEST_DECLARE(vel_STRequest_Init);          // (job, file, priority, kind, request, argument u64) -> job
KILN_GUEST_DECLARE(vel_STIOWindow_AllocBuffer);  // (job, request)
KILN_GUEST_DECLARE(vel_STRequest_Submit);        // (job)
KILN_GUEST_DECLARE(vel_STRequest_Detach);        // (job): drops its request records
KILN_GUEST_DECLARE(vel_STRequest_Destroy);       // (job)
KILN_GUEST_DECLARE(vel_STRequest_Cancel);        // (job): signals its records, drops the queue's reference
KILN_GUEST_DECLARE(vel_STIOJob_Process);         // (job) -> 0, 1 cancelled, file error state or 6
KILN_GUEST_DECLARE(vel_STIOJob_CopyToOutputs);   // (job, copy, length)
KILN_GUEST_DECLARE(vel_STIOJob_SpawnDecompress); // (job)
KILN_GUEST_DECLARE(vel_STFile_DeliverWindow);    // (file, raw record, destination, size in/out) -> 0 or 3
KILN_GUEST_DECLARE(vel_STFile_Release);          // (file): drops one reference
KILN_GUEST_DECLARE(vel_STFile_FindRequest);      // (cached file, offset u64) -> block cached
KILN_GUEST_DECLARE(vel_STFile_IsBlockCached);    // (cached file, offset u64) -> block cached
KILN_GUEST_DECLARE(vel_STWorkerQueue_Construct); // (queue) -> queue
KILN_GUEST_DECLARE(vel_STIOQueue_Enqueue);       // (queue, job)
KILN_GUEST_DECLARE(vel_STWorkerQueue_PickNext);  // (queue) -> job or 0
KILN_GUEST_DECLARE(vel_STWorkerQueue_WaitForWork);  // (queue)
KILN_GUEST_DECLARE(vel_STIOQueue_ServeOne);      // (queue)
KILN_GUEST_DECLARE(vel_STIOQueue_ThreadMain);    // (queue) -> 0
KILN_GUEST_DECLARE(vel_STWorkerQueue_Destruct);  // (queue)
KILN_GUEST_DECLARE(vel_STWorkerQueue_DeletingDestructor);  // (queue, flags)

KILN_GUEST_DECLARE(vel_STFile_ReadBlockCached);  // (file, record slot, offset u64) -> state (class slot 11)
KILN_GUEST_DECLARE(vel_STRequest_Init2);         // (file, buffer, size, offset): the .pkz reader's read routine
KILN_GUEST_DECLARE(vel_STFile_ReadHeaderBase);   // (file) -> state (class slot 10)
KILN_GUEST_DECLARE(vel_STFile_Write);            // (file, buffer, offset u64, size in/out) -> state (class slot 2)
KILN_GUEST_DECLARE(vel_STFile_WriteInternal);    // (file, request) -> state (class slot 12)
KILN_GUEST_DECLARE(vel_STDiskFile_IsCachedFile); // (file) -> 0 (class slot 13 of a disk file)

namespace vel::files {
// Starts the job, disk-file and cached-file pools (heap tag 0; 16 + 8, 32 + 16, 32 + 16).
void StartPools(PPCContext& ctx, uint8_t* base);
}  // namespace vel::files

// ---- File objects and the file manager -------------------------------------------
namespace vel::files {
// The class table of STDiskFile. The image's own table is not known here:
// the file layer lays one out in engine memory at start-up
// (`vel_STFileMgr_Init`, or `LayOutFileClasses` for tests).
uint32_t DiskFileClass();
void LayOutFileClasses(PPCContext& ctx, uint8_t* base);
// A file class table of these slots, in engine memory.
inline constexpr uint32_t kFileClassSlots = 14;
uint32_t LayOutFileClass(PPCContext& ctx, uint8_t* base, PPCFunc* const (&slots)[kFileClassSlots]);
}  // namespace vel::files

KILN_GUEST_DECLARE(vel_STFile_Construct);            // (file, name) -> file
KILN_GUEST_DECLARE(vel_STDiskFile_Construct);        // (file, name, queue index) -> file
KILN_GUEST_DECLARE(vel_STDiskFile_DeletingDtor);     // (file, flags) (class slot 0)
KILN_GUEST_DECLARE(vel_STDiskFile_Cancel);           // (file) (class slot 5)
KILN_GUEST_DECLARE(vel_STFile_FreeReadAheadWindows); // (file) (class slot 6)
KILN_GUEST_DECLARE(vel_STFile_AllocRequestBuffers);  // (file) (class slot 7)
KILN_GUEST_DECLARE(vel_STFile_FreePackageMap);       // (reader)
KILN_GUEST_DECLARE(vel_STFileMgr_OpenFile);          // (path, open flags, mode) -> file (one reference)
KILN_GUEST_DECLARE(vel_STFile_OpenStream);           // (path, buffer, existed out) -> file or 0
KILN_GUEST_DECLARE(vel_STFileMgr_DropCachedStream);  // (file)
KILN_GUEST_DECLARE(vel_STFileMgr_Init);              // () -> 1
KILN_GUEST_DECLARE(vel_STFileMgr_StartThreads);      // () -> 1

// ---- Asynchronous read streams ---------------------------------------------------
namespace vel::files {
inline constexpr uint32_t kStreamClass = 0x82069934u;
}
KILN_GUEST_DECLARE(vel_STIOStream_SetWindow);       // (stream, priority, record count) -> stream
KILN_GUEST_DECLARE(vel_Stream_Open);                // (stream, path, open flags, wait, open mode) -> usable
KILN_GUEST_DECLARE(vel_STIOStream_Close);           // (stream)
KILN_GUEST_DECLARE(vel_STIOStream_DeletingDtor);    // (stream, flags)
KILN_GUEST_DECLARE(vel_STIOStream_SetPos);          // (stream, position u64) -> 0
KILN_GUEST_DECLARE(vel_STIOStream_SetReadList);     // (stream, ranges, count)
KILN_GUEST_DECLARE(vel_STIOStream_ClampRange);      // (stream, record out, offset u64) -> 1 when held
KILN_GUEST_DECLARE(vel_STIOStream_WaitRequest);     // (stream, offset u64, size) -> 1 when the records hold it
KILN_GUEST_DECLARE(vel_STIOStream_IssueNext);       // (stream, offset u64) -> block to read ahead
KILN_GUEST_DECLARE(vel_STIOStream_Fill);            // (stream, offset u64, size, preempt)
KILN_GUEST_DECLARE(vel_STIOStream_CancelRequests);  // (stream, record or 0) -> 1 when a job was cancelled
KILN_GUEST_DECLARE(vel_STIOStream_Abort);           // (stream)
KILN_GUEST_DECLARE(vel_STIOStream_UpdateBuf);       // (stream, wait) (slot 2)
KILN_GUEST_DECLARE(vel_STIOStream_Read);            // (stream, destination, size, offset u64, defer) -> size or 0
KILN_GUEST_DECLARE(vel_STIOStream_ReadWindowed);    // (stream, source, size, offset u64) -> bytes taken: a write job
KILN_GUEST_DECLARE(vel_STIOStream_FlushBuf);        // (stream, wait) (slot 3): writes the window's bytes

// ---- Utility-drive cache index ---------------------------------------------------
namespace vel::files {
inline constexpr uint32_t kIndexNameFormat = 0x82069958u;   // formatted with 90 ('Z')
inline constexpr uint32_t kBitmapNameFormat = 0x82069974u;
inline constexpr uint32_t kCacheEntrySize = 272;  // name[260], block count, bitmap, signature
inline constexpr uint32_t kCacheSignatureBytes = 8;
inline constexpr uint32_t kCacheIndexSlots = 4096;
}  // namespace vel::files
KILN_GUEST_DECLARE(vel_STCache_LoadCatalogue);  // (file manager, index path buffer, bitmap path buffer) -> 0, 1 or 2
KILN_GUEST_DECLARE(vel_STFileMgr_SaveCacheIndex);  // () writes both files when the index is dirty
KILN_GUEST_DECLARE(vel_STFileMgr_NewCacheEntry);   // (cached file)
KILN_GUEST_DECLARE(vel_STFileMgr_RestoreBitmap);   // (cached file)
KILN_GUEST_DECLARE(vel_STFileMgr_SaveBitmaps);     // ()
namespace vel::files {
inline constexpr uint32_t kCacheDrivePath = 0x82069A5Cu;
}
KILN_GUEST_DECLARE(vel_STCache_GetFreeSpace);  // () -> estimated free bytes of the utility drive
KILN_GUEST_DECLARE(vel_STCache_MakeRoom);      // (bytes needed) -> 1, or 0 with caching off; also vel_STFile_ShouldCache

// ---- Cached files ------------------------------------------------------------------
namespace vel::files {
// The class table of STCachedFile, laid out in engine memory beside the
// disk file's (`LayOutFileClasses`).
uint32_t CachedFileClass();
void LayOutCachedFileClass(PPCContext& ctx, uint8_t* base);
}  // namespace vel::files
KILN_GUEST_DECLARE(vel_BUPool704_6BE8_Free);         // (cached file)
KILN_GUEST_DECLARE(vel_STFile_Init);                 // (file, name, queue index) -> cached file
KILN_GUEST_DECLARE(vel_STFile_DeletingDtor);         // (cached file, flags) (class slot 0)
KILN_GUEST_DECLARE(vel_STCachedFile_IsCachedFile);   // (file) -> 1 (class slot 13)
KILN_GUEST_DECLARE(vel_STFile_FreeDynamicMemory);    // (cached file) (class slot 6)
KILN_GUEST_DECLARE(vel_STFile_AllocDynamicMemory);   // (cached file) (class slot 7)
KILN_GUEST_DECLARE(vel_STFile_ReadFileHeader);       // (cached file) -> state (class slot 10)
KILN_GUEST_DECLARE(vel_STFile_ReadInternal);         // (cached file, record slot, offset u64) -> state (class slot 11)

// ---- The cache mount and saver threads ------------------------------------------------
namespace vel::files {
// The cache mount thread object (an engine thread; user word: the file
// manager), kept at the manager's +0x1DC.
inline constexpr uint32_t kMountThreadWord = kFileMgr + 0x1DCu;
inline constexpr uint32_t kSaverThreadClass = 0x820695A4u;
// Seconds between two saves of the cache index.
inline constexpr uint32_t kCacheSavePeriod = 20;
// Makes the mount thread object (stored at +0x1DC) and starts it at
// priority -1 with the engine's thread stack plus 16 KiB on hardware thread 4.
void StartCacheMountThread(PPCContext& ctx, uint8_t* base);
}  // namespace vel::files
KILN_GUEST_DECLARE(vel_STFileMgr_MountCache);             // (file manager)
KILN_GUEST_DECLARE(vel_STCacheMountThread_Main);          // (thread object) -> 0 (class slot 1)
KILN_GUEST_DECLARE(vel_STCacheMountThread_DeletingDtor);  // (thread object, flags) (class slot 0)
KILN_GUEST_DECLARE(vel_STFileMgr_CacheSaverMain);         // (saver thread object at the manager's +0xE8) -> 0
KILN_GUEST_DECLARE(vel_STFileMgr_CachePackageStream);     // (path)
