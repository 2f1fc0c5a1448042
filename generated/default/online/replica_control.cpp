// Which player controls a replica: the client's view (from the replicated
// owner field), the host's change with its physics marks, and the host
// moving a player's control to another replica. Gaining or losing a
// controller tells the object's logic instance (event 49) and switches its
// player-driven flag.
#include "base/record.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "online/player.h"
#include "online/replica.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kControlDispatchEvent = 0x820DAE70u;
constexpr uint32_t kControlAddFlags = 0x821CF898u, kControlRemoveFlags = 0x821CF8F0u;
constexpr uint32_t kControlClient = 0x8249B39Cu;
constexpr uint32_t kEventController = 49;
// Event 49's values.
constexpr uint32_t kControlLocalGained = 0, kControlClientLost = 1, kControlHostLost = 2, kControlHostGained = 3,
                   kControlRemoteGained = 4;
constexpr uint32_t kControlObjLogic = 20, kControlObjBody = 24;
constexpr uint32_t kControlInstanceFlags = 124, kControlPlayerDriven = 0x800u;
constexpr uint32_t kControlBodyFlags = 304, kControlBodyPhysics = 776;
constexpr uint32_t kControlBodyDriven = 0x08000000u, kControlPhysicsDriven = 0x20000000u;

uint32_t ControlInstance(uint8_t* base, uint32_t replica) {
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  return object == 0 ? 0 : Load32(base, object + kControlObjLogic);
}

void SetPlayerDriven(uint8_t* base, uint32_t instance, bool on) {
  const uint32_t flags = Load32(base, instance + kControlInstanceFlags);
  Store32(base, instance + kControlInstanceFlags, on ? flags | kControlPlayerDriven : flags & ~kControlPlayerDriven);
}

// Sends event 49 and gives back the value as the handler left it.
uint32_t SendControllerEvent(PPCContext& ctx, uint8_t* base, uint32_t instance, uint32_t value) {
  vel::guest::StackFrame frame(ctx, base, 16);
  Store32(base, frame.local(0), value);
  vel::guest::CallAt(kControlDispatchEvent, ctx, base, instance, kEventController, frame.local(0));
  return Load32(base, frame.local(0));
}

}  // namespace

// (replica, controller id): the client's side.
KILN_GUEST_FUNCTION(vel_OLReplica_ApplyController, 0x821C91F0) {
  const uint32_t replica = ctx.r3.u32, id = ctx.r4.u32;
  const uint32_t old = Rec<OLReplica>(base, replica)->controller;
  const uint32_t list = kControlClient + uint32_t(offsetof(OLNetClient, peers));
  const uint32_t old_peer = vel::guest::Call<uint32_t>(&vel_OLNetPlayerList_Find, ctx, base, list, old);
  const uint32_t new_peer = vel::guest::Call<uint32_t>(&vel_OLNetPlayerList_Find, ctx, base, list, id);
  if ((old == 0) != (id == 0)) {
    const uint32_t local = Rec<OLNetClient>(base, kControlClient)->localPlayer;
    uint32_t value = kControlRemoteGained;
    if (id == 0) {
      value = kControlClientLost;
    } else if (local != 0 && Rec<NetSdkPlayer>(base, local)->id == id) {
      value = kControlLocalGained;
    }
    if (const uint32_t instance = ControlInstance(base, replica); instance != 0) {
      value = SendControllerEvent(ctx, base, instance, value);
      SetPlayerDriven(base, instance, value == kControlLocalGained);
    }
  }
  if (old_peer != 0 && Rec<NetSdkPlayer>(base, old_peer)->controlledReplica == replica)
    vel::guest::Call(&NetSdkPlayer_setControlledReplica, ctx, base, old_peer, 0u);
  if (new_peer != 0 && Rec<NetSdkPlayer>(base, new_peer)->controlledReplica != replica)
    vel::guest::Call(&NetSdkPlayer_setControlledReplica, ctx, base, new_peer, replica);
  Rec<OLReplica>(base, replica)->controller = id;
}

// (replica, controller id, notify): the host's side.
KILN_GUEST_FUNCTION(vel_OLReplica_SetController, 0x821C93F0) {
  const uint32_t replica = ctx.r3.u32, id = ctx.r4.u32;
  const bool notify = uint8_t(ctx.r5.u32) != 0;
  const uint32_t old = Rec<OLReplica>(base, replica)->controller;
  if ((old == 0) != (id == 0)) {
    const bool gained = id != 0;
    const uint32_t instance = ControlInstance(base, replica);
    if (instance != 0 && notify)
      SendControllerEvent(ctx, base, instance, gained ? kControlHostGained : kControlHostLost);
    const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
    const uint32_t body = object == 0 ? 0 : Load32(base, object + kControlObjBody);
    if (body != 0) {
      const uint32_t flags = Load32(base, body + kControlBodyFlags);
      Store32(base, body + kControlBodyFlags, gained ? flags | kControlBodyDriven : flags & ~kControlBodyDriven);
      vel::guest::CallAt(gained ? kControlAddFlags : kControlRemoveFlags, ctx, base, body + kControlBodyPhysics,
                         kControlPhysicsDriven);
    }
    if (instance != 0) SetPlayerDriven(base, instance, gained);
  }
  Rec<OLReplica>(base, replica)->controller = id;
}

// (host object, peer id, replica id): gives the player a replica that has no
// controller.
KILN_GUEST_FUNCTION(vel_OLNetHost_SetPlayerReplica, 0x821CA440) {
  const uint32_t host = ctx.r3.u32, id = ctx.r4.u32, replica_id = ctx.r5.u32;
  const uint32_t server = Rec<OLNetHost>(base, host)->server;
  if (server == 0) return;
  const uint32_t player = vel::guest::Call<uint32_t>(&vel_OLNetPlayerList_Find, ctx, base,
                                                     host + uint32_t(offsetof(OLNetHost, peers)), id);
  if (player == 0) return;
  const uint32_t replicas = vel::guest::CallByName<uint32_t>("NetSdkServer_getReplicas", ctx, base, server);
  const uint32_t node = replicas == 0 ? 0 : vel::guest::Call<uint32_t>(&NetSdkIdMap_find, ctx, base, replicas, replica_id);
  if (node == 0) return;
  const uint32_t replica = Rec<NetSdkIdMapNode>(base, node)->value;
  if (replica == 0 || Rec<OLReplica>(base, replica)->controller != 0) return;
  const uint32_t old = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, player);
  if (old != 0) {
    vel::guest::Call(&vel_OLReplica_SetController, ctx, base, old, 0u, 1u);
    vel::netsdk::ReleaseRef(ctx, base, old);
  }
  vel::guest::Call(&vel_OLReplica_SetController, ctx, base, replica, id, 1u);
  // The server takes one reference to each and gives them back.
  vel::netsdk::AddRef(base, player);
  vel::netsdk::AddRef(base, replica);
  vel::guest::CallByName("NetSdkServer_setControlledReplica", ctx, base, server, player, replica);
}

KILN_GUEST_ALIAS(vel_OLNetHost_SetControlledReplica, vel_OLNetHost_SetPlayerReplica);
