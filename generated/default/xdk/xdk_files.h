// Console file functions of the development kit over the runtime's virtual
// file system (kiln/vfs.h): Win32-style handles, overlapped reads and writes
// whose completion routines run in the caller's alertable waits, attributes
// and file times, folders, and the C runtime's stdio subset.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {

inline constexpr uint32_t kInvalidHandleValue = 0xFFFFFFFFu;
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kTruncateExisting = 5;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorWriteFault = 29;

// OVERLAPPED as the console lays it out: status, bytes transferred, offset
// low, offset high, event (the engine keeps its own context word there).
inline constexpr uint32_t kOverlappedInternal = 0;
inline constexpr uint32_t kOverlappedInternalHigh = 4;
inline constexpr uint32_t kOverlappedOffset = 8;
inline constexpr uint32_t kOverlappedOffsetHigh = 12;

KILN_GUEST_DECLARE(CreateFileA);           // (path, access, share, security, disposition, flags, template) -> handle
KILN_GUEST_DECLARE(ReadFileEx);            // (handle, buffer, count, overlapped, completion) -> 1/0
KILN_GUEST_DECLARE(WriteFileEx);           // (handle, buffer, count, overlapped, completion) -> 1/0
KILN_GUEST_DECLARE(GetFileSize);           // (handle, high out) -> low
KILN_GUEST_DECLARE(SetFilePointer);        // (handle, low, high in/out, method) -> new low
KILN_GUEST_DECLARE(GetFileAttributesA);    // (path) -> attributes
KILN_GUEST_DECLARE(GetFileAttributesExA);  // (path, level, 36-byte record) -> 1/0
KILN_GUEST_DECLARE(CompareFileTime);       // (a, b) -> -1/0/1
KILN_GUEST_DECLARE(FileTimeToLocalFileTime);  // (in, out) -> 1
KILN_GUEST_DECLARE(LocalFileTimeToFileTime);  // (in, out) -> 1
KILN_GUEST_DECLARE(CreateDirectoryA);      // (path, security) -> 1/0
KILN_GUEST_DECLARE(fopen);                 // (path, mode) -> stream or 0
KILN_GUEST_DECLARE(fprintf);               // (stream, format, ...) -> characters or -1
KILN_GUEST_DECLARE(fclose);                // (stream) -> 0 or -1

}  // namespace xdk
