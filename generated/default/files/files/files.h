// The file layer: file objects over console file handles, their block
// records, drive roots and path resolution (records in file_records.h).
#pragma once

#include <cstdint>

#include "files/files/file_records.h"
#include "kiln/guest_function.h"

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
inline constexpr uint32_t kDlcPollMount = 0x822221A8u;   // (record) -> finished (r3), succeeded (r4)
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
