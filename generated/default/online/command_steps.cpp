// Controlled replicas driven by user commands: the host's replay of a
// command that arrived from the replica's player, the client's predicted
// step with the command just generated, and the marks on the bodies of all
// controlled replicas that both runs take off and put back.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/session.h"
#include "online/user_command.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kStepAddFlags = 0x821CF898u, kStepRemoveFlags = 0x821CF8F0u;
constexpr uint32_t kStepObjFlags = 12, kStepObjLogic = 20, kStepObjBody = 24;
constexpr uint32_t kStepObjSkip = 0x02u | 0x04u;
constexpr uint32_t kStepBodyFlags = 304, kStepBodyPhysics = 776;
constexpr uint32_t kStepControlledBody = 0x08000000u, kStepControlledPhysics = 0x20000000u;
constexpr uint32_t kStepHostPlayers = 255;

OLNetMgr* StepMgr(uint8_t* base) { return Rec<OLNetMgr>(base, vel::online::kNetMgr); }

void MarkOne(PPCContext& ctx, uint8_t* base, uint32_t replica, bool set) {
  if (replica == 0) return;
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  const uint32_t body = object == 0 ? 0 : Load32(base, object + kStepObjBody);
  if (body == 0) return;
  const uint32_t flags = Load32(base, body + kStepBodyFlags);
  Store32(base, body + kStepBodyFlags, set ? flags | kStepControlledBody : flags & ~kStepControlledBody);
  vel::guest::CallAt(set ? kStepAddFlags : kStepRemoveFlags, ctx, base, body + kStepBodyPhysics,
                     kStepControlledPhysics);
}

// The host walks its players' controlled replicas; a client every replica of
// its replication client.
void MarkControlled(PPCContext& ctx, uint8_t* base, uint32_t replica, bool set) {
  OLNetMgr* m = StepMgr(base);
  if (Rec<OLReplica>(base, replica)->hostAuthority != 0) {
    const uint32_t count = std::min<uint32_t>(m->host.peers.count, kStepHostPlayers);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t player = StepMgr(base)->host.peers.peers[i];
      if (player == 0) continue;
      const uint32_t controlled = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, player);
      MarkOne(ctx, base, controlled, set);
      vel::netsdk::ReleaseRef(ctx, base, controlled);
    }
    return;
  }
  const uint32_t client = m->client.client;
  if (client == 0) return;
  uint32_t node = vel::guest::Call<uint32_t>(&NetSdkIdMap_first, ctx, base, client + vel::netsdk::kClientReplicaTable);
  for (; node != 0; node = vel::guest::Call<uint32_t>(&NetSdkIdMap_advance, ctx, base, node))
    MarkOne(ctx, base, Rec<NetSdkIdMapNode>(base, node)->value, set);
}

void CopyCommandBlock(uint8_t* base, uint32_t to, uint32_t from, uint32_t size) {
  if (to != 0 && from != 0 && size != 0) std::memmove(Rec<uint8_t>(base, to), Rec<uint8_t>(base, from), size);
}

}  // namespace

// (replica)
KILN_GUEST_FUNCTION(vel_OLNetMgr_ClearControlledPhysicsFlag, 0x821C8720) { MarkControlled(ctx, base, ctx.r3.u32, false); }

// (replica)
KILN_GUEST_FUNCTION(vel_OLNetMgr_SetControlledPhysicsFlag, 0x821C8858) { MarkControlled(ctx, base, ctx.r3.u32, true); }

