// The kit's messages (a type and a payload bit buffer), unicast connections
// to one peer (state, remote address, statistics, a queue of outgoing
// messages) and the part of the replication server record that the session
// code walks (its replica table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "netsdk/netsdk.h"
#include "vel/be.h"

struct NetSdkMessage {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<uint32_t> type;        // +8 29 and 30 the game's, others the kit's
  vel::be<uint32_t> payload;     // +12 bit buffer (36 bytes) the message owns
  vel::be<uint32_t> connection;  // +16 counted reference to the connection it arrived on, 0 for an outgoing one
  vel::be<uint32_t> word20;      // +20
};
static_assert(sizeof(NetSdkMessage) == 24);
static_assert(offsetof(NetSdkMessage, payload) == 12);

// The statistics the kit keeps per connection: five counters and the
// measured latency in seconds (never below 0).
struct NetSdkConnectionStats {
  vel::be<uint32_t> messagesSent;      // +0
  vel::be<uint32_t> messagesReceived;  // +4
  vel::be<uint32_t> word8[2];          // +8
  vel::be<uint32_t> resent;            // +16 reliable messages sent again
  vel::be<uint32_t> word20[6];         // +20
  vel::be<uint32_t> dropped;           // +44 datagrams dropped as malformed or out of order
  vel::be<uint32_t> bytesSent;         // +48
  vel::be<uint32_t> word52[2];         // +52
  vel::be<float> latency;              // +60
};
static_assert(sizeof(NetSdkConnectionStats) == 64);
static_assert(offsetof(NetSdkConnectionStats, resent) == 16);
static_assert(offsetof(NetSdkConnectionStats, dropped) == 44);
static_assert(offsetof(NetSdkConnectionStats, bytesSent) == 48);
static_assert(offsetof(NetSdkConnectionStats, latency) == 60);

// One queued outgoing message.
struct NetSdkOutgoing {
  vel::be<uint32_t> next;     // +0
  vel::be<uint32_t> message;  // +4 counted reference
  vel::be<uint32_t> reliable; // +8 the send flag
};
static_assert(sizeof(NetSdkOutgoing) == 12);

struct NetSdkUnicastConnection {
  vel::be<uint32_t> classTable;   // +0 slots: deleting destructor, state, send
  vel::be<uint32_t> refCount;     // +4
  vel::be<int32_t> state;         // +8 see ConnectionState
  vel::be<uint32_t> address;      // +12 counted reference to the remote common address
  NetSdkConnectionStats stats;    // +16
  vel::be<uint32_t> outHead;      // +80 queued outgoing messages, oldest first
  vel::be<uint32_t> outTail;      // +84
  vel::be<uint32_t> outCount;     // +88
  vel::be<uint32_t> word92[3];    // +92
};
static_assert(sizeof(NetSdkUnicastConnection) == 104);
static_assert(offsetof(NetSdkUnicastConnection, stats) == 16);
static_assert(offsetof(NetSdkUnicastConnection, outHead) == 80);

// The replication server (136 bytes); the session code reaches its replica
// table (replicas by 16-bit id).
struct NetSdkServer {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  NetSdkIdMap replicas;          // +8
  uint8_t rest[120];             // +16
};
static_assert(sizeof(NetSdkServer) == 136);
static_assert(offsetof(NetSdkServer, replicas) == 8);

namespace vel::netsdk {
inline constexpr uint32_t kMessageClass = 0x8205BF20;
inline constexpr uint32_t kUnicastConnectionClass = 0x8205BF30;
// The game's two message types.
inline constexpr uint32_t kPeerMessageType = 29;  // player to host
inline constexpr uint32_t kHostMessageType = 30;  // host to player
// Class-table slot of a connection's send (message reference, send flag).
inline constexpr uint32_t kConnectionSendSlot = 2;
enum ConnectionState : int32_t {
  kConnectionEnded = 0,
  kConnectionConnecting = 1,
  kConnectionConnected = 2,
  kConnectionClosed = 4,
};
}  // namespace vel::netsdk

KILN_GUEST_DECLARE(NetSdkMessage_Construct);           // (message, type, type checking) -> message
KILN_GUEST_DECLARE(NetSdkMessage_DeletingDtor);        // (message, flags)
KILN_GUEST_DECLARE(NetSdkMessage_getType);             // (message) -> type
KILN_GUEST_DECLARE(NetSdkMessage_getPayload);          // (message) -> bit buffer (the message keeps it)
KILN_GUEST_DECLARE(NetSdkMessage_getConnection);       // (message) -> connection it arrived on or 0 (no reference added)
KILN_GUEST_DECLARE(NetSdkUnicastConnection_Construct); // (connection, remote address) -> connection; one reference to the address
KILN_GUEST_DECLARE(NetSdkUnicastConnection_DeletingDtor);  // (connection, flags)
KILN_GUEST_DECLARE(NetSdkUnicastConnection_getState);      // (connection) -> state
KILN_GUEST_DECLARE(NetSdkUnicastConnection_send);          // (connection, message, send flag): queues it
KILN_GUEST_DECLARE(NetSdkUnicastConnection_getAddress);    // (connection) -> remote address, one reference added
KILN_GUEST_DECLARE(NetSdkUnicastConnection_getStatistics); // (connection) -> statistics record
KILN_GUEST_DECLARE(NetSdkCommonAddr_isLocal);              // (address) -> this console's own
KILN_GUEST_DECLARE(NetSdkServer_getReplicas);              // (server) -> replica table
