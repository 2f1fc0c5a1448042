// The net manager record OLNetMgr (one static instance in guest memory) and
// the objects embedded in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct OLNetPlayerList {
  vel::be<uint32_t> peers[255];
  vel::be<uint32_t> count;
};
static_assert(sizeof(OLNetPlayerList) == 1024);

struct OLNetHost {
  vel::be<uint32_t> classTable;          // +0
  vel::be<uint32_t> connectionListener;  // +4 interface class table
  vel::be<uint32_t> listener;            // +8 logic instance told about hosting events
  vel::be<uint32_t> server;              // +12 kit replication server while hosting
  vel::be<uint32_t> discoveryServer;     // +16 kit LAN discovery server while hosting
  uint8_t hosting;                       // +20
  uint8_t pad0[3];
  OLNetPlayerList peers;                 // +24 (count at +1044)
  vel::be<float> tickAccumulator;        // +1048
  vel::be<float> time;                   // +1052
  vel::be<uint32_t> word1056;
  vel::be<uint32_t> word1060;
};
static_assert(sizeof(OLNetHost) == 1064);
static_assert(offsetof(OLNetHost, hosting) == 20);
static_assert(offsetof(OLNetHost, peers) == 24);
static_assert(offsetof(OLNetHost, peers) + offsetof(OLNetPlayerList, count) == 1044);
static_assert(offsetof(OLNetHost, tickAccumulator) == 1048);

// The client's fields; its code belongs to the client session.
struct OLNetClient {
  vel::be<uint32_t> classTable;          // +0
  vel::be<uint32_t> commandGenerator;    // +4
  vel::be<uint32_t> replicaListener;     // +8
  vel::be<uint32_t> replicaState;        // +12
  vel::be<uint32_t> connectionListener;  // +16
  vel::be<uint32_t> word20;
  vel::be<uint32_t> word24;
  vel::be<uint32_t> listener;            // +28 logic instance told about client events
  vel::be<uint32_t> client;              // +32 kit replication client
  vel::be<uint32_t> localPlayer;         // +36
  uint8_t running;                       // +40
  uint8_t pad0[3];
  OLNetPlayerList peers;                 // +44 (count at +1064)
  vel::be<uint32_t> sessionGameInfo;     // +1068
  vel::be<float> tickAccumulator;        // +1072
};
static_assert(sizeof(OLNetClient) == 1076);
static_assert(offsetof(OLNetClient, client) == 32);
static_assert(offsetof(OLNetClient, running) == 40);
static_assert(offsetof(OLNetClient, peers) == 44);
static_assert(offsetof(OLNetClient, sessionGameInfo) == 1068);

struct OLNetDiscovery {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> listener;    // +4 logic instance
  vel::be<uint32_t> head;        // +8 discovered games
  vel::be<uint32_t> tail;        // +12
  vel::be<uint32_t> count;       // +16
  vel::be<uint32_t> client;      // +20 current kit discovery client
};
static_assert(sizeof(OLNetDiscovery) == 24);

struct OLNetLogSink {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<uint32_t> words8[2];   // +8 kit base
  vel::be<uint32_t> zeroed[5];   // +16
};
static_assert(sizeof(OLNetLogSink) == 36);

// A global field table: descriptors, count, value record size.
struct OLFieldGroup {
  vel::be<uint32_t> descs;
  vel::be<uint32_t> count;
  vel::be<uint32_t> size;
};

struct OLNetMgr {
  char localAddress[16];                 // +0
  char onlineAddress[16];                // +16
  uint8_t started;                       // +32
  uint8_t pad0[3];
  OLNetHost host;                        // +36
  OLNetClient client;                    // +1100
  vel::be<uint32_t> replicaTables[255];  // +2176
  vel::be<uint32_t> replicaListener;     // +3196
  OLNetDiscovery discovery;              // +3200
  vel::be<uint32_t> commandEntries;      // +3224
  vel::be<uint32_t> commandEntryCount;   // +3228
  vel::be<uint32_t> commandExtraDescs;   // +3232
  vel::be<uint32_t> commandExtraCount;   // +3236
  vel::be<uint32_t> commandExtraSize;    // +3240
  OLFieldGroup peerFields;               // +3244
  OLFieldGroup gameInfoFields;           // +3256
  OLNetLogSink logSink;                  // +3268
};
static_assert(sizeof(OLNetMgr) == 3304);
static_assert(offsetof(OLNetMgr, started) == 32);
static_assert(offsetof(OLNetMgr, host) == 36);
static_assert(offsetof(OLNetMgr, client) == 1100);
static_assert(offsetof(OLNetMgr, replicaTables) == 2176);
static_assert(offsetof(OLNetMgr, replicaListener) == 3196);
static_assert(offsetof(OLNetMgr, discovery) == 3200);
static_assert(offsetof(OLNetMgr, commandEntries) == 3224);
static_assert(offsetof(OLNetMgr, commandExtraSize) == 3240);
static_assert(offsetof(OLNetMgr, peerFields) == 3244);
static_assert(offsetof(OLNetMgr, gameInfoFields) == 3256);
static_assert(offsetof(OLNetMgr, logSink) == 3268);

namespace vel::online {
inline constexpr uint32_t kNetMgr = 0x8249AF50;
}  // namespace vel::online

KILN_GUEST_DECLARE(vel_OLNetCommandFactory_Create);    // (factory) -> new user command
KILN_GUEST_DECLARE(vel_OLNetPlayerFactory_Create);     // (factory) -> new peer
KILN_GUEST_DECLARE(vel_OLNetGameInfoFactory_Create);   // (factory) -> new game info
KILN_GUEST_DECLARE(vel_OLNetGameInfoFactory_GetSize);  // (factory) -> 48
KILN_GUEST_DECLARE(vel_OLNetFactory_DeletingDtor);     // (factory, flags)
KILN_GUEST_DECLARE(vel_OLNetFactory_DeletingDtor2);    // (factory, flags)
KILN_GUEST_DECLARE(vel_OLNet_FindReplicaClass);  // (registry hash table, id address) -> node or 0
KILN_GUEST_DECLARE(vel_Engine_UpdateNetwork);  // () per-frame network step
KILN_GUEST_DECLARE(vel_Engine_UpdateOnline);   // (frame step f) per-frame online step
KILN_GUEST_DECLARE(vel_OLNetMgr_AllocSlot);   // (size, alignment) -> block or 0
KILN_GUEST_DECLARE(vel_OLNetMgr_AllocSlot2);  // (size) -> block or 0 (alignment 16)
KILN_GUEST_DECLARE(vel_OLNetMgr_GrowArray);   // (block, new size) -> new block or 0 (old kept)
KILN_GUEST_DECLARE(vel_OLNetMgr_GrowArray2);  // (block, new size, alignment) -> new block or 0
