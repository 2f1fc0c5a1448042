// Hosting: the host object's start and stop, its per-frame step (server
// step, capture of the replicas no player controls, history samples at the
// network tick), the changed-field mask, and the replication server's
// handler operations on players (admission, notification, join with the
// avatar replica, leave). The replication server is reached by name.
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "netsdk/connection.h"
#include "netsdk/lan_discovery.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "online/session.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::CallByName;

constexpr uint32_t kHostDispatchEvent = 0x820DAE70u;
constexpr uint32_t kHostTickInterval = 0x82067AE8u;
constexpr uint32_t kHostClientRunning = 0x8249B3C4u;
constexpr uint32_t kHostDiscoveryPort = 1200;
constexpr uint32_t kEventAdmit = 42, kEventNotify = 43, kEventJoined = 44, kEventLeft = 45;
constexpr uint32_t kMsgJoined = 99;
constexpr uint32_t kHostHistorySlots = 20;
constexpr uint32_t kHostClassTable = 0x82069CD8u, kHostListenerTable = 0x82069CECu;

OLNetHost* HostRec(uint8_t* base, uint32_t host) { return Rec<OLNetHost>(base, host); }
uint32_t HostPeers(uint32_t host) { return host + uint32_t(offsetof(OLNetHost, peers)); }

uint32_t ReplicaTableOf(PPCContext& ctx, uint8_t* base, uint32_t server) {
  return vel::guest::Call<uint32_t>(&NetSdkServer_getReplicas, ctx, base, server);
}

// Visits every replica of the server's table, holding a reference during
// each visit.
template <typename Visit>
void ForEachServerReplica(PPCContext& ctx, uint8_t* base, uint32_t server, Visit visit) {
  const uint32_t table = ReplicaTableOf(ctx, base, server);
  for (uint32_t node = vel::guest::Call<uint32_t>(&NetSdkIdMap_first, ctx, base, table); node != 0;
       node = vel::guest::Call<uint32_t>(&NetSdkIdMap_advance, ctx, base, node)) {
    const uint32_t replica = Rec<NetSdkIdMapNode>(base, node)->value;
    if (replica == 0) continue;
    vel::netsdk::AddRef(base, replica);
    visit(replica);
    vel::netsdk::ReleaseRef(ctx, base, replica);
  }
}

// Events 43 and 45: player id and peer data.
void SendPlayerEvent(PPCContext& ctx, uint8_t* base, uint32_t listener, uint32_t event, uint32_t player) {
  vel::guest::StackFrame frame(ctx, base, 16);
  Store32(base, frame.local(0), Rec<NetSdkPlayer>(base, player)->id);
  Store32(base, frame.local(4), Rec<OLNetPlayer>(base, player)->peerData);
  vel::guest::CallAt(kHostDispatchEvent, ctx, base, listener, event, frame.local(0));
}

bool HostListFull(uint8_t* base, uint32_t host) {
  return HostRec(base, host)->peers.count >= vel::online::kPlayerListSlots;
}

}  // namespace

// (host object, flags)
KILN_GUEST_FUNCTION(vel_OLNetHost_Destroy, 0x821C9B38) {
  const uint32_t host = ctx.r3.u32, flags = ctx.r4.u32;
  HostRec(base, host)->classTable = kHostClassTable;
  HostRec(base, host)->connectionListener = kHostListenerTable;
  vel::guest::Call(&vel_OLNetPlayerList_Clear, ctx, base, HostPeers(host));
  vel::guest::Call(&NetSdkConnectionListener_Destruct, ctx, base, host + uint32_t(offsetof(OLNetHost, connectionListener)));
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, host);
}

// (object, flags): an object with only the kit's counted base.
KILN_GUEST_FUNCTION(vel_OLNet_DeleteRefCounted, 0x821C9BB0) {
  if (ctx.r4.u32 & 1) vel::netsdk::Deallocate(ctx, base, ctx.r3.u32);
}

