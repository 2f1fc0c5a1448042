// The host's game messages to players (kit type 30) and their addressing,
// the broadcasts of a player's peer data (message 94) and of the hosted
// game's custom data (message 96), and the rewind of every replica to the
// time a player saw it.
#include <cstring>

#include "base/record.h"
#include "netsdk/connection.h"
#include "online/game_info.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/replica.h"
#include "online/session.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kSendDispatchEvent = 0x820DAE70u;
constexpr uint32_t kRewindLatencyExtra = 0x82067B8Cu;
constexpr uint32_t kSendZero = 0x82067AC0u;

OLNetHost* HostAt(uint8_t* base, uint32_t host) { return Rec<OLNetHost>(base, host); }

uint32_t PlayerCount(uint8_t* base, uint32_t host) {
  return std::min<uint32_t>(HostAt(base, host)->peers.count, vel::online::kPlayerListSlots);
}

void SendBuffer(PPCContext& ctx, uint8_t* base, uint32_t player, uint32_t id, uint32_t buffer) {
  const NetSdkBitBuffer* b = Rec<NetSdkBitBuffer>(base, buffer);
  vel::guest::Call(&vel_OLNetPlayer_SendMessage, ctx, base, player, id, uint32_t(b->data), uint32_t(b->sizeBytes), 1u);
}

}  // namespace

// (player, id, data, length, send flag)
KILN_GUEST_FUNCTION(vel_OLNetPlayer_SendMessage, 0x821CA760) {
  const uint32_t player = ctx.r3.u32, id = ctx.r4.u32, data = ctx.r5.u32, n = ctx.r6.u32, flag = ctx.r7.u32 & 0xFF;
  const uint32_t m = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkMessage));
  vel::guest::Call(&NetSdkMessage_Construct, ctx, base, m, vel::netsdk::kHostMessageType, 0u);
  vel::netsdk::AddRef(base, m);
  const uint32_t payload = vel::guest::Call<uint32_t>(&NetSdkMessage_getPayload, ctx, base, m);
  vel::guest::Call(&NetSdkBitBuffer_writeUInt32, ctx, base, payload, id);
  vel::guest::Call(&NetSdkBitBuffer_writeUInt32, ctx, base, payload, n);
  vel::online::WriteMessageBlock(ctx, base, payload, data, n);
  const uint32_t connection = Rec<NetSdkPlayer>(base, player)->connection;
  if (connection != 0) {
    vel::netsdk::AddRef(base, connection);
    vel::guest::CallVirtual(ctx, base, connection, vel::netsdk::kConnectionSendSlot, m, flag);
    vel::netsdk::ReleaseRef(ctx, base, connection);
  }
  vel::netsdk::ReleaseRef(ctx, base, m);
}

// (host, mode, player id, id, data, length, send flag)
KILN_GUEST_FUNCTION(vel_OLNetHost_SendToPlayers, 0x821CA8A8) {
  const uint32_t host = ctx.r3.u32, mode = ctx.r4.u32, target = ctx.r5.u32, id = ctx.r6.u32;
  const uint32_t data = ctx.r7.u32, n = ctx.r8.u32, flag = ctx.r9.u32 & 0xFF;
  const uint32_t list = host + uint32_t(offsetof(OLNetHost, peers));
  auto send = [&](uint32_t player) {
    vel::guest::Call(&vel_OLNetPlayer_SendMessage, ctx, base, player, id, data, n, flag);
  };
  switch (mode) {
    case 0:
      if (const uint32_t listener = HostAt(base, host)->listener; listener != 0)
        vel::guest::CallAt(kSendDispatchEvent, ctx, base, listener, id, data);
      break;
    case 1:
      if (const uint32_t p = vel::guest::Call<uint32_t>(&vel_OLNetPlayerList_Find, ctx, base, list, target); p != 0) send(p);
      break;
    case 2:
    case 3:
      for (uint32_t i = 0; i < PlayerCount(base, host); ++i) {
        const uint32_t p = HostAt(base, host)->peers.peers[i];
        if (p == 0) continue;
        if (mode == 3 && vel::guest::Call<uint32_t>(&NetSdkPlayer_getId, ctx, base, p) == (target & 0xFF)) continue;
        send(p);
      }
      break;
    default:
      break;
  }
}

// (host, player id, new peer data)
KILN_GUEST_FUNCTION(vel_OLNetHost_BroadcastPeerData, 0x821CA9C8) {
  const uint32_t host = ctx.r3.u32, id = ctx.r4.u32 & 0xFF, fresh = ctx.r5.u32;
  const uint32_t list = host + uint32_t(offsetof(OLNetHost, peers));
  const int32_t index = vel::guest::Call<int32_t>(&vel_OLNetPlayerList_FindIndex, ctx, base, list, id);
  if (index < 0) return;
  const uint32_t player = HostAt(base, host)->peers.peers[index];
  if (player == 0) return;
  const uint32_t buffer = vel::online::NewSendBuffer(ctx, base);
  vel::online::WritePeerChange(ctx, base, player, fresh, buffer, false);
  for (uint32_t i = 0; i < PlayerCount(base, host); ++i)
    if (const uint32_t p = HostAt(base, host)->peers.peers[i]; p != 0)
      SendBuffer(ctx, base, p, vel::online::kMsgPeerData, buffer);
  vel::netsdk::ReleaseRef(ctx, base, buffer);
}

