// The client object's answers to the replication client: peers joining,
// leaving and changing status (events 46 to 48), the local player's user
// command, replicas arriving (event 37, interpolation), control changing,
// fresh state for the local player's replica; and the client's messages to
// the host (kit type 29, the local peer's data as message 93).
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/connection.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/replica.h"
#include "online/session.h"
#include "online/user_command.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::CallByName;

constexpr uint32_t kCallbackDispatchEvent = 0x820DAE70u;
constexpr uint32_t kInterpolationFloat = 0x82067B8Cu;
constexpr uint32_t kEventPeerJoined = 46, kEventPeerLeft = 47, kEventPeerStatus = 48, kEventReplicaBound = 37;

OLNetClient* CbClient(uint8_t* base, uint32_t c) { return Rec<OLNetClient>(base, c); }
uint32_t CbPeers(uint32_t c) { return c + uint32_t(offsetof(OLNetClient, peers)); }

// Events 46 to 48: peer id, custom data, and for 48 the status byte.
void PeerEvent(PPCContext& ctx, uint8_t* base, uint32_t c, uint32_t event, uint32_t id, uint32_t data,
               int32_t status = -1) {
  const uint32_t listener = CbClient(base, c)->listener;
  if (listener == 0) return;
  vel::guest::StackFrame frame(ctx, base, 16);
  std::memset(frame.host(0), 0, 12);
  Store32(base, frame.local(0), id);
  Store32(base, frame.local(4), data);
  if (status >= 0) *frame.host(8) = uint8_t(status);
  vel::guest::CallAt(kCallbackDispatchEvent, ctx, base, listener, event, frame.local(0));
}

void SetInterpolationActive(PPCContext& ctx, uint8_t* base, uint32_t replica, bool active, uint32_t reference) {
  const uint32_t data = CallByName<uint32_t>("NetSdkClientReplicaData_getInterpolationData", ctx, base, replica);
  if (data != 0) CallByName("NetSdkInterpolationData_setActive", ctx, base, data, uint32_t(active), reference);
}

}  // namespace

// (client, peer reference)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnPeerJoined, 0x821BFE28) {
  const uint32_t c = ctx.r3.u32, peer = ctx.r4.u32;
  if (CbClient(base, c)->listener != 0 && peer != 0) {
    if (CbClient(base, c)->peers.count >= vel::online::kPlayerListSlots) {
      KILN_LOG_WARN(vel, "[online] a joining peer is ignored: the client knows {} peers", vel::online::kPlayerListSlots);
    } else {
      vel::netsdk::AddRef(base, peer);
      OLNetPlayerList* list = &CbClient(base, c)->peers;
      list->peers[uint32_t(list->count)] = peer;
      list->count = list->count + 1;
      const uint32_t id = Rec<NetSdkPlayer>(base, peer)->id;
      if (const uint32_t kit = CbClient(base, c)->client; kit != 0) {
        for (uint32_t node = vel::guest::Call<uint32_t>(&NetSdkIdMap_first, ctx, base, kit + vel::netsdk::kClientReplicaTable);
             node != 0; node = vel::guest::Call<uint32_t>(&NetSdkIdMap_advance, ctx, base, node)) {
          const uint32_t replica = Rec<NetSdkIdMapNode>(base, node)->value;
          if (replica != 0 && Rec<OLReplica>(base, replica)->controller == id) {
            vel::guest::Call(&NetSdkPlayer_setControlledReplica, ctx, base, peer, replica);
            break;
          }
        }
      }
      PeerEvent(ctx, base, c, kEventPeerJoined, id, Rec<OLNetPlayer>(base, peer)->peerData);
    }
  }
  vel::netsdk::ReleaseRef(ctx, base, peer);
}

// (client, peer id)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnPeerLeft, 0x821BFFC0) {
  const uint32_t c = ctx.r3.u32, id = ctx.r4.u32 & 0xFF;
  if (CbClient(base, c)->listener == 0) return;
  const int32_t index = vel::guest::Call<int32_t>(&vel_OLNetPlayerList_FindIndex, ctx, base, CbPeers(c), id);
  const uint32_t peer = index < 0 ? 0 : uint32_t(CbClient(base, c)->peers.peers[index]);
  PeerEvent(ctx, base, c, kEventPeerLeft, id, peer == 0 ? 0u : uint32_t(Rec<OLNetPlayer>(base, peer)->peerData));
  vel::guest::Call(&vel_OLNetPlayerList_Remove, ctx, base, CbPeers(c), id);
}