// (host object, address of the game-info reference, which is released)
KILN_GUEST_FUNCTION(vel_OLNetHost_Start, 0x821C9C00) {
  const uint32_t host = ctx.r3.u32, info_ref = ctx.r4.u32;
  const uint32_t info = info_ref == 0 ? 0 : Load32(base, info_ref);
  if (info == 0 || HostRec(base, host)->server != 0 || *kiln::memory::Translate(base, kHostClientRunning) != 0) {
    if (info_ref != 0) Store32(base, info_ref, 0);
    vel::netsdk::ReleaseRef(ctx, base, info);
    return;
  }
  const float zero = kiln::memory::Load<float>(base, 0x82067AC0u);
  HostRec(base, host)->tickAccumulator = zero;
  HostRec(base, host)->time = zero;
  const uint32_t network = CallByName<uint32_t>("NetSdkSingleton_NetImpl_getInstance", ctx, base);
  const uint32_t store = CallByName<uint32_t>("NetSdkNetImpl_getConnectionStore", ctx, base, network);
  CallByName("NetSdkConnectionStore_addListener", ctx, base, store, host + uint32_t(offsetof(OLNetHost, connectionListener)));

  const uint32_t discovery = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkLANDiscoveryServer));
  vel::guest::Call<bool>(&NetSdkLANDiscoveryServer_Construct, ctx, base, discovery, info, kHostDiscoveryPort);
  HostRec(base, host)->discoveryServer = discovery;

  const uint32_t server = vel::netsdk::Allocate(ctx, base, sizeof(NetSdkServer));
  CallByName("NetSdkServer_Construct", ctx, base, server);
  HostRec(base, host)->server = server;
  vel::netsdk::AddRef(base, info);
  CallByName("NetSdkServer_start", ctx, base, server, info);
  CallByName("NetSdkServer_setTickInterval", ctx, base, server, kiln::memory::Load<float>(base, kHostTickInterval));
  CallByName("NetSdkServer_setHandler", ctx, base, server, host);
  HostRec(base, host)->hosting = 1;
  Store32(base, info_ref, 0);
  vel::netsdk::ReleaseRef(ctx, base, info);
}

// (host object)
KILN_GUEST_FUNCTION(vel_OLNetHost_Stop, 0x821C9D70) {
  const uint32_t host = ctx.r3.u32;
  vel::guest::Call(&vel_OLNetPlayerList_Clear, ctx, base, HostPeers(host));
  if (const uint32_t server = HostRec(base, host)->server; server != 0) {
    vel::guest::CallVirtual(ctx, base, server, 0, 1u);
    HostRec(base, host)->server = 0;
  }
  if (const uint32_t discovery = HostRec(base, host)->discoveryServer; discovery != 0) {
    vel::guest::Call(&NetSdkLANDiscoveryServer_Destruct, ctx, base, discovery);
    vel::netsdk::Deallocate(ctx, base, discovery);
    HostRec(base, host)->discoveryServer = 0;
  }
  const uint32_t network = CallByName<uint32_t>("NetSdkSingleton_NetImpl_getInstance", ctx, base);
  const uint32_t store = CallByName<uint32_t>("NetSdkNetImpl_getConnectionStore", ctx, base, network);
  CallByName("NetSdkConnectionStore_removeListener", ctx, base, store, host + uint32_t(offsetof(OLNetHost, connectionListener)));
  HostRec(base, host)->hosting = 0;
}

