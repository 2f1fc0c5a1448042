// The kit's lobby side: no lobby server exists here, so the lobby service
// never connects, has no social-network account service, and its account
// tasks end in failure. Remote tasks, the random source, the
// authentication record and the network address values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// A network address value (IPv4 and port), unset until given one.
struct NetSdkAddr {
  vel::be<uint32_t> ipv4;  // +0
  vel::be<uint16_t> port;  // +4
  uint8_t set;             // +6
  uint8_t pad;
};
static_assert(sizeof(NetSdkAddr) == 8);

// A task run by a remote service.
struct NetSdkRemoteTask {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<uint32_t> status;      // +8 1 running, 2 done, others failed
  vel::be<uint32_t> resultCode;  // +12 the service's code
};
static_assert(sizeof(NetSdkRemoteTask) == 16);

// What the lobby connect authenticates with.
struct NetSdkAuthRecord {
  vel::be<uint32_t> words0[2];   // +0
  vel::be<uint32_t> title;       // +8
  vel::be<uint32_t> words12[5];  // +12
  vel::be<uint64_t> xuid;        // +32
  char name[64];                 // +40
};
static_assert(sizeof(NetSdkAuthRecord) == 104);
static_assert(offsetof(NetSdkAuthRecord, xuid) == 32);
static_assert(offsetof(NetSdkAuthRecord, name) == 40);

namespace vel::netsdk {
inline constexpr uint32_t kRemoteTaskClass = 0x8205BF50;
inline constexpr uint32_t kAuthDataBytes = 128;
enum RemoteTaskStatus : uint32_t { kTaskRunning = 1, kTaskDone = 2, kTaskFailed = 3 };
// The result code of a task no service could run.
inline constexpr uint32_t kTaskNoService = 1;
}  // namespace vel::netsdk

KILN_GUEST_DECLARE(NetSdkLobbyService_connect);             // (service, address, sign-in block) -> started (never here)
KILN_GUEST_DECLARE(NetSdkLobbyService_pump);                // (service)
KILN_GUEST_DECLARE(NetSdkLobbyService_getConnectionState);  // (service) -> 0 none, 1 connecting, 2 connected
KILN_GUEST_DECLARE(NetSdkLobbyService_getSocialAccount);    // (service) -> account service or 0 (0 while not connected)
KILN_GUEST_DECLARE(NetSdkSocialAccount_registerAccount);    // (account, text, text, 0) -> task (one reference)
KILN_GUEST_DECLARE(NetSdkSocialAccount_isRegistered);       // (account, result object) -> task (one reference)
KILN_GUEST_DECLARE(NetSdkRemoteTask_getStatus);             // (task) -> status
KILN_GUEST_DECLARE(NetSdkRemoteTask_getResultCode);         // (task) -> code
KILN_GUEST_DECLARE(NetSdkRandom_setSeed);                   // (seed)
KILN_GUEST_DECLARE(NetSdkRandom_next);                      // () -> next pseudo-random number
KILN_GUEST_DECLARE(NetSdkAuthRecord_Construct);             // (record)
KILN_GUEST_DECLARE(NetSdkAuthRecord_write);                 // (record, 128-byte authentication data out)
KILN_GUEST_DECLARE(NetSdkAuthRecord_Destruct);              // (record)
KILN_GUEST_DECLARE(NetSdkAddr_Construct);                   // (address): unset
KILN_GUEST_DECLARE(NetSdkAddr_set);                         // (address, ipv4, port)
KILN_GUEST_DECLARE(NetSdkAddr_copy);                        // (to, from)
KILN_GUEST_DECLARE(NetSdkAddr_Destruct);                    // (address)
