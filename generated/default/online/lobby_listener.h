// The game's listener on the kit's lobby service and its account steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "netsdk/lobby.h"
#include "vel/be.h"

struct OLLobbyListener {
  vel::be<uint32_t> classTable;   // +0 0x82069DC4
  vel::be<uint32_t> command;      // +4 0 idle, 1 to 6 the account steps
  vel::be<uint32_t> status;       // +8 0 not started, 1 running, 2 done, 3 failed
  vel::be<uint32_t> service;      // +12 the kit's lobby service, 0 when none
  NetSdkAddr addressA;            // +16
  NetSdkAddr addressB;            // +24
  vel::be<uint32_t> task;         // +32 counted reference to the task in flight
  vel::be<uint32_t> resultCode;   // +36 the last finished task's code (commands 5 and 6)
  vel::be<uint32_t> queryResult[2];  // +40 the kit's result object (class table 0x8205D328)
  uint8_t flag;                   // +48
  uint8_t pad49[7];
  vel::be<uint64_t> xuid;         // +56 user 0's id, written by the connect step
};
static_assert(sizeof(OLLobbyListener) == 64);
static_assert(offsetof(OLLobbyListener, service) == 12);
static_assert(offsetof(OLLobbyListener, addressA) == 16);
static_assert(offsetof(OLLobbyListener, addressB) == 24);
static_assert(offsetof(OLLobbyListener, task) == 32);
static_assert(offsetof(OLLobbyListener, resultCode) == 36);
static_assert(offsetof(OLLobbyListener, queryResult) == 40);
static_assert(offsetof(OLLobbyListener, flag) == 48);
static_assert(offsetof(OLLobbyListener, xuid) == 56);

// The sign-in block the connect step hands to the kit (224 bytes).
struct OLLobbySignIn {
  vel::be<uint32_t> title;  // +0 5311
  vel::be<uint32_t> zero4;  // +4
  uint8_t auth[128];        // +8 written by the kit from the authentication record
  uint8_t zero136[24];      // +136
  char name[64];            // +160 user 0's name
};
static_assert(sizeof(OLLobbySignIn) == 224);
static_assert(offsetof(OLLobbySignIn, name) == 160);

namespace vel::online {
inline constexpr uint32_t kLobbyListener = 0x8249BE40;
inline constexpr uint32_t kLobbyListenerClass = 0x82069DC4;
inline constexpr uint32_t kKitLobbyListenerClass = 0x8205D2F0;
inline constexpr uint32_t kKitResultClass = 0x8205D328;
// The rounds the connect step waits for an online sign-in: none, as this
// platform never reports one.
inline constexpr uint32_t kLobbySigninWaitRounds = 0;
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLLobbyListener_BeginStep);    // (listener)
KILN_GUEST_DECLARE(vel_OLLobbyListener_ServiceStep);  // (listener)
KILN_GUEST_DECLARE(vel_OLLobbyListener_ResultStep);   // (listener)
KILN_GUEST_DECLARE(vel_OLLobbyListener_TaskStatus);   // (task, released) -> 1, 2 or 3
KILN_GUEST_DECLARE(vel_OLLobbyListener_Connect);      // (listener)
KILN_GUEST_DECLARE(vel_OLLobbyListener_FindServer);   // (address out) -> found
KILN_GUEST_DECLARE(vel_OLLobbyListener_Delete);       // (listener, flags)
