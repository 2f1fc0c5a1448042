// The render thread and the frame hand-over between it and the main thread:
// two frame slots, each with its command memory, published by the kick and
// executed in order by the render loop, which also gives the device up while
// no frame arrives and destroys it at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "memory/linear_alloc.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kFrameSlots = 2;
inline constexpr uint32_t kAssetRefreshCapacity = 4096;

// Hand-over members of the engine application context, from app+0x0BFCC.
struct RenderHandOver {
  BURecursiveLock assetRefreshLock;                 // +0x0BFCC
  be<uint32_t> assetRefresh[kAssetRefreshCapacity]; // +0x0BFE0
  be<uint32_t> assetRefreshCount;                   // +0x0FFE0
  uint8_t pad0FFE4[0x0FFF4 - 0x0FFE4];
  uint8_t quit;                                     // +0x0FFF4
  uint8_t pad0FFF5[0x10124 - 0x0FFF5];
  uint8_t frameBuild;                               // +0x10124
  uint8_t pad10125[3];
  be<uint32_t> framesKicked;                        // +0x10128
  be<uint32_t> framesExecuted;                      // +0x1012C
  uint8_t pad10130[0x10154 - 0x10130];
  be<uint32_t> slotFree[kFrameSlots];               // +0x10154 events
  MMLinearAlloc commands[kFrameSlots];              // +0x1015C
  be<uint32_t> frameReady[kFrameSlots];             // +0x101E4 events
  be<uint32_t> slots[kFrameSlots];                  // +0x101EC command-list headers
  be<uint32_t> kickIndex;                           // +0x101F4
  be<uint32_t> completionIndex;                     // +0x101F8
  be<uint32_t> inFlight;                            // +0x101FC
  be<uint32_t> publishIndex;                        // +0x10200
  be<uint32_t> takeIndex;                           // +0x10204
  be<uint32_t> queued;                              // +0x10208
  BURecursiveLock lock;                             // +0x1020C
  uint8_t pad10220[0x10378 - 0x10220];
  be<uint32_t> frameScratch;                        // +0x10378
  be<uint32_t> commandCursor;                       // +0x1037C
};
inline constexpr uint32_t kHandOverOffset = 0x0BFCC;
static_assert(offsetof(RenderHandOver, assetRefreshCount) == 0x0FFE0 - kHandOverOffset);
static_assert(offsetof(RenderHandOver, quit) == 0x0FFF4 - kHandOverOffset);
static_assert(offsetof(RenderHandOver, framesKicked) == 0x10128 - kHandOverOffset);
static_assert(offsetof(RenderHandOver, slotFree) == 0x10154 - kHandOverOffset);
static_assert(offsetof(RenderHandOver, commands) == 0x1015C - kHandOverOffset);
static_assert(offsetof(RenderHandOver, frameReady) == 0x101E4 - kHandOverOffset);
static_assert(offsetof(RenderHandOver, slots) == 0x101EC - kHandOverOffset);
static_assert(offsetof(RenderHandOver, queued) == 0x10208 - kHandOverOffset);
static_assert(offsetof(RenderHandOver, lock) == 0x1020C - kHandOverOffset);
static_assert(offsetof(RenderHandOver, frameScratch) == 0x10378 - kHandOverOffset);

inline constexpr uint32_t kDisplayFailedOffset = 0x10C60;
inline constexpr uint32_t kDeviceIdleCallbackWord = 0x820005E0u;
inline constexpr uint32_t kBuildSequenceWord = 0x8249BCD0u;
inline constexpr uint32_t kAssetGroupsA = 0x824C8DF0u, kAssetGroupsB = 0x824BE3CCu;

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_RenderThread_Entry);                         // () -> 0
KILN_GUEST_DECLARE(vel_RenderThread_WorkerMain);                    // ()
KILN_GUEST_DECLARE(vel_RenderThread_Kick);                          // ()
KILN_GUEST_DECLARE(vel_RenderThread_ProcessCompletedResourceLoads); // ()
KILN_GUEST_DECLARE(vel_RenderThread_RefreshLoadedAsset);            // (asset identifier)
KILN_GUEST_DECLARE(vel_RenderThread_DestroyDevice);                 // ()
KILN_GUEST_DECLARE(vel_GRDeviceMgr_Terminate);                      // ()