// (host object, elapsed time)
KILN_GUEST_FUNCTION(vel_OLNetHost_Update, 0x821C9DF0) {
  const uint32_t host = ctx.r3.u32;
  const float elapsed = float(ctx.f1);
  if (const uint32_t server = HostRec(base, host)->server; server != 0) {
    CallByName("NetSdkServer_step", ctx, base, server, elapsed);
    ForEachServerReplica(ctx, base, server, [&](uint32_t replica) {
      if (Rec<OLReplica>(base, replica)->controller == 0)
        vel::guest::Call(&vel_OLReplica_CaptureBaseState, ctx, base, replica);
    });
    HostRec(base, host)->tickAccumulator = float(HostRec(base, host)->tickAccumulator) + elapsed;
    HostRec(base, host)->time = float(HostRec(base, host)->time) + elapsed;
    if (float(HostRec(base, host)->tickAccumulator) >= kiln::memory::Load<float>(base, kHostTickInterval)) {
      HostRec(base, host)->tickAccumulator = kiln::memory::Load<float>(base, 0x82067AC0u);
      const float time = HostRec(base, host)->time;
      ForEachServerReplica(ctx, base, server, [&](uint32_t replica) {
        OLReplica* r = Rec<OLReplica>(base, replica);
        const uint32_t table = r->fieldTable;
        if (table == 0 || (Rec<OLFieldTable>(base, table)->flags & 1u) == 0 || r->history == 0) return;
        const uint32_t slot = std::min<uint32_t>(r->nextSample, kHostHistorySlots - 1);
        vel::guest::Call(&vel_OLReplica_RecordHistory, ctx, base, replica, slot, time);
        Rec<OLReplica>(base, replica)->nextSample = slot + 1 == kHostHistorySlots ? 0u : slot + 1;
      });
    }
  }
  if (const uint32_t discovery = HostRec(base, host)->discoveryServer; discovery != 0)
    vel::guest::Call(&NetSdkLANDiscoveryServer_update, ctx, base, discovery);
}

// (host object, replica id, mask)
KILN_GUEST_FUNCTION(vel_OLNetHost_MarkReplicaChanged, 0x821C9FB8) {
  const uint32_t host = ctx.r3.u32, id = ctx.r4.u32, mask = ctx.r5.u32;
  const uint32_t server = HostRec(base, host)->server;
  if (HostRec(base, host)->hosting == 0 || server == 0) return;
  const uint32_t node = vel::guest::Call<uint32_t>(&NetSdkIdMap_find, ctx, base, ReplicaTableOf(ctx, base, server), id);
  const uint32_t replica = node == 0 ? 0 : uint32_t(Rec<NetSdkIdMapNode>(base, node)->value);
  if (replica != 0) Rec<NetSdkReplica>(base, replica)->changedMask = Rec<NetSdkReplica>(base, replica)->changedMask | mask;
}

// (host object, -, reference) -> admit byte
KILN_GUEST_FUNCTION(vel_OLNetHost_AcceptPlayer, 0x821CA028) {
  const uint32_t host = ctx.r3.u32, reference = ctx.r5.u32;
  const uint32_t listener = HostRec(base, host)->listener;
  uint32_t admit = 0;
  if (listener != 0 && HostListFull(base, host)) {
    KILN_LOG_WARN(vel, "[online] a player is refused: the game has {} players", vel::online::kPlayerListSlots);
  } else if (listener != 0) {
    vel::guest::StackFrame frame(ctx, base, 16);
    Store32(base, frame.local(0), 0);
    *kiln::memory::Translate(base, frame.local(0)) = 1;
    vel::guest::CallAt(kHostDispatchEvent, ctx, base, listener, kEventAdmit, frame.local(0));
    admit = *kiln::memory::Translate(base, frame.local(0));
  }
  vel::netsdk::ReleaseRef(ctx, base, reference);
  ctx.r3.u64 = admit;
}

// (host object, -, player reference)
KILN_GUEST_FUNCTION(vel_OLNetHost_NotifyPlayer, 0x821CA0A0) {
  const uint32_t host = ctx.r3.u32, player = ctx.r5.u32;
  if (const uint32_t listener = HostRec(base, host)->listener; listener != 0 && player != 0)
    SendPlayerEvent(ctx, base, listener, kEventNotify, player);
  vel::netsdk::ReleaseRef(ctx, base, player);
}

