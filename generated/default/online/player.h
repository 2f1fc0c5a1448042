// The game's player (peer) record and the player lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "netsdk/netsdk.h"
#include "online/user_command.h"

struct OLNetPlayer {
  NetSdkPlayer kit;               // +0 class table 0x82069C78
  vel::be<uint32_t> peerData;     // +28 block of the peer field table's record size
  OLNetUserCommand command;       // +32 the player's latest user command
  uint8_t cleared60;              // +60
  uint8_t pad[3];
};
static_assert(sizeof(OLNetPlayer) == 64);
static_assert(offsetof(OLNetPlayer, peerData) == 28);
static_assert(offsetof(OLNetPlayer, command) == 32);
static_assert(offsetof(OLNetPlayer, cleared60) == 60);

namespace vel::online {
inline constexpr uint32_t kPlayerClass = 0x82069C78;
inline constexpr uint32_t kPlayerListSlots = 255;
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLNetPlayerList_Clear);      // (list)
KILN_GUEST_DECLARE(vel_OLNetPlayerList_FindIndex);  // (list, id) -> index or -1
KILN_GUEST_DECLARE(vel_OLNetPlayerList_Find);       // (list, id) -> peer or 0
KILN_GUEST_DECLARE(vel_OLNetPlayerList_Remove);     // (list, id)
KILN_GUEST_DECLARE(vel_OLNetPlayer_Construct);      // (peer)
KILN_GUEST_DECLARE(vel_OLNetPlayer_Destroy);        // (peer, flags)
