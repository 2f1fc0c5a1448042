// The resource manager RZResourceMgrBC (one object at guest 0x824BE3C8), the
// package resource libraries it keeps per package index, their 16-byte
// entries, and the routines that build, release and tear them down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/bu_array.h"
#include "base/recursive_lock.h"
#include "files/resources/request_queue.h"
#include "files/resources/resource.h"
#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
#include "vel/be.h"

struct RZResourceMgrBC {
  vel::be<uint32_t> classTable;  // slot 0 deleting destructor, slot 1 the library chunk reader
  vel::be<uint32_t> libraries[4096];  // RZPackageResourceLibrary by package index, 0 none
  uint8_t purgePending;
  uint8_t libraryReleasePending;
  uint8_t pad16390[2];
  BUArray deferred;  // u32 resource pointers waiting for the purge
  BURecursiveLock lockA;
  vel::be<uint32_t> loadFailureListener;  // handle told when a load fails, 0xFFFFFFFF none
  RZResourceRegistry registry;
  BURecursiveLock deferredLock;
  BURecursiveLock lockB;
  RZDiscardableDataLoadingThread loader;
  RefResAsyncQueue queue;
};
static_assert(offsetof(RZResourceMgrBC, libraries) == 4);
static_assert(offsetof(RZResourceMgrBC, purgePending) == 16388);
static_assert(offsetof(RZResourceMgrBC, libraryReleasePending) == 16389);
static_assert(offsetof(RZResourceMgrBC, deferred) == 16392);
static_assert(offsetof(RZResourceMgrBC, deferred) + offsetof(BUArray, count) == 16396);
static_assert(offsetof(RZResourceMgrBC, deferred) + offsetof(BUArray, data) == 16412);
static_assert(offsetof(RZResourceMgrBC, lockA) == 16416);
static_assert(offsetof(RZResourceMgrBC, loadFailureListener) == 16436);
static_assert(offsetof(RZResourceMgrBC, registry) == 16440);
static_assert(offsetof(RZResourceMgrBC, registry) + offsetof(RZResourceRegistry, lock) == 16452);
static_assert(offsetof(RZResourceMgrBC, deferredLock) == 16472);
static_assert(offsetof(RZResourceMgrBC, lockB) == 16492);
static_assert(offsetof(RZResourceMgrBC, loader) == 16512);
static_assert(offsetof(RZResourceMgrBC, queue) == 16696);

// The manager's side block, made by its construction: the class tables of
// the manager and of its queue (their image addresses are not known) and the
// purge's stall check.
struct RZResourceMgrSideBlock {
  vel::be<uint32_t> managerSlots[2];  // deleting destructor, library chunk reader
  vel::be<uint32_t> queueSlots[2];    // deleting destructor, thread body
  vel::be<uint32_t> stallCount;       // deferred-list count at the last stall check
  vel::be<uint32_t> stallFrame;       // frame count of that check
};
static_assert(sizeof(RZResourceMgrSideBlock) == 24);

// One resource a package defines (an element of a per-type entry list).
struct RZPackageResourceEntry {
  vel::be<uint32_t> resource;  // holds one reference; 0 none
  vel::be<uint16_t> held;      // the package holds an acquisition of the resource's discardable data
  vel::be<uint16_t> package;
  vel::be<uint32_t> dataOffset;  // where the resource's data lies in the package
  vel::be<uint32_t> next;        // next package reference of the same resource
};
static_assert(sizeof(RZPackageResourceEntry) == 16);
static_assert(offsetof(RZPackageResourceEntry, held) == 4);
static_assert(offsetof(RZPackageResourceEntry, package) == 6);
static_assert(offsetof(RZPackageResourceEntry, dataOffset) == 8);
static_assert(offsetof(RZPackageResourceEntry, next) == 12);

struct RZPackageResourceLibrary {
  vel::be<uint32_t> entries[30];  // per type code
  vel::be<uint32_t> counts[30];
  vel::be<uint32_t> capacities[30];
  vel::be<uint32_t> acquiredCounts[30];
  vel::be<uint32_t> acquired[30];  // arrays of resource pointers, each with a reference
  vel::be<uint32_t> block;         // freed with the library
  vel::be<uint32_t> untouched;
  vel::be<uint32_t> loadRecordCount;
  vel::be<uint32_t> loadRecords;  // 24-byte RZDiscardableWorkRecord entries
};
static_assert(offsetof(RZPackageResourceLibrary, counts) == 120);
static_assert(offsetof(RZPackageResourceLibrary, capacities) == 240);
static_assert(offsetof(RZPackageResourceLibrary, acquiredCounts) == 360);
static_assert(offsetof(RZPackageResourceLibrary, acquired) == 480);
static_assert(offsetof(RZPackageResourceLibrary, block) == 600);
static_assert(offsetof(RZPackageResourceLibrary, untouched) == 604);
static_assert(offsetof(RZPackageResourceLibrary, loadRecordCount) == 608);
static_assert(offsetof(RZPackageResourceLibrary, loadRecords) == 612);
static_assert(sizeof(RZPackageResourceLibrary) == 616);

// One range of a package stream's read list: the stream reads ahead over
// these and skips the gaps.
struct RZReadRange {
  vel::be<uint64_t> offset;
  vel::be<uint32_t> length;
  vel::be<uint32_t> unset;
};
static_assert(sizeof(RZReadRange) == 16);
static_assert(offsetof(RZReadRange, length) == 8);

