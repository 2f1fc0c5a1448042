// Peers and their data: the player's write and read operations (the kit's
// part, then the peer fields with changed bits), connection statistics,
// whether a peer drives a live replica, the client's command hand-over, and
// the host's handling of the players' messages (kit type 29) with the
// peer-data proposal (message 93, event 93, messages 94 and 95).
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "netsdk/connection.h"
#include "online/net_mgr.h"
#include "online/online.h"
#include "online/player.h"
#include "online/replica.h"
#include "online/session.h"
#include "online/user_command.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kPeerDispatchEvent = 0x820DAE70u;
constexpr uint32_t kPeerObjFlags = 12, kPeerObjSkip = 0x02u | 0x04u;
constexpr uint32_t kPeerCommandEvent = 50, kPeerDataEvent = 93;
constexpr uint32_t kMaxTicksPerCommand = 4;
constexpr uint32_t kPeerModes = 3;
// A bit count of the data must fit 32 bits.
constexpr uint32_t kPeerMaxDataBytes = 0x1FFFFFFFu;

OLNetMgr* PeerMgr(uint8_t* base) { return Rec<OLNetMgr>(base, vel::online::kNetMgr); }
OLNetPlayer* PeerAt(uint8_t* base, uint32_t p) { return Rec<OLNetPlayer>(base, p); }

// The game message header of a type-29 message, its data block (engine
// memory) taken from the payload.
struct PeerMessage {
  uint32_t mode = 0, target = 0, id = 0, size = 0, data = 0;
  bool flag = false;
};

// Reads and checks a type-29 payload: every count against the bits left;
// false (logged) for anything malformed, with no block left allocated.
bool ReadPeerMessage(PPCContext& ctx, uint8_t* base, uint32_t payload, PeerMessage& m) {
  namespace bits = vel::netsdk::bits;
  uint8_t target = 0;
  if (!bits::ReadRangedUInt32(base, payload, m.mode, 0, kPeerModes, false) ||
      (m.mode == 1 && !bits::ReadUInt8(base, payload, target)) || !bits::ReadUInt32(base, payload, m.id) ||
      !bits::ReadUInt32(base, payload, m.size)) {
    vel::online::LogPeerDrop("short message header", 29);
    return false;
  }
  m.target = target;
  if (!vel::online::ReadPeerBlock(ctx, base, payload, m.size, m.data)) return false;
  bool flag = false;
  if (!bits::ReadBool(base, payload, flag)) {
    vel::memory::FreeUser(ctx, base, m.data);
    m.data = 0;
    vel::online::LogPeerDrop("message without its flag", m.id);
    return false;
  }
  m.flag = flag;
  return true;
}

}  // namespace

// (peer, buffer, baseline or 0)
KILN_GUEST_FUNCTION(vel_OLNetPlayer_WriteFields, 0x821C5748) {
  const uint32_t peer = ctx.r3.u32, buffer = ctx.r4.u32, baseline = ctx.r5.u32;
  const uint32_t data = PeerAt(base, peer)->peerData;
  if (data == 0) return;
  const OLFieldGroup& f = PeerMgr(base)->peerFields;
  vel::online::WriteRecordFields(ctx, base, f.descs, f.count, data, baseline, buffer);
}

// (peer, buffer) -> no read past the end
KILN_GUEST_FUNCTION(vel_OLNetPlayer_ReadFields, 0x821C5990) {
  const uint32_t peer = ctx.r3.u32, buffer = ctx.r4.u32;
  const uint32_t data = PeerAt(base, peer)->peerData;
  if (data == 0) {
    ctx.r3.u64 = Rec<NetSdkBitBuffer>(base, buffer)->failed == 0;
    return;
  }
  const OLFieldGroup& f = PeerMgr(base)->peerFields;
  ctx.r3.u64 = vel::online::ReadRecordFields(ctx, base, f.descs, f.count, data, buffer);
}

// (peer, buffer): the kit's part, then every peer field.
KILN_GUEST_FUNCTION(vel_OLNetPlayer_Write, 0x821C5688) {
  const uint32_t peer = ctx.r3.u32, buffer = ctx.r4.u32;
  vel::netsdk::AddRef(base, buffer);
  vel::guest::Call(&NetSdkPlayer_write, ctx, base, peer, buffer);
  vel::guest::Call(&vel_OLNetPlayer_WriteFields, ctx, base, peer, buffer, 0u);
  vel::netsdk::ReleaseRef(ctx, base, buffer);
}

// (peer, buffer) -> ok
KILN_GUEST_FUNCTION(vel_OLNetPlayer_Read, 0x821C58B0) {
  const uint32_t peer = ctx.r3.u32, buffer = ctx.r4.u32;
  bool ok = vel::guest::Call<bool>(&NetSdkPlayer_read, ctx, base, peer, buffer);
  if (ok) ok = vel::guest::Call<bool>(&vel_OLNetPlayer_ReadFields, ctx, base, peer, buffer);
  ctx.r3.u64 = ok;
}

