// Synchronous and overlapped file transfers, deletion and folder searches of
// the development kit (beside xdk_files.h), and the C runtime's string and
// file-test functions the file layer calls.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {

inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorDiskFull = 112;
// Status words an overlapped file transfer leaves (OVERLAPPED +0).
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusPending = 0x103;
inline constexpr uint32_t kStatusEndOfFile = 0xC0000011u;
inline constexpr uint32_t kStatusDiskFull = 0xC000007Fu;
inline constexpr uint32_t kStatusDeviceError = 0xC0000185u;

KILN_GUEST_DECLARE(ReadFile);             // (handle, buffer, count, done out, overlapped) -> 1/0
KILN_GUEST_DECLARE(WriteFile);            // (handle, buffer, count, done out, overlapped) -> 1/0
KILN_GUEST_DECLARE(GetOverlappedResult);  // (handle, overlapped, bytes out, wait) -> 1/0
KILN_GUEST_DECLARE(DeleteFileA);          // (path) -> 1/0
KILN_GUEST_DECLARE(FindFirstFileA);       // (pattern, find record) -> handle or 0xFFFFFFFF
KILN_GUEST_DECLARE(FindNextFileA);        // (handle, find record) -> 1/0
KILN_GUEST_DECLARE(FindClose);            // (handle) -> 1/0

KILN_GUEST_DECLARE(access);    // (path, mode) -> 0 or -1
KILN_GUEST_DECLARE(sscanf);    // (text, format, ...) -> fields stored, or -1 at the end of the text
KILN_GUEST_DECLARE(strcpy_s);  // (dest, size, src) -> 0, 22 or 34
KILN_GUEST_DECLARE(wcscpy);    // (dest, src) -> dest
KILN_GUEST_DECLARE(wcsncpy);   // (dest, src, count) -> dest
KILN_GUEST_DECLARE(toupper);   // (c) -> c

}  // namespace xdk