namespace vel::resources {

inline constexpr uint32_t kLibraryTypes = 30;
inline constexpr uint32_t kMaxPackageIndex = 4096;
inline constexpr uint32_t kDeferredMinimum = 2048, kDeferredStep = 512;
inline constexpr uint32_t kRegistryBuckets = 193;
inline constexpr uint32_t kChunkReaders = 0x8249AD40u;  // 64 chunk-reader objects by chunk id
inline constexpr uint32_t kChunkReaderSlots = 64;
// The 30 package chunk ids whose chunks the manager reads.
inline constexpr uint8_t kManagerChunkIds[30] = {5,  6,  7,  8,  9,  10, 12, 13, 15, 18, 20, 22, 27, 28, 29,
                                                 30, 31, 32, 34, 36, 39, 50, 51, 52, 53, 54, 55, 57, 58, 62};
inline constexpr uint32_t kReadLibraryChunk = 0x82176820u;  // the manager's class slot 1
inline constexpr uint32_t kManagerDeletingDestructor = 0x82226080u;  // class slot 0
inline constexpr uint32_t kEngineFrameCount = 0x824E5A90u;  // the purge's stall check
inline constexpr uint32_t kStallFrames = 60;
inline constexpr uint32_t kQueueDeletingDestructor = 0x82173188u;  // the queue's class slot 0

// The resource type table (image data): per type code {+0 library chunk id,
// +16 heap id or 0xFFFFFFFF}.
inline constexpr uint32_t kResourceTypeTable = 0x8239DB20u;
// Sub-chunks of a resource library and its entries.
inline constexpr uint32_t kLibraryEntryChunk = 5005, kReferencedListChunk = 5019, kDependencyListChunk = 5020;
inline constexpr uint32_t kContainerChunk = 10;
// The factory, reached by its address so that a host replacement answers.
inline constexpr uint32_t kFactoryCreateByType = 0x82176A00u;  // (name CRC, factory type) -> resource or 0

// The audio manager's language index (language id) -> index, and the bank
// look-up (id, table index) -> entry or 0 (audio subsystems; by name).
inline constexpr const char* kAudioLanguageIndex = "vel_ADAudioMgrBC_GetLanguageIndex";
inline constexpr const char* kAudioBankFindEntry = "vel_ADAudioBank_FindEntryById";

// Calls fn(entry address, resource) for each entry in use of a library's
// type-code list that names a resource. The library is read again before
// each entry, so fn may call guest code that changes guest memory.
template <class Fn>
void ForEachLibraryEntry(uint8_t* base, uint32_t library, uint32_t type, Fn fn) {
  for (uint32_t k = 0;; ++k) {
    const auto* lib = reinterpret_cast<const RZPackageResourceLibrary*>(kiln::memory::Translate(base, library));
    uint32_t list = lib->entries[type];
    uint32_t count = lib->counts[type], capacity = lib->capacities[type];
    if (list == 0 || k >= (count < capacity ? count : capacity)) return;
    uint32_t entry = list + k * static_cast<uint32_t>(sizeof(RZPackageResourceEntry));
    uint32_t resource =
        reinterpret_cast<const RZPackageResourceEntry*>(kiln::memory::Translate(base, entry))->resource;
    if (resource != 0) fn(entry, resource);
  }
}

// Atomic read of a resource's state flags.
uint32_t StateFlags(uint8_t* base, uint32_t resource);
// Atomic AND-NOT on a resource's state flags (the counterpart of SetFlags).
void ClearFlags(uint8_t* base, uint32_t resource, uint32_t bits);

// Class slots of a resource used here: Unlink, and Link (true when the
// resource has data in its package to read).
inline constexpr uint32_t kSlotUnlink = 2;
inline constexpr uint32_t kSlotLink = 6;
// The package stream's read-list operation (class slot 6): (stream, ranges, count).
inline constexpr uint32_t kStreamSetReadList = 6;
// The loading thread's read of one record's data (by name, so that tests put their own):
// (package stream, work record, package, keep on this thread) -> loaded.
inline constexpr const char* kLoaderLoadDiscardableData = "vel_RZDiscardableDataLoadingThread_LoadDiscardableData";

}  // namespace vel::resources

KILN_GUEST_DECLARE(vel_RZResourceMgrBC_Construct);               // (manager)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_Destruct);                // (manager)
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_Destruct);  // (thread object)
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_DeletingDestructor);  // (thread object, flags)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_ReleasePackage);          // (manager, package index)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_ReleasePackageTables);    // (manager)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_DestroyAllResources);     // (manager)
KILN_GUEST_DECLARE(vel_RZResource_LockUsers);                    // (resource) -> 1 claimed / 0
KILN_GUEST_DECLARE(vel_RZResource_RemoveUser);                   // (resource, entry)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_QueueForDestruction);     // (resource)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_GetPackageTable);         // (manager, package index) -> library or 0
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_ReserveUsers);            // (manager, package index, type code, count)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_AddPackageUser);  // (manager, resource, type code, package index, ordinal, header)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_ReadResourceLibrary);  // (manager, chunk reader, stream, package index)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_ReadLibraryChunk);     // (manager, chunk reader, stream, package)
KILN_GUEST_DECLARE(vel_RZLoadList_SiftDown);                 // (list, index, last index)
KILN_GUEST_DECLARE(vel_RZLoadList_Sort);                     // (library)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_LoadPackageList);     // (package stream, library, package index)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_OnPackageRead);       // (package stream, package index)
KILN_GUEST_DECLARE(vel_PAK_EndOfPackage);                    // (package index)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_SetPackageActive);    // (package index, active)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_RelinkAudioCueLanguage);  // (library)
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_QueueRefreshes);          // (): the per-frame purge