// (peer, record) -> 1 with the record filled for a peer on another console
KILN_GUEST_FUNCTION(vel_OLNetPlayer_GetConnectionStats, 0x821C5A90) {
  const uint32_t peer = ctx.r3.u32, record = ctx.r4.u32;
  const uint32_t connection = PeerAt(base, peer)->kit.connection;
  if (connection == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t address = vel::guest::Call<uint32_t>(&NetSdkUnicastConnection_getAddress, ctx, base, connection);
  const bool local = vel::guest::Call<bool>(&NetSdkCommonAddr_isLocal, ctx, base, address);
  vel::netsdk::ReleaseRef(ctx, base, address);
  if (local) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t stats = vel::guest::Call<uint32_t>(&NetSdkUnicastConnection_getStatistics, ctx, base, connection);
  const NetSdkConnectionStats* s = Rec<NetSdkConnectionStats>(base, stats);
  OLNetConnectionStats* out = Rec<OLNetConnectionStats>(base, record);
  out->counters[0] = uint32_t(s->messagesSent);
  out->counters[1] = uint32_t(s->messagesReceived);
  out->counters[2] = uint32_t(s->resent);
  out->counters[3] = uint32_t(s->dropped);
  out->counters[4] = uint32_t(s->bytesSent);
  out->latency = float(s->latency);
  ctx.r3.u64 = 1;
}

// (peer) -> its controlled replica is bound to an object that runs
KILN_GUEST_FUNCTION(vel_OLNetPlayer_ControlsLiveReplica, 0x821C5C00) {
  const uint32_t replica = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, ctx.r3.u32);
  const uint32_t object = replica == 0 ? 0 : uint32_t(Rec<OLReplica>(base, replica)->boundObject);
  const bool live = object != 0 && (Load32(base, object + kPeerObjFlags) & kPeerObjSkip) == 0;
  vel::netsdk::ReleaseRef(ctx, base, replica);
  ctx.r3.u64 = live;
}

// (peer, user command) -> 1 when a command was produced
KILN_GUEST_FUNCTION(vel_OLNetPlayer_TakeCommand, 0x821C5C70) {
  const uint32_t peer = ctx.r3.u32, command = ctx.r4.u32;
  const uint32_t embedded = peer + uint32_t(offsetof(OLNetPlayer, command));
  if (!vel::guest::Call<bool>(&vel_OLNetPlayer_ControlsLiveReplica, ctx, base, peer)) {
    Rec<OLNetUserCommand>(base, embedded)->tickCount = 0;
    Rec<OLNetUserCommand>(base, embedded)->taken = 1;
    ctx.r3.u64 = 0;
    return;
  }
  vel::guest::Call(&vel_OLNetUserCommand_CaptureInput, ctx, base, command);
  Rec<OLNetUserCommand>(base, command)->tickCount =
      std::min<uint32_t>(Rec<OLNetUserCommand>(base, embedded)->tickCount, kMaxTicksPerCommand);
  Rec<OLNetUserCommand>(base, embedded)->taken = 1;
  Rec<OLNetUserCommand>(base, embedded)->tickCount = 0;
  if (const uint32_t listener = PeerMgr(base)->client.listener; listener != 0) {
    vel::guest::StackFrame frame(ctx, base, 16);
    Store32(base, frame.local(0), Rec<OLNetUserCommand>(base, command)->extraData);
    vel::guest::CallAt(kPeerDispatchEvent, ctx, base, listener, kPeerCommandEvent, frame.local(0));
  }
  vel::guest::Call(&vel_OLNetUserCommand_KeepPrevious, ctx, base, command, embedded);
  const OLNetUserCommand* c = Rec<OLNetUserCommand>(base, command);
  const OLNetUserCommand* e = Rec<OLNetUserCommand>(base, embedded);
  if (c->inputValues != 0 && e->inputValues != 0)
    std::memmove(Rec<uint8_t>(base, e->inputValues), Rec<uint8_t>(base, c->inputValues),
                 4 * size_t(PeerMgr(base)->commandEntryCount));
  if (c->extraData != 0 && e->extraData != 0)
    std::memmove(Rec<uint8_t>(base, e->extraData), Rec<uint8_t>(base, c->extraData), PeerMgr(base)->commandExtraSize);
  ctx.r3.u64 = 1;
}