// (data interface, user command, flag)
KILN_GUEST_FUNCTION(vel_OLReplica_RunCommands, 0x821C8348) {
  const uint32_t replica = ctx.r3.u32 - uint32_t(offsetof(NetSdkReplica, dataTable));
  const uint32_t command = ctx.r4.u32;
  const bool flag = uint8_t(ctx.r5.u32) != 0;
  OLReplica* r = Rec<OLReplica>(base, replica);
  const uint32_t object = r->boundObject;
  if (object == 0 || Load32(base, object + kStepObjLogic) == 0) return;
  const bool host = r->hostAuthority != 0;
  if (!host && r->updated == 0 && !flag) vel::guest::Call(&vel_OLReplica_MarkUpdated, ctx, base, replica);
  vel::guest::Call(&vel_OLNetMgr_ClearControlledPhysicsFlag, ctx, base, replica);

  uint32_t start = 0;
  if (!flag) {
    start = Rec<OLNetUserCommand>(base, command)->previous;
  } else if (host) {
    start = Rec<OLReplica>(base, replica)->ownedObject;
    if (start == 0) {
      start = vel::guest::Call<uint32_t>(&NetSdk_Allocate, ctx, base, uint32_t(sizeof(OLNetUserCommand)));
      vel::guest::Call(&vel_OLNetUserCommand_Construct, ctx, base, start);
      Rec<OLReplica>(base, replica)->ownedObject = start;
    }
  }
  const uint32_t n = Rec<OLNetUserCommand>(base, command)->tickCount;
  if (n >= 2 && start != 0) {
    vel::guest::Call(&vel_OLNetUserCommand_ApplyToInput, ctx, base, start, 0u, 0u);
    for (uint32_t i = 1; i < n; ++i) vel::guest::Call(&vel_OLReplica_FinishStep, ctx, base, replica, uint32_t(flag), start);
  }

  if (flag && host) {
    const uint32_t own = Rec<OLReplica>(base, replica)->ownedObject;
    vel::guest::Call(&vel_OLNetUserCommand_KeepPrevious, ctx, base, command, own);
    const OLNetUserCommand* c = Rec<OLNetUserCommand>(base, command);
    const OLNetUserCommand* o = Rec<OLNetUserCommand>(base, own);
    CopyCommandBlock(base, o->inputValues, c->inputValues, 4 * uint32_t(StepMgr(base)->commandEntryCount));
    CopyCommandBlock(base, o->extraData, c->extraData, StepMgr(base)->commandExtraSize);
  }
  vel::guest::Call(&vel_OLNetUserCommand_ApplyToInput, ctx, base, command, 0u, 0u);
  const uint32_t final_flag = flag || Rec<OLReplica>(base, replica)->unseenLogicState != 0 ? 1u : 0u;
  vel::guest::Call(&vel_OLReplica_FinishStep, ctx, base, replica, final_flag, command);

  vel::guest::Call(&vel_OLNetMgr_SetControlledPhysicsFlag, ctx, base, replica);
  if (host) vel::guest::Call(&vel_OLReplica_CaptureBaseState, ctx, base, replica);
}

// (replica, user command)
KILN_GUEST_FUNCTION(vel_OLReplica_ClientStep, 0x821C8168) {
  const uint32_t replica = ctx.r3.u32, command = ctx.r4.u32;
  const uint32_t count = Load32(base, vel::online::kLogicInputCount);
  const vel::online::ScratchHold saved_companion(ctx, base, count * 4);
  const vel::online::ScratchHold saved_values(ctx, base, count * 4);
  vel::guest::Call(&vel_OLNetUserCommand_ApplyToInput, ctx, base, command, saved_companion.address(),
                   saved_values.address());

  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  if (object != 0 && Load32(base, object + kStepObjLogic) != 0 && (Load32(base, object + kStepObjFlags) & kStepObjSkip) == 0) {
    vel::guest::Call(&vel_OLNetMgr_ClearControlledPhysicsFlag, ctx, base, replica);
    vel::guest::Call(&vel_OLReplica_FinishStep, ctx, base, replica, 1u, command);
    vel::guest::Call(&vel_OLNetMgr_SetControlledPhysicsFlag, ctx, base, replica);
    CopyCommandBlock(base, Load32(base, vel::online::kLogicInputCompanion), saved_companion.address(), count * 4);
    CopyCommandBlock(base, Load32(base, vel::online::kLogicInputValues), saved_values.address(), count * 4);
  }
}
