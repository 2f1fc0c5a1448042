// The kit singletons the online layer creates (factory holders, replica
// class registry) and the game's factory classes installed in them.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::online {
inline constexpr uint32_t kCommandFactoryHolder = 0x82495D0C;
inline constexpr uint32_t kPlayerFactoryHolder = 0x82495D10;
inline constexpr uint32_t kReplicaClassRegistry = 0x82495D14;
inline constexpr uint32_t kGameInfoFactoryHolder = 0x82495D6C;
inline constexpr uint32_t kFactoryBaseClass = 0x82069C3C;
inline constexpr uint32_t kReplicaFactoryClass = 0x82069C48;
inline constexpr uint32_t kCommandFactoryClass = 0x82069C54;
inline constexpr uint32_t kPlayerFactoryClass = 0x82069C60;
inline constexpr uint32_t kGameInfoFactoryClass = 0x82069C6C;
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLNet_GetCommandFactory);         // () -> holder or 0
KILN_GUEST_DECLARE(vel_OLNet_GetPlayerFactory);          // () -> holder or 0
KILN_GUEST_DECLARE(vel_OLNet_GetReplicaClassRegistry);   // () -> registry or 0
KILN_GUEST_DECLARE(vel_OLNet_GetGameInfoFactory);        // () -> holder or 0
KILN_GUEST_DECLARE(vel_OLNet_DestroySingletonA);         // ()
KILN_GUEST_DECLARE(vel_OLNet_DestroySingletonB);         // ()
KILN_GUEST_DECLARE(vel_OLNet_ResetState);                // ()
KILN_GUEST_DECLARE(vel_OLNet_DestroyGameInfoFactory);    // ()
KILN_GUEST_DECLARE(vel_OLNetReplicaFactory_Create);      // (factory) -> new replica
KILN_GUEST_DECLARE(vel_OLNetReplicaFactory_GetSize);     // (factory) -> 184
KILN_GUEST_DECLARE(vel_OLNetMgr_Construct);              // (record)
KILN_GUEST_DECLARE(vel_OLNetMgr_Destruct);               // ()
KILN_GUEST_DECLARE(vel_OLNetMgr_StartNetwork);           // (option, conditioning flag, f, f, f, f)
KILN_GUEST_DECLARE(vel_OLNetLogSink_OnMessage);          // (sink, type, channel, file, ...) -> last backslash or 0
KILN_GUEST_DECLARE(vel_OLNetLogSink_DeletingDtor);       // (sink, flags)