// (host object, -, player reference)
KILN_GUEST_FUNCTION(vel_OLNetHost_OnPlayerJoined, 0x821CA138) {
  const uint32_t host = ctx.r3.u32, player = ctx.r5.u32;
  const uint32_t listener = HostRec(base, host)->listener;
  if (listener == 0 || player == 0 || HostListFull(base, host)) {
    if (listener != 0 && player != 0) KILN_LOG_WARN(vel, "[online] a joining player is ignored: the game is full");
    vel::netsdk::ReleaseRef(ctx, base, player);
    return;
  }
  vel::netsdk::AddRef(base, player);
  OLNetPlayerList* list = &HostRec(base, host)->peers;
  list->peers[uint32_t(list->count)] = player;
  list->count = list->count + 1;
  const uint32_t id = Rec<NetSdkPlayer>(base, player)->id;
  uint32_t index;
  {
    vel::guest::StackFrame frame(ctx, base, 16);
    Store32(base, frame.local(0), id);
    Store32(base, frame.local(4), Rec<OLNetPlayer>(base, player)->peerData);
    Store32(base, frame.local(8), 0);
    vel::guest::CallAt(kHostDispatchEvent, ctx, base, listener, kEventJoined, frame.local(0));
    index = Load32(base, frame.local(8));
  }
  const uint32_t replica = vel::netsdk::Allocate(ctx, base, sizeof(OLReplica));
  vel::guest::Call<uint32_t>(&vel_OLReplica_Construct, ctx, base, replica);
  Rec<OLReplica>(base, replica)->hostAuthority = 1;
  vel::guest::Call(&vel_OLReplica_AllocFieldStorage, ctx, base, replica, index);
  vel::guest::Call(&vel_OLReplica_Bind, ctx, base, replica, 0u, 0u);
  const uint32_t server = HostRec(base, host)->server;
  const uint32_t manager = CallByName<uint32_t>("NetSdkServer_getReplicaManager", ctx, base, server);
  vel::netsdk::AddRef(base, replica);  // the replica manager's
  CallByName("NetSdkServerReplicaManager_add", ctx, base, manager, replica);
  vel::guest::Call(&vel_OLReplica_NotifyBound, ctx, base, replica);
  vel::guest::Call(&vel_OLReplica_SetController, ctx, base, replica, id, 0u);
  vel::netsdk::AddRef(base, player);
  vel::netsdk::AddRef(base, replica);
  CallByName("NetSdkServer_setControlledReplica", ctx, base, server, player, replica);
  {
    vel::guest::StackFrame frame(ctx, base, 16);
    Store32(base, frame.local(0), id);
    vel::guest::Call(&vel_OLNetPlayer_SendMessage, ctx, base, player, kMsgJoined, frame.local(0), 4u, 1u);
  }
  vel::netsdk::ReleaseRef(ctx, base, player);
}

// (host object, -, player reference)
KILN_GUEST_FUNCTION(vel_OLNetHost_OnPlayerLeft, 0x821CA340) {
  const uint32_t host = ctx.r3.u32, player = ctx.r5.u32;
  const uint32_t listener = HostRec(base, host)->listener;
  if (listener != 0 && player != 0) {
    SendPlayerEvent(ctx, base, listener, kEventLeft, player);
    const uint32_t controlled = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, player);
    if (controlled != 0) {
      const uint32_t server = HostRec(base, host)->server;
      const uint32_t manager = CallByName<uint32_t>("NetSdkServer_getReplicaManager", ctx, base, server);
      CallByName("NetSdkServerReplicaManager_remove", ctx, base, manager, controlled);
      vel::netsdk::ReleaseRef(ctx, base, controlled);
    }
    vel::guest::Call(&vel_OLNetPlayerList_Remove, ctx, base, HostPeers(host), uint32_t(Rec<NetSdkPlayer>(base, player)->id));
  }
  vel::netsdk::ReleaseRef(ctx, base, player);
}

namespace {
const kiln::ImageClassSlot kHostSlots[] = {{&vel_OLNetHost_Destroy, 0},       {&vel_OLNetHost_AcceptPlayer, 0},
                                           {&vel_OLNetHost_NotifyPlayer, 0},  {&vel_OLNetHost_OnPlayerJoined, 0},
                                           {&vel_OLNetHost_OnPlayerLeft, 0}};
// The message listener interface: the kit listener's destructor, then the
// message operation.
const kiln::ImageClassSlot kHostListenerSlots[] = {{&NetSdkObject_DeletingDtor, 0}, {&vel_OLNetHost_OnMessage, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetHost", kHostClassTable, kHostSlots);
KILN_IMAGE_CLASS_TABLE("OLNetHost listener", kHostListenerTable, kHostListenerSlots);

KILN_GUEST_ALIAS(vel_OLNetHost_Shutdown, vel_OLNetHost_Stop);
