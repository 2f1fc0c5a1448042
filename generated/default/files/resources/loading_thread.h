// The discardable-data loading thread (guest 0x824C2448, inside the
// resource manager): its four level lists, adding and cancelling work, the
// wake, the thread body and the service of one level.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::resources {

// Queued bits of a resource's state flags, one per kind, and the bit it
// carries while the thread serves it.
inline constexpr uint32_t kFlagQueuedLoad = 0x1000, kFlagQueuedUnload = 0x2000, kFlagQueuedRefresh = 0x4000;
inline constexpr uint32_t kFlagQueuedAny = kFlagQueuedLoad | kFlagQueuedUnload | kFlagQueuedRefresh;
inline constexpr uint32_t kFlagInService = 0x8000;
inline constexpr uint32_t kFlagFollowsLoad = 0x2, kFlagRenderOwned = 0x20;
inline constexpr uint32_t kLoaderLevels = 4;
inline constexpr uint32_t kLoaderWaitMs = 1000;
inline constexpr uint32_t kLoaderScratchBytes = 0x8000;
// Package flag: the package manager's own loading has reached the point
// where its resources may be served.
inline constexpr uint32_t kPackageServable = 0x400;
// Class slots the unload uses: MayRelease and the data's unload.
inline constexpr uint32_t kSlotMayRelease = 7, kSlotUnloadData = 11;
// A provider's work operation (class slot 1): (provider, level) -> work done.
inline constexpr uint32_t kSlotProviderWork = 1;
// The string reload the thread runs on request (the package manager's
// vel_PKPackageMgrBC_ReselectAllLanguages): (wait for packages being loaded).
inline constexpr uint32_t kReloadAllStrings = 0x821B12E8u;
// Load and refresh of one record (discardable_loads.cpp; called by name so
// that tests put their own): (thread, record) -> finished.
inline constexpr const char* kLoaderProcessLoad = "vel_RZDiscardableDataLoadingThread_ProcessLoad";
inline constexpr const char* kLoaderProcessRefresh = "vel_RZDiscardableDataLoadingThread_ProcessRefresh";
// The idle sweep after a wait without work (by name, so that tests put their own): (thread).
inline constexpr const char* kLoaderCloseIdleStreams = "vel_RZDiscardableDataLoadingThread_CloseIdleStreams";

// Class slots the loads use: the data's load from its chunk (resource,
// chunk reader, stream, data offset).
inline constexpr uint32_t kSlotLoadFromChunk = 10;
// Event sent to the logic resource manager object when a load fails.
inline constexpr uint32_t kEventLoadFailed = 126;
// The completed-model hand-off list in the graphics device context (the
// render thread empties it): its lock, 256 entries and count.
inline constexpr uint32_t kCompletedModelLock = 0x824D4E20u + 0x10398u;
inline constexpr uint32_t kCompletedModelEntries = 0x824D4E20u + 0x103ACu;
inline constexpr uint32_t kCompletedModelCount = 0x824D4E20u + 0x107ACu;
inline constexpr uint32_t kCompletedModelCapacity = 256;

// The idle sweep closes a package's read stream (class slot 5) once the
// package has gone unused for longer than this many seconds. The engine
// keeps the value in its data, which is not known here.
inline constexpr float kIdleStreamSeconds = 30.0f;
inline constexpr uint32_t kStreamClose = 5;

// The thread's waits: on its semaphore with a time-out, and plain sleeps.
// Tests put their own so that no test sleeps; null restores the console's.
struct LoaderClock {
  uint32_t (*wait)(PPCContext& ctx, uint8_t* base, uint32_t semaphore, uint32_t ms);  // 0 signalled, 258 timed out
  void (*sleep)(PPCContext& ctx, uint8_t* base, uint32_t ms);
};
void SetLoaderClock(const LoaderClock* clock);

}  // namespace vel::resources

KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_MapPriority);         // (s32) -> s32
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_AddResToProcess);     // (thread, record, level)
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_Wake);                // (thread)
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_ProcessPriority);     // (thread, level) -> u64 work done
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_DispatchWorkRecord);  // (thread, record) -> finished
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_MainThreadEntryFn);   // (thread) -> 0
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_CloseIdleStreams);    // (thread)
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_AcquirePackage);      // (s32 index, failure byte) -> package or 0
KILN_GUEST_DECLARE(vel_RZResourceMgrBC_SetDispatchPriority);                // (package, stream priority) -> stream
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_ReadChunkToMemory);   // (memory stream, chunk, stream, offset var) -> block
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_LoadDiscardableData);  // (stream, record, package, keep) -> loaded
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_ProcessLoad);         // (thread, record) -> finished
KILN_GUEST_DECLARE(vel_RZDiscardableDataLoadingThread_ProcessRefresh);      // (thread, record) -> finished
