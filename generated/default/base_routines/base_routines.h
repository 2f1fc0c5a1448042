// Small routines of the engine's base library: the choice between a package
// and its compressed twin, debug text files and their folders, the random
// tables, the time base factors, the shortest-arc rotation and the second
// entry to the thread-local slot allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// A file time (the console's FILETIME: low word, high word) and its kind.
struct FileTimeRecord {
  vel::be<uint32_t> low;
  vel::be<uint32_t> high;
  uint8_t kind;  // 0 as the file system reports it, 1 local time
  uint8_t pad[3];
};
static_assert(sizeof(FileTimeRecord) == 12);
static_assert(offsetof(FileTimeRecord, kind) == 8);

namespace vel::base_routines {
inline constexpr uint8_t kFileSystemTime = 0;
inline constexpr uint8_t kLocalTime = 1;
// Image strings.
inline constexpr uint32_t kPackageExtension = 0x8202C608u;  // ".pak"
inline constexpr uint32_t kAppendMode = 0x8202C5D0u;
inline constexpr uint32_t kDriveSeparator = 0x8202C5DCu;  // two characters
inline constexpr uint32_t kOneStringFormat = 0x820695C4u;
// Random tables and time base factors.
inline constexpr uint32_t kRandomPermutation = 0x823A9B00u;
inline constexpr uint32_t kRandomFloats = 0x823A9B04u;
inline constexpr uint32_t kRandomScale = 0x82002BBCu;
inline constexpr uint32_t kTimerFrequency = 0x823A9634u;
inline constexpr uint32_t kSecondsPerTick = 0x823A9630u;
// Shortest arc.
inline constexpr uint32_t kOppositeThreshold = 0x8202C5E8u;
inline constexpr uint32_t kArcZero = 0x820695ECu;
// Local buffers of the path routines: the platform's path limit.
inline constexpr uint32_t kPathBuffer = 4096;
}  // namespace vel::base_routines

KILN_GUEST_DECLARE(FileCheck_PkzName);         // (path, dest) -> 1 with the twin's name, or 0
KILN_GUEST_DECLARE(FileCheck_GetWriteTime);    // (record, path)
KILN_GUEST_DECLARE(FileCheck_IsNewer);         // (record a, record b) -> 1 when a is later
KILN_GUEST_DECLARE(FileCheck_ExistsOrNewer);   // (path, dest): the path to open
KILN_GUEST_DECLARE(DebugFile_AppendText);      // (path, text)
KILN_GUEST_DECLARE(DebugFile_CreateDirectories);  // (path, names-a-folder flag)
KILN_GUEST_DECLARE(vel_BURandom_InitTables);   // ()
KILN_GUEST_DECLARE(vel_BURandom_FreeTables);   // ()
KILN_GUEST_DECLARE(vel_BUTimer_InitFrequency); // ()
KILN_GUEST_DECLARE(vel_BUQuaternion_FromTwoVectors);  // (q out, u, v)
KILN_GUEST_DECLARE(vel_MTThreadMgr_AllocTlsSlotEntry);  // () forwards to vel_MTThreadMgr_AllocTlsSlot
