// The game's game info OLNetGameInfo over the kit's game description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "netsdk/netsdk.h"
#include "vel/be.h"

struct OLNetGameInfo {
  NetSdkGameInfo kit;             // +0 class table 0x82069C14
  vel::be<uint32_t> customData;   // +40 game-info-data-size bytes
  vel::be<uint32_t> next;         // +44 next in the discovered list
};
static_assert(sizeof(OLNetGameInfo) == 48);
static_assert(offsetof(OLNetGameInfo, customData) == 40);
static_assert(offsetof(OLNetGameInfo, next) == 44);

namespace vel::online {
inline constexpr uint32_t kGameInfoClass = 0x82069C14;
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLNetGameInfo_Serialize);     // (game info, bit buffer)
KILN_GUEST_DECLARE(vel_OLNetGameInfo_WriteFields);   // (game info, bit buffer, baseline data or 0)
KILN_GUEST_DECLARE(vel_OLNetGameInfo_Deserialize);   // (game info, bit-buffer reference) -> read
KILN_GUEST_DECLARE(vel_OLNetGameInfo_ReadFields);    // (game info, bit buffer) -> no overrun
KILN_GUEST_DECLARE(vel_OLNetGameInfo_DeletingDtor);  // (game info, flags)
KILN_GUEST_DECLARE(vel_OLNetDiscovery_OnGameFound);   // (holder, game-info reference)
KILN_GUEST_DECLARE(vel_OLNetDiscovery_ClearGames);    // (holder)
KILN_GUEST_DECLARE(vel_OLNetDiscovery_Finish);        // (holder)
KILN_GUEST_DECLARE(vel_OLNetDiscovery_DeletingDtor);  // (holder, flags)
KILN_GUEST_DECLARE(vel_OLNetMgr_MakeHostGameInfo);    // (title id, custom data) -> game info
