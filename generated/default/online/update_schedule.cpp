// The replica update scheduling object: the replication server advances it
// once per step and asks it, per player, which replicas are due. The game
// logic sets each replica's level for each player through event 97: level
// 10 or more every step, 2 to 9 every (11 - level)th, 0 and 1 every tenth.
#include <cstring>

#include "base/record.h"
#include "netsdk/connection.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/session.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Rec;

constexpr uint32_t kScheduleDispatchEvent = 0x820DAE70u;
constexpr uint32_t kScheduleEvent = 97;
constexpr uint32_t kScheduleDivisors = 10;
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

OLNetSchedule* ScheduleAt(uint8_t* base, uint32_t s) { return Rec<OLNetSchedule>(base, s); }

// (replica id, object handle) of a replica, (0, -1) for none.
std::pair<uint32_t, uint32_t> ReplicaIdentity(PPCContext& ctx, uint8_t* base, uint32_t replica) {
  if (replica == 0) return {0u, kNoHandle};
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  return {uint32_t(Rec<NetSdkReplica>(base, replica)->id),
          object == 0 ? kNoHandle : vel::online::ObjectHandle(ctx, base, object)};
}

// The divisor a level asks for.
uint32_t DivisorOfLevel(uint32_t level) {
  if (level <= 1) return kScheduleDivisors;
  if (level < kScheduleDivisors) return kScheduleDivisors + 1 - level;
  return 1;
}

}  // namespace

// (object, flags)
KILN_GUEST_FUNCTION(vel_OLNetSchedule_Delete, 0x821CAE10) {
  const uint32_t s = ctx.r3.u32, flags = ctx.r4.u32;
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, s);
}

// (object)
KILN_GUEST_FUNCTION(vel_OLNetSchedule_Advance, 0x821CAE60) {
  OLNetSchedule* s = ScheduleAt(base, ctx.r3.u32);
  const uint32_t calls = s->calls + 1;
  uint32_t mask = 1;
  for (uint32_t k = 2; k <= kScheduleDivisors; ++k)
    if (calls % k == 0) mask |= 1u << (k - 1);
  s->calls = calls;
  s->mask = mask;
}

// (object, player, replica set): the set is a kit id map of the replicas due.
KILN_GUEST_FUNCTION(vel_OLNetSchedule_Collect, 0x821CAFD0) {
  const uint32_t s = ctx.r3.u32, player = ctx.r4.u32, set = ctx.r5.u32;
  const uint32_t server = ScheduleAt(base, s)->server;
  if (server == 0) return;
  const uint32_t listener = Rec<OLNetHost>(base, vel::online::kHostObject)->listener;
  const uint32_t controlled = vel::guest::Call<uint32_t>(&NetSdkPlayer_getControlledReplica, ctx, base, player);
  vel::guest::StackFrame frame(ctx, base, sizeof(OLScheduleEvent));
  const uint32_t payload = frame.local(0);
  OLScheduleEvent* e = Rec<OLScheduleEvent>(base, payload);
  e->playerId = vel::guest::Call<uint32_t>(&NetSdkPlayer_getId, ctx, base, player);
  const auto [controlled_id, controlled_handle] = ReplicaIdentity(ctx, base, controlled);
  e->controlledId = controlled_id;
  e->controlledHandle = controlled_handle;
  const uint32_t replicas = vel::guest::Call<uint32_t>(&NetSdkServer_getReplicas, ctx, base, server);
  for (uint32_t node = vel::guest::Call<uint32_t>(&NetSdkIdMap_first, ctx, base, replicas); node != 0;
       node = vel::guest::Call<uint32_t>(&NetSdkIdMap_advance, ctx, base, node)) {
    const uint32_t replica = Rec<NetSdkIdMapNode>(base, node)->value;
    if (replica == 0) continue;
    bool due = replica == controlled || listener == 0;
    if (!due) {
      const auto [id, handle] = ReplicaIdentity(ctx, base, replica);
      Rec<OLScheduleEvent>(base, payload)->replicaId = id;
      Rec<OLScheduleEvent>(base, payload)->replicaHandle = handle;
      Rec<OLScheduleEvent>(base, payload)->level = 0;
      vel::guest::CallAt(kScheduleDispatchEvent, ctx, base, listener, kScheduleEvent, payload);
      const uint32_t k = DivisorOfLevel(Rec<OLScheduleEvent>(base, payload)->level);
      due = (ScheduleAt(base, s)->mask >> (k - 1)) & 1u;
    }
    if (due) vel::guest::Call<uint32_t>(&NetSdkIdMap_insert, ctx, base, set, uint32_t(Rec<NetSdkReplica>(base, replica)->id), replica);
  }
  vel::netsdk::ReleaseRef(ctx, base, controlled);
}

namespace {
const kiln::ImageClassSlot kScheduleSlots[] = {
    {&vel_OLNetSchedule_Delete, 0}, {&vel_OLNetSchedule_Advance, 0}, {&vel_OLNetSchedule_Collect, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetSchedule", vel::online::kScheduleClass, kScheduleSlots);