// (client, peer reference, status byte)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnPeerStatus, 0x821C0038) {
  const uint32_t c = ctx.r3.u32, peer = ctx.r4.u32;
  const uint8_t status = uint8_t(ctx.r5.u32);
  if (peer != 0)
    PeerEvent(ctx, base, c, kEventPeerStatus, Rec<NetSdkPlayer>(base, peer)->id, Rec<OLNetPlayer>(base, peer)->peerData,
              status);
  vel::netsdk::ReleaseRef(ctx, base, peer);
}

// (command-generator interface, peer reference, user-command reference)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnMakeCommand, 0x821BEE50) {
  const uint32_t peer = ctx.r4.u32, command = ctx.r5.u32;
  if (peer != 0 && command != 0) vel::guest::Call<uint32_t>(&vel_OLNetPlayer_TakeCommand, ctx, base, peer, command);
  vel::netsdk::ReleaseRef(ctx, base, peer);
}

// (replica listener interface, replica reference)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnReplicaCreated, 0x821BFCC0) {
  const uint32_t replica = ctx.r4.u32;
  if (replica == 0) return;
  vel::guest::Call(&vel_OLReplica_Bind, ctx, base, replica, 0u, 0u);
  vel::guest::Call(&vel_OLReplica_ApplyBaseState, ctx, base, replica, 0u);
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  if (const uint32_t instance = object == 0 ? 0 : Load32(base, object + 20); instance != 0) {
    vel::guest::StackFrame frame(ctx, base, 16);
    Store32(base, frame.local(0), Rec<NetSdkReplica>(base, replica)->id);
    vel::guest::CallAt(kCallbackDispatchEvent, ctx, base, instance, kEventReplicaBound, frame.local(0));
  }
  const uint32_t data = CallByName<uint32_t>("NetSdkClientReplicaData_createInterpolationData", ctx, base, replica);
  const uint32_t other = vel::netsdk::Allocate(ctx, base, sizeof(OLReplica));
  vel::guest::Call<uint32_t>(&vel_OLReplica_Construct, ctx, base, other);
  vel::guest::Call(&vel_OLReplica_AllocFieldStorage, ctx, base, other, uint32_t(Rec<OLReplica>(base, replica)->fieldTableIndex));
  if (data != 0) {
    CallByName("NetSdkInterpolationData_setTarget", ctx, base, data, other + 8);
    vel::netsdk::AddRef(base, replica);
    CallByName("NetSdkInterpolationData_setActive", ctx, base, data, 1u, replica);
    CallByName("NetSdkInterpolationData_setFloat", ctx, base, data, kiln::memory::Load<float>(base, kInterpolationFloat));
  }
  vel::netsdk::ReleaseRef(ctx, base, replica);
}

// (replica listener interface, replica reference)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnReplicaNotice, 0x821BFE20) { vel::netsdk::ReleaseRef(ctx, base, ctx.r4.u32); }

// (replica listener interface, peer reference, previous replica reference)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnControlChanged, 0x821C00D8) {
  const uint32_t peer = ctx.r4.u32, previous = ctx.r5.u32;
  const uint32_t now = peer == 0 ? 0 : vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, peer);
  if (now != 0) SetInterpolationActive(ctx, base, now, false, 0u);
  if (previous != 0) {
    vel::guest::Call(&vel_OLReplica_ApplyController, ctx, base, previous, 0u);
    vel::netsdk::AddRef(base, previous);
    SetInterpolationActive(ctx, base, previous, true, previous);
  }
  if (now != 0) vel::guest::Call(&vel_OLReplica_ApplyController, ctx, base, now, uint32_t(Rec<NetSdkPlayer>(base, peer)->id));
  vel::netsdk::ReleaseRef(ctx, base, now);
  vel::netsdk::ReleaseRef(ctx, base, peer);
  vel::netsdk::ReleaseRef(ctx, base, previous);
}

