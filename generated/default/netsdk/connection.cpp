// Kit messages and unicast connections: construction, the counted
// references they hold, the queue of outgoing messages a connection keeps
// until the network sends them, its statistics and remote address.
#include <cstring>

#include "base/record.h"
#include "netsdk/connection.h"
#include "netsdk/kit_network.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

NetSdkMessage* MessageAt(uint8_t* base, uint32_t m) { return Rec<NetSdkMessage>(base, m); }
NetSdkUnicastConnection* ConnectionAt(uint8_t* base, uint32_t c) { return Rec<NetSdkUnicastConnection>(base, c); }

bool IsLoopback(uint32_t ipv4) { return (ipv4 >> 24) == 127; }

}  // namespace

// (message, type, type checking) -> message: an empty payload of its own.
KILN_GUEST_FUNCTION(NetSdkMessage_Construct, 0) {
  const uint32_t m = ctx.r3.u32, type = ctx.r4.u32;
  const bool checking = ctx.r5.u8 != 0;
  std::memset(Rec<uint8_t>(base, m), 0, sizeof(NetSdkMessage));
  const uint32_t payload = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkBitBuffer));
  vel::netsdk::bits::Init(ctx, base, payload, checking);
  Rec<NetSdkBitBuffer>(base, payload)->refCount = 1;
  MessageAt(base, m)->classTable = vel::netsdk::kMessageClass;
  MessageAt(base, m)->type = type;
  MessageAt(base, m)->payload = payload;
  ctx.r3.u64 = m;
}

KILN_GUEST_FUNCTION(NetSdkMessage_DeletingDtor, 0) {
  const uint32_t m = ctx.r3.u32, flags = ctx.r4.u32;
  const uint32_t payload = MessageAt(base, m)->payload, connection = MessageAt(base, m)->connection;
  MessageAt(base, m)->payload = 0;
  MessageAt(base, m)->connection = 0;
  vel::netsdk::ReleaseRef(ctx, base, payload);
  vel::netsdk::ReleaseRef(ctx, base, connection);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, m);
}

KILN_GUEST_FUNCTION(NetSdkMessage_getType, 0) { ctx.r3.u64 = uint32_t(MessageAt(base, ctx.r3.u32)->type); }
KILN_GUEST_FUNCTION(NetSdkMessage_getPayload, 0) { ctx.r3.u64 = uint32_t(MessageAt(base, ctx.r3.u32)->payload); }
KILN_GUEST_FUNCTION(NetSdkMessage_getConnection, 0) {
  ctx.r3.u64 = uint32_t(MessageAt(base, ctx.r3.u32)->connection);
}

// (connection, remote address) -> connection
KILN_GUEST_FUNCTION(NetSdkUnicastConnection_Construct, 0) {
  const uint32_t c = ctx.r3.u32, address = ctx.r4.u32;
  std::memset(Rec<uint8_t>(base, c), 0, sizeof(NetSdkUnicastConnection));
  ConnectionAt(base, c)->classTable = vel::netsdk::kUnicastConnectionClass;
  ConnectionAt(base, c)->state = vel::netsdk::kConnectionConnecting;
  vel::netsdk::AddRef(base, address);
  ConnectionAt(base, c)->address = address;
  ctx.r3.u64 = c;
}

// Drops what is still queued and the address.
KILN_GUEST_FUNCTION(NetSdkUnicastConnection_DeletingDtor, 0) {
  const uint32_t c = ctx.r3.u32, flags = ctx.r4.u32;
  uint32_t node = ConnectionAt(base, c)->outHead;
  ConnectionAt(base, c)->outHead = 0;
  ConnectionAt(base, c)->outTail = 0;
  ConnectionAt(base, c)->outCount = 0;
  while (node != 0) {
    const uint32_t next = Rec<NetSdkOutgoing>(base, node)->next;
    vel::netsdk::ReleaseRef(ctx, base, Rec<NetSdkOutgoing>(base, node)->message);
    vel::netsdk::Deallocate(ctx, base, node);
    node = next;
  }
  const uint32_t address = ConnectionAt(base, c)->address;
  ConnectionAt(base, c)->address = 0;
  vel::netsdk::ReleaseRef(ctx, base, address);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, c);
}

KILN_GUEST_FUNCTION(NetSdkUnicastConnection_getState, 0) {
  ctx.r3.s64 = int32_t(ConnectionAt(base, ctx.r3.u32)->state);
}

// (connection, message, send flag): the queue takes its own reference; an
// ended or closed connection sends nothing.
KILN_GUEST_FUNCTION(NetSdkUnicastConnection_send, 0) {
  const uint32_t c = ctx.r3.u32, m = ctx.r4.u32;
  const bool reliable = ctx.r5.u8 != 0;
  const int32_t state = ConnectionAt(base, c)->state;
  if (m == 0 || state == vel::netsdk::kConnectionEnded || state == vel::netsdk::kConnectionClosed) return;
  const uint32_t node = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkOutgoing));
  vel::netsdk::AddRef(base, m);
  Rec<NetSdkOutgoing>(base, node)->next = 0;
  Rec<NetSdkOutgoing>(base, node)->message = m;
  Rec<NetSdkOutgoing>(base, node)->reliable = reliable ? 1u : 0u;
  NetSdkUnicastConnection* conn = ConnectionAt(base, c);
  if (conn->outTail != 0) {
    Rec<NetSdkOutgoing>(base, conn->outTail)->next = node;
  } else {
    conn->outHead = node;
  }
  conn->outTail = node;
  conn->outCount = conn->outCount + 1;
}

KILN_GUEST_FUNCTION(NetSdkUnicastConnection_getAddress, 0) {
  const uint32_t address = ConnectionAt(base, ctx.r3.u32)->address;
  vel::netsdk::AddRef(base, address);
  ctx.r3.u64 = address;
}

KILN_GUEST_FUNCTION(NetSdkUnicastConnection_getStatistics, 0) {
  ctx.r3.u64 = ctx.r3.u32 + uint32_t(offsetof(NetSdkUnicastConnection, stats));
}

// (address) -> true for this console's own address (the network's local
// address, or any loopback address).
KILN_GUEST_FUNCTION(NetSdkCommonAddr_isLocal, 0) {
  const uint32_t address = ctx.r3.u32;
  if (address == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t ipv4 = Rec<NetSdkCommonAddr>(base, address)->ipv4;
  const uint32_t impl = Rec<NetSdkStatics>(base, vel::netsdk::kStatics)->netImpl;
  const uint32_t local = impl == 0 ? 0 : uint32_t(Rec<NetSdkNetImpl>(base, impl)->localAddr);
  ctx.r3.u64 = IsLoopback(ipv4) || (local != 0 && Rec<NetSdkCommonAddr>(base, local)->ipv4 == ipv4) ? 1u : 0u;
}

KILN_GUEST_FUNCTION(NetSdkServer_getReplicas, 0) {
  ctx.r3.u64 = ctx.r3.u32 + uint32_t(offsetof(NetSdkServer, replicas));
}

namespace {
const kiln::ImageClassSlot kMessageSlots[] = {{&NetSdkMessage_DeletingDtor, 0}};
const kiln::ImageClassSlot kUnicastConnectionSlots[] = {{&NetSdkUnicastConnection_DeletingDtor, 0},
                                                        {&NetSdkUnicastConnection_getState, 0},
                                                        {&NetSdkUnicastConnection_send, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("NetSdkMessage", vel::netsdk::kMessageClass, kMessageSlots);
KILN_IMAGE_CLASS_TABLE("NetSdkUnicastConnection", vel::netsdk::kUnicastConnectionClass, kUnicastConnectionSlots);