// (listener interface at host +4, message) -> handled (a type-29 message)
KILN_GUEST_FUNCTION(vel_OLNetHost_OnMessage, 0x821C9760) {
  const uint32_t host = ctx.r3.u32 - uint32_t(offsetof(OLNetHost, connectionListener));
  const uint32_t message = ctx.r4.u32;
  if (vel::guest::Call<uint32_t>(&NetSdkMessage_getType, ctx, base, message) != vel::netsdk::kPeerMessageType) {
    ctx.r3.u64 = 0;
    return;
  }
  vel::netsdk::AddRef(base, message);
  const uint32_t payload = vel::guest::Call<uint32_t>(&NetSdkMessage_getPayload, ctx, base, message);
  PeerMessage m;
  if (payload != 0 && ReadPeerMessage(ctx, base, payload, m)) {
    if (m.id >= vel::online::kLayerEventFirst && m.id <= vel::online::kLayerEventLast) {
      vel::online::LogPeerDrop("message id of the layer's own events", m.id);
    } else if (m.id == vel::online::kMsgPeerDataProposal) {
      vel::guest::Call(&vel_OLNetHost_OnPeerData, ctx, base, host, message, m.data, m.size);
    } else if (m.mode != 0) {
      vel::guest::Call(&vel_OLNetHost_SendToPlayers, ctx, base, host, m.mode, m.target, m.id, m.data, m.size,
                       uint32_t(m.flag));
    } else if (const uint32_t listener = Rec<OLNetHost>(base, host)->listener; listener != 0) {
      vel::guest::CallAt(kPeerDispatchEvent, ctx, base, listener, m.id, m.data);
    }
    vel::memory::FreeUser(ctx, base, m.data);
  }
  vel::netsdk::ReleaseRef(ctx, base, message);
  ctx.r3.u64 = 1;
}

// (host, message, data, size): a player proposes new peer data.
KILN_GUEST_FUNCTION(vel_OLNetHost_OnPeerData, 0x821C98D0) {
  const uint32_t host = ctx.r3.u32, message = ctx.r4.u32, data = ctx.r5.u32, size = ctx.r6.u32;
  const uint32_t listener = Rec<OLNetHost>(base, host)->listener;
  if (listener == 0 || size > kPeerMaxDataBytes) return;
  const uint32_t list = host + uint32_t(offsetof(OLNetHost, peers));
  vel::guest::StackFrame frame(ctx, base, sizeof(NetSdkBitBuffer) + 16);
  const uint32_t buffer = frame.local(0), answer = frame.local(sizeof(NetSdkBitBuffer));
  vel::guest::Call(&NetSdkBitBuffer_FromBits, ctx, base, buffer, data, size * 8);
  uint8_t id = 0;
  const uint32_t player = vel::netsdk::bits::ReadUInt8(base, buffer, id)
                              ? vel::guest::Call<uint32_t>(&vel_OLNetPlayerList_Find, ctx, base, list, uint32_t(id))
                              : 0u;
  const uint32_t from = vel::guest::Call<uint32_t>(&NetSdkMessage_getConnection, ctx, base, message);
  if (player == 0 || PeerAt(base, player)->kit.connection != from) {
    if (player == 0) vel::online::LogPeerDrop("peer data for a player not in the game", id);
    vel::guest::Call(&NetSdkBitBuffer_Destruct, ctx, base, buffer);
    return;
  }
  {
    const uint32_t block = PeerAt(base, player)->peerData;
    const uint32_t record_size = Load32(base, vel::online::kPeerFieldSize);
    vel::online::ScratchHold saved(ctx, base, record_size);
    if (block != 0) std::memmove(Rec<uint8_t>(base, saved.address()), Rec<uint8_t>(base, block), record_size);
    vel::guest::Call<bool>(&vel_OLNetPlayer_ReadFields, ctx, base, player, buffer);
    OLPeerDataEvent* e = Rec<OLPeerDataEvent>(base, answer);
    std::memset(reinterpret_cast<uint8_t*>(e), 0, 16);
    e->playerId = id;
    e->previous = saved.address();
    e->proposed = block;
    e->accept = 1;
    vel::guest::CallAt(kPeerDispatchEvent, ctx, base, listener, kPeerDataEvent, answer);
    if (Rec<OLPeerDataEvent>(base, answer)->accept != 0) {
      const OLNetPlayerList* l = Rec<OLNetPlayerList>(base, list);
      const uint32_t n = std::min<uint32_t>(l->count, vel::online::kPlayerListSlots);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = Rec<OLNetPlayerList>(base, list)->peers[i];
        if (p != 0) vel::guest::Call(&vel_OLNetPlayer_SendMessage, ctx, base, p, vel::online::kMsgPeerData, data, size, 1u);
      }
    } else {
      if (block != 0) std::memmove(Rec<uint8_t>(base, block), Rec<uint8_t>(base, saved.address()), record_size);
      if (vel::guest::Call<uint32_t>(&vel_OLNetPlayerList_Find, ctx, base, list, uint32_t(id)) == player) {
        Store32(base, answer, uint32_t(id) << 24);
        vel::guest::Call(&vel_OLNetPlayer_SendMessage, ctx, base, player, vel::online::kMsgPeerDataRefused, answer, 4u,
                         1u);
      }
    }
  }
  vel::guest::Call(&NetSdkBitBuffer_Destruct, ctx, base, buffer);
}

KILN_GUEST_ALIAS(vel_OLNet_GetPeerStats, vel_OLNetPlayer_GetConnectionStats);
