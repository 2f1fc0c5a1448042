// Loader and system services of the development kit: command line, module
// exports, launch data, image launches, locale and language, sign-in,
// system notifications, network and online start-up, content devices and the
// wall clock. Guest calls follow xdk.h's convention; the host functions below
// let the program (and tests) set what the console would otherwise provide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiln/guest_function.h"

namespace xdk {

// ---- Loader -------------------------------------------------------------------
KILN_GUEST_DECLARE(GetProcAddress);              // (module, ordinal or name) -> address or 0
KILN_GUEST_DECLARE(GetCommandLineA);             // () -> command line
KILN_GUEST_DECLARE(XamLoaderGetLaunchDataSize);  // (size out) -> 0 or error
KILN_GUEST_DECLARE(XamLoaderGetLaunchData);      // (buffer, size) -> 0 or error
KILN_GUEST_DECLARE(XamLoaderSetLaunchData);      // (data, size) -> 0 or error
KILN_GUEST_DECLARE(XLaunchNewImage);             // (path, flags) -> error (no other image runs here)

// ---- System -------------------------------------------------------------------
KILN_GUEST_DECLARE(XGetLocale);                // () -> locale 1..37
KILN_GUEST_DECLARE(XTLGetLanguage);            // () -> language 1..12
KILN_GUEST_DECLARE(XUserGetSigninState);       // (user) -> 0 none, 1 local, 2 online
KILN_GUEST_DECLARE(XShowDirtyDiscErrorUI);     // (user): reports the unreadable disc and ends the title
KILN_GUEST_DECLARE(XNotifyCreateListener);     // (area mask) -> handle or 0
KILN_GUEST_DECLARE(XNotifyGetNext);            // (handle, id filter, id out, param out) -> 1/0
KILN_GUEST_DECLARE(XNetStartup);               // (parameters) -> 0
KILN_GUEST_DECLARE(XNetCleanup);               // () -> 0
KILN_GUEST_DECLARE(XOnlineStartup);            // () -> 0
KILN_GUEST_DECLARE(XOnlineCleanup);            // () -> 0
KILN_GUEST_DECLARE(WSAStartup);                // (version, data) -> 0
KILN_GUEST_DECLARE(XNetCreateKey);             // (key id out, key out) -> 0, or kXNetCreateKeyFailed
KILN_GUEST_DECLARE(XamContentGetDeviceState);  // (device, overlapped) -> 0, 997 or error
KILN_GUEST_DECLARE(GetSystemTime);             // (SYSTEMTIME out)
KILN_GUEST_DECLARE(GetTimeZoneInformation);    // (TIME_ZONE_INFORMATION out) -> 0, 1 or 2
KILN_GUEST_DECLARE(XUserGetXUID);              // (user, XUID out) -> 0, or 1317 for no such user
KILN_GUEST_DECLARE(XUserGetName);              // (user, buffer, size) -> 0, or 1317
KILN_GUEST_DECLARE(XUserGetSigninInfo);        // (user, flags, 40-byte record out) -> 0, or 1317
KILN_GUEST_DECLARE(XUserSetContext);           // (user, context, value) -> 0
KILN_GUEST_DECLARE(XCancelOverlapped);         // (overlapped) -> 0: nothing is ever pending
KILN_GUEST_DECLARE(XUserAwardGamerPicture);    // (user, picture, reserved, overlapped) -> 0, or 997 completed
// Online services (none here: each fails at once with 1062).
KILN_GUEST_DECLARE(XOnlineGetServiceInfo);         // (service id, info out) -> error
KILN_GUEST_DECLARE(XTitleServerCreateEnumerator);  // (server text, items, size out, handle out) -> error
KILN_GUEST_DECLARE(NetDll_XNetServerToInAddr);     // (caller, server address, service id, address out) -> error
KILN_GUEST_DECLARE(XSessionCreate);                    // -> error
KILN_GUEST_DECLARE(XSessionJoinLocal);                 // -> error
KILN_GUEST_DECLARE(XSessionStart);                     // -> error
KILN_GUEST_DECLARE(XSessionEnd);                       // -> error
KILN_GUEST_DECLARE(XSessionDelete);                    // -> error
KILN_GUEST_DECLARE(XSessionWriteStats);                // -> error
KILN_GUEST_DECLARE(XSessionFlushStats);                // -> error
KILN_GUEST_DECLARE(XUserCreateStatsEnumeratorByRank);  // -> error
KILN_GUEST_DECLARE(XUserCreateStatsEnumeratorByXuid);  // -> error
KILN_GUEST_DECLARE(XUserReadStats);                    // -> error
KILN_GUEST_DECLARE(XFriendsCreateEnumerator);          // -> error
// Profile settings and achievements of the signed-in profile.
KILN_GUEST_DECLARE(XUserReadProfileSettings);  // (title, user, count, ids, size in/out, results, overlapped) -> 0, 122, 997
KILN_GUEST_DECLARE(XUserWriteAchievements);    // (count, {user, id} records, overlapped) -> 0 or 997 completed
// The folder whose achievements file XUserWriteAchievements keeps (the
// profile's folder; empty: the runtime's, or none without a runtime).
void SetAchievementFolder(std::string folder);

// Error codes of these services.
inline constexpr uint32_t kXNetCreateKeyFailed = 0x80004005u;  // no random bytes to be had
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr uint32_t kErrorIoPending = 997;
// The most launch data a title may hand to the next one.
inline constexpr uint32_t kMaxLaunchData = 1020;
// Notification areas and the storage device that is always present.
inline constexpr uint32_t kNotifySystemArea = 1;
inline constexpr uint32_t kLocalStorageDevice = 1;

// ---- Host side ------------------------------------------------------------------
// The command line GetCommandLineA returns (copied into guest memory of the
// current runtime on first use).
void SetCommandLine(std::string text);
// Launch data handed over by the launching title (none by default). Data of
// any size can be given so that oversized hand-overs can be reproduced.
void SetLaunchData(std::vector<uint8_t> data);
void ClearLaunchData();
// Data the title stored with XamLoaderSetLaunchData, and its last image launch.
std::optional<std::vector<uint8_t>> StoredLaunchData();
struct LaunchRequest {
  std::string path;
  uint32_t flags = 0;
};
std::vector<LaunchRequest> LaunchRequests();
// Console locale and language (defaults: 36, United States; 1, English).
void SetConsoleLocale(uint32_t locale);
void SetConsoleLanguage(uint32_t language);
// Sign-in state of a user 0..3 (default: user 0 signed in locally).
void SetSigninState(uint32_t user, uint32_t state);
// Queues a notification for every listener of the area.
void PostNotification(uint32_t area, uint32_t id, uint32_t param);
// Network and online service state: how often each was started and cleaned up.
struct NetworkCounters {
  uint32_t net_startups = 0, net_cleanups = 0, online_startups = 0, online_cleanups = 0;
};
NetworkCounters NetworkState();
// Restores every host-side value above to its default (tests); the loader
// half lives beside the loader services.
void ResetLoaderServices();
void ResetSystemServices();

}  // namespace xdk