// (replica-state interface at client +12, replica reference)
KILN_GUEST_FUNCTION(vel_OLNetClient_OnControlledState, 0x821BF310) {
  const uint32_t c = ctx.r3.u32 - 12, replica = ctx.r4.u32;
  const uint32_t local = CbClient(base, c)->localPlayer;
  const uint32_t controlled = local == 0 ? 0 : vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, local);
  vel::netsdk::ReleaseRef(ctx, base, controlled);
  if (replica != 0 && controlled == replica) {
    const uint32_t command = local + uint32_t(offsetof(OLNetPlayer, command));
    const uint32_t n = Rec<OLNetUserCommand>(base, command)->tickCount;
    bool done = false;
    if (Rec<OLReplica>(base, replica)->updated == 0) {
      if (n == 0) {
        vel::guest::Call(&vel_OLReplica_ApplyBaseState, ctx, base, replica, 1u);
        done = true;
      } else {
        vel::guest::Call(&vel_OLReplica_MarkUpdated, ctx, base, replica);
      }
    }
    if (!done) {
      if (n != 0) {
        vel::guest::Call(&vel_OLNetMgr_ClearControlledPhysicsFlag, ctx, base, replica);
        vel::guest::Call(&vel_OLNetUserCommand_ApplyToInput, ctx, base, command, 0u, 0u);
        for (uint32_t i = 0; i < n; ++i) vel::guest::Call(&vel_OLReplica_FinishStep, ctx, base, replica, 0u, command);
        vel::guest::Call(&vel_OLNetMgr_SetControlledPhysicsFlag, ctx, base, replica);
      }
      Rec<OLReplica>(base, replica)->updated = 0;
      Rec<OLReplica>(base, replica)->unseenLogicState = 0;
    }
  }
  vel::netsdk::ReleaseRef(ctx, base, replica);
}

// (client, mode, target, id, data, length, send flag)
KILN_GUEST_FUNCTION(vel_OLNetClient_SendMessage, 0x821C01E0) {
  const uint32_t c = ctx.r3.u32, mode = ctx.r4.u32, target = ctx.r5.u32, id = ctx.r6.u32;
  const uint32_t data = ctx.r7.u32, n = ctx.r8.u32, flag = ctx.r9.u32 & 0xFF;
  const uint32_t m = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkMessage));
  vel::guest::Call(&NetSdkMessage_Construct, ctx, base, m, vel::netsdk::kPeerMessageType, 0u);
  vel::netsdk::AddRef(base, m);
  const uint32_t payload = vel::guest::Call<uint32_t>(&NetSdkMessage_getPayload, ctx, base, m);
  vel::netsdk::bits::WriteRangedUInt32(ctx, base, payload, mode, 0, 3, false);
  if (mode == 1) vel::netsdk::bits::WriteUInt8(ctx, base, payload, uint8_t(target));
  vel::netsdk::bits::WriteUInt32(ctx, base, payload, id);
  vel::netsdk::bits::WriteUInt32(ctx, base, payload, n);
  vel::online::WriteMessageBlock(ctx, base, payload, data, n);
  vel::netsdk::bits::WriteBool(ctx, base, payload, flag != 0);
  const uint32_t kit = CbClient(base, c)->client;
  const uint32_t connection = kit == 0 ? 0 : CallByName<uint32_t>("NetSdkClient_getConnection", ctx, base, kit);
  if (connection != 0) vel::guest::CallVirtual(ctx, base, connection, vel::netsdk::kConnectionSendSlot, m, flag);
  vel::netsdk::ReleaseRef(ctx, base, connection);
  vel::netsdk::ReleaseRef(ctx, base, m);
}

// (client, new custom data): proposed to the host as message 93; the local
// copy changes when the host echoes it.
KILN_GUEST_FUNCTION(vel_OLNetClient_SendLocalPeerData, 0x821C0378) {
  const uint32_t c = ctx.r3.u32, fresh = ctx.r4.u32;
  const uint32_t local = CbClient(base, c)->localPlayer;
  if (local == 0) return;
  const uint32_t buffer = vel::online::NewSendBuffer(ctx, base);
  vel::online::WritePeerChange(ctx, base, local, fresh, buffer, true);
  const NetSdkBitBuffer* b = Rec<NetSdkBitBuffer>(base, buffer);
  vel::guest::Call(&vel_OLNetClient_SendMessage, ctx, base, c, 0u, 0u, vel::online::kMsgPeerDataProposal,
                   uint32_t(b->data), uint32_t(b->sizeBytes), 1u);
  vel::netsdk::ReleaseRef(ctx, base, buffer);
}

KILN_GUEST_ALIAS(vel_OLNetClient_SendPeerData, vel_OLNetClient_SendLocalPeerData);