// (host, new custom data): every field to a player the first time, the
// changed ones afterwards.
KILN_GUEST_FUNCTION(vel_OLNetHost_BroadcastGameInfo, 0x821CABD0) {
  const uint32_t host = ctx.r3.u32, fresh = ctx.r4.u32;
  const uint32_t discovery = HostAt(base, host)->discoveryServer;
  const uint32_t info = discovery == 0 ? 0 : Load32(base, discovery);
  if (info == 0) return;
  vel::netsdk::AddRef(base, info);
  const uint32_t full = vel::online::NewSendBuffer(ctx, base), delta = vel::online::NewSendBuffer(ctx, base);
  {
    const uint32_t size = Rec<OLNetMgr>(base, vel::online::kNetMgr)->gameInfoFields.size;
    const uint32_t block = Rec<OLNetGameInfo>(base, info)->customData;
    vel::online::ScratchHold old(ctx, base, size);
    if (block != 0) {
      std::memmove(Rec<uint8_t>(base, old.address()), Rec<uint8_t>(base, block), size);
      std::memmove(Rec<uint8_t>(base, block), Rec<uint8_t>(base, fresh), size);
    }
    vel::guest::Call(&vel_OLNetGameInfo_WriteFields, ctx, base, info, full, 0u);
    vel::guest::Call(&vel_OLNetGameInfo_WriteFields, ctx, base, info, delta, old.address());
  }
  for (uint32_t i = 0; i < PlayerCount(base, host); ++i) {
    const uint32_t p = HostAt(base, host)->peers.peers[i];
    if (p == 0) continue;
    OLNetPlayer* player = Rec<OLNetPlayer>(base, p);
    SendBuffer(ctx, base, p, vel::online::kMsgGameInfo, player->cleared60 != 0 ? delta : full);
    Rec<OLNetPlayer>(base, p)->cleared60 = 1;
  }
  vel::netsdk::ReleaseRef(ctx, base, full);
  vel::netsdk::ReleaseRef(ctx, base, delta);
  vel::netsdk::ReleaseRef(ctx, base, info);
}

// (host, player id)
KILN_GUEST_FUNCTION(vel_OLNetHost_RewindForPlayer, 0x821CA560) {
  const uint32_t host = ctx.r3.u32, id = ctx.r4.u32;
  const uint32_t server = HostAt(base, host)->server;
  if (server == 0) return;
  const uint32_t list = host + uint32_t(offsetof(OLNetHost, peers));
  const uint32_t player = vel::guest::Call<uint32_t>(&vel_OLNetPlayerList_Find, ctx, base, list, id);
  if (player == 0) return;
  float latency = kiln::memory::Load<float>(base, kSendZero);
  if (const uint32_t connection = Rec<NetSdkPlayer>(base, player)->connection; connection != 0) {
    const uint32_t address = vel::guest::Call<uint32_t>(&NetSdkUnicastConnection_getAddress, ctx, base, connection);
    const bool local = vel::guest::Call<bool>(&NetSdkCommonAddr_isLocal, ctx, base, address);
    vel::netsdk::ReleaseRef(ctx, base, address);
    if (!local) {
      const uint32_t stats = vel::guest::Call<uint32_t>(&NetSdkUnicastConnection_getStatistics, ctx, base, connection);
      latency = Rec<NetSdkConnectionStats>(base, stats)->latency;
    }
  }
  const float t = float(HostAt(base, host)->time) - (latency + kiln::memory::Load<float>(base, kRewindLatencyExtra));
  const uint32_t controlled = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, player);
  const uint32_t controlled_id = controlled == 0 ? 0u : uint32_t(Rec<NetSdkReplica>(base, controlled)->id);
  vel::netsdk::ReleaseRef(ctx, base, controlled);
  const uint32_t replicas = vel::guest::Call<uint32_t>(&NetSdkServer_getReplicas, ctx, base, server);
  for (uint32_t node = vel::guest::Call<uint32_t>(&NetSdkIdMap_first, ctx, base, replicas); node != 0;
       node = vel::guest::Call<uint32_t>(&NetSdkIdMap_advance, ctx, base, node)) {
    const uint32_t replica = Rec<NetSdkIdMapNode>(base, node)->value;
    if (replica != 0 && Rec<NetSdkReplica>(base, replica)->id != controlled_id)
      vel::guest::Call(&vel_OLReplica_Rewind, ctx, base, replica, t);
  }
}

KILN_GUEST_ALIAS(vel_OLNetHost_RewindForPeer, vel_OLNetHost_RewindForPlayer);
KILN_GUEST_ALIAS(vel_OLNetHost_SendEvent, vel_OLNetHost_SendToPlayers);
KILN_GUEST_ALIAS(vel_OLNetHost_BroadcastSessionData, vel_OLNetHost_BroadcastGameInfo);
KILN_GUEST_ALIAS(vel_OLNetHost_SendPeerData, vel_OLNetHost_BroadcastPeerData);
