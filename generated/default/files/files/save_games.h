// The save-game service (guest 0x8249C3B0): one operation at a time over
// the content devices, advanced once per frame by the main loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct STSaveGameMgr {
  vel::be<uint32_t> list;
  vel::be<uint32_t> listCount;
  vel::be<uint32_t> listener;  // engine handle of the object that hears the events
  vel::be<uint32_t> loadBuffer;
  vel::be<uint32_t> loadSize;
  char fileName[260];
  vel::be<uint16_t> displayName[130];
  vel::be<uint32_t> saveBuffer;  // CRC-32, then the data
  vel::be<uint32_t> saveSize;
  vel::be<uint32_t> argument;
  vel::be<uint32_t> operation;  // 0 idle, 1 save, 2 load, 3 delete, 4 select, 6 refresh, 7 device check, 10 exists
  vel::be<uint32_t> result;
  vel::be<uint32_t> deviceStatus;
  vel::be<uint32_t> handle;
  uint8_t systemRequest[28];  // XOVERLAPPED
  uint8_t fileRequest[20];    // OVERLAPPED
  vel::be<uint32_t> device;
  vel::be<uint32_t> user;
  uint8_t selectorShown, forceSelector, manageStorage, pad273[5];
  vel::be<uint64_t> bytesNeeded;
  vel::be<uint32_t> saveStep;
  vel::be<uint32_t> disposition;
  vel::be<uint32_t> loadStep;
  vel::be<uint32_t> isCreator;
  vel::be<uint64_t> creator;
  vel::be<uint32_t> deleteStep;
  uint8_t deviceReady, pad29D[3];
  vel::be<uint32_t> enumHandle;
  vel::be<uint32_t> wantedTitle;
  uint8_t crossTitleItem[312];
  vel::be<uint32_t> flags;
  vel::be<uint32_t> lastUser;
};
static_assert(offsetof(STSaveGameMgr, listener) == 0x8);
static_assert(offsetof(STSaveGameMgr, fileName) == 0x14);
static_assert(offsetof(STSaveGameMgr, displayName) == 0x118);
static_assert(offsetof(STSaveGameMgr, saveBuffer) == 0x21C);
static_assert(offsetof(STSaveGameMgr, operation) == 0x228);
static_assert(offsetof(STSaveGameMgr, result) == 0x22C);
static_assert(offsetof(STSaveGameMgr, deviceStatus) == 0x230);
static_assert(offsetof(STSaveGameMgr, handle) == 0x234);
static_assert(offsetof(STSaveGameMgr, systemRequest) == 0x238);
static_assert(offsetof(STSaveGameMgr, fileRequest) == 0x254);
static_assert(offsetof(STSaveGameMgr, device) == 0x268);
static_assert(offsetof(STSaveGameMgr, user) == 0x26C);
static_assert(offsetof(STSaveGameMgr, selectorShown) == 0x270);
static_assert(offsetof(STSaveGameMgr, bytesNeeded) == 0x278);
static_assert(offsetof(STSaveGameMgr, saveStep) == 0x280);
static_assert(offsetof(STSaveGameMgr, loadStep) == 0x288);
static_assert(offsetof(STSaveGameMgr, creator) == 0x290);
static_assert(offsetof(STSaveGameMgr, deleteStep) == 0x298);
static_assert(offsetof(STSaveGameMgr, deviceReady) == 0x29C);
static_assert(offsetof(STSaveGameMgr, enumHandle) == 0x2A0);
static_assert(offsetof(STSaveGameMgr, crossTitleItem) == 0x2A8);
static_assert(offsetof(STSaveGameMgr, flags) == 0x3E0);
static_assert(offsetof(STSaveGameMgr, lastUser) == 0x3E4);

namespace vel::files::save {
inline constexpr uint32_t kMgr = 0x8249C3B0u;
inline constexpr uint32_t kResultWord = kMgr + 0x22Cu;
inline constexpr uint32_t kRootName = 0x82069A6Cu;       // the package's root name
inline constexpr uint32_t kUserWords = 0x8249BF38u;      // 64 bytes per user; bit 0x2: no saving
inline constexpr uint32_t kCrc32 = 0x82308EB8u;          // (data, count) -> CRC-32
inline constexpr uint32_t kCurrentInstance = 0x820DDBB0u;  // () -> logic instance
inline constexpr uint32_t kResolveHandle = 0x820F3130u;  // (handle, query, start, type, killed) -> object
inline constexpr uint32_t kDispatchEvent = 0x820DAE70u;  // (instance, event, argument)
inline constexpr uint32_t kListEntrySize = 260 + 128 + 4;
}  // namespace vel::files::save

KILN_GUEST_DECLARE(vel_STSaveGameMgr_BeginSave);          // (file name, display name, data, size, argument) -> result
KILN_GUEST_DECLARE(vel_STSaveGameMgr_BeginRefresh);       // (announce) -> 1 or 2
KILN_GUEST_DECLARE(vel_STSaveGameMgr_SetErrorResult);     // (system error)
KILN_GUEST_DECLARE(vel_STSaveGameMgr_PostEvent);          // (event, argument)
KILN_GUEST_DECLARE(vel_STSaveGameMgr_BeginSelectDevice);  // (bytes needed u64, force, manage) -> result
KILN_GUEST_DECLARE(vel_STSaveGameMgr_BeginLoad);          // (file name) -> result
KILN_GUEST_DECLARE(vel_STSaveGameMgr_BeginDelete);        // (file name) -> result
KILN_GUEST_DECLARE(vel_STSaveGameMgr_BeginExistsCheck);   // (text) -> result
KILN_GUEST_DECLARE(vel_STSaveGameMgr_ContinueSave);       // ()
KILN_GUEST_DECLARE(vel_STSaveGameMgr_ContinueLoad);       // ()
KILN_GUEST_DECLARE(vel_STSaveGameMgr_ContinueDelete);     // ()
KILN_GUEST_DECLARE(vel_STSaveGameMgr_ContinueSelectDevice);  // ()
KILN_GUEST_DECLARE(vel_STSaveGameMgr_ContinueExistsCheck);   // (first call)
KILN_GUEST_DECLARE(vel_STSaveGameMgr_RefreshList);        // ()
KILN_GUEST_DECLARE(vel_STSaveGameMgr_Update);             // (): one step per frame

namespace vel::files {
// Sends an engine event with its argument to the logic instance of the
// object a listener handle names: -1 and 0x80000006 name nobody,
// 0x80000001 the calling thread's current logic instance's object, any other
// handle is resolved with type 264.
void NotifyListener(PPCContext& ctx, uint8_t* base, uint32_t handle, uint32_t event, uint32_t argument);
}  // namespace vel::files
