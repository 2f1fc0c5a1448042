// A received replica state pushed into the game (transform, velocity, the
// logic instance's state words, control), the replica's logic step (state
// commits, event 41) and the client's steps around a received state:
// marking it, interpolating toward the next one, finishing a simulated step.
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "online/net_mgr.h"
#include "online/online.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::CallAt;
using vel::guest::CallByName;

constexpr uint32_t kApplyDispatchEvent = 0x820DAE70u, kPushInstance = 0x820DDC68u, kPopInstance = 0x820DDCD0u,
                   kConcurrentState = 0x820CA950u, kApplyUpdateWorldMatrix = 0x820EFE88u,
                   kApplyController = 0x821C91F0u;
constexpr uint32_t kLogicApiTable = 0x824E637Cu, kNotifyStateChangeEntry = 10;
constexpr uint32_t kStepEventFloat = 0x82067DB0u;
constexpr uint32_t kClientRecord = 0x8249B39Cu;
constexpr uint32_t kEventInterpolated = 40, kEventNetworkStep = 41, kEventStateCommitted = 55;
constexpr uint32_t kPendingSlots = 20;
// A logic instance whose state stays pending however often it is committed
// is given up on after this many commits in one flush.
constexpr uint32_t kMaxCommits = 64;

uint32_t ApplyMode(uint8_t* base, uint32_t table, uint32_t k) { return Rec<OLNetFieldDesc>(base, table + 28 * k)->sendMode; }

float Constant(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }

bool IsLocalPlayer(uint8_t* base, uint32_t id) {
  const uint32_t player = Rec<OLNetClient>(base, kClientRecord)->localPlayer;
  return player != 0 && Rec<NetSdkPlayer>(base, player)->id == id;
}

// Notes the instance's requested state in a client replica's pending list:
// its low byte, unless the list is full or its last byte equals the state.
void NoteRequestedState(PPCContext& ctx, uint8_t* base, uint32_t replica, uint32_t instance) {
  const uint32_t list = Rec<OLReplica>(base, replica)->pendingList;
  const uint32_t count = Rec<OLReplica>(base, replica)->pendingCount;
  if (list == 0 || count >= kPendingSlots) return;
  const uint32_t requested = CallByName<uint32_t>("vel_GLLogicInstance_GetRequestedState", ctx, base, instance) & 0xFFFFu;
  if (count > 0 && *kiln::memory::Translate(base, list + count - 1) == requested) return;
  *kiln::memory::Translate(base, list + count) = uint8_t(requested);
  Rec<OLReplica>(base, replica)->pendingCount = count + 1;
}

}  // namespace

// (replica, with-logic flag)
KILN_GUEST_FUNCTION(vel_OLReplica_ApplyBaseState, 0x821C7700) {
  const uint32_t replica = ctx.r3.u32;
  const bool with_logic = uint8_t(ctx.r4.u32) != 0;
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject, table = Rec<OLReplica>(base, replica)->fieldTable;
  if (object == 0 || table == 0) return;
  const OLReplicaBaseState s = Rec<OLReplica>(base, replica)->state;
  const float one = Constant(base, vel::math::k::kOneA), zero = Constant(base, vel::math::k::kZeroA);
  float m[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? one : zero;
  if (ApplyMode(base, table, 0) != 0)
    for (int c = 0; c < 3; ++c) m[3][c] = s.position[c];
  if (ApplyMode(base, table, 1) != 0)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = s.rows[r][c];
  const uint32_t body = Load32(base, object + 24);
  if (body != 0 && ApplyMode(base, table, 2) != 0)
    for (uint32_t i = 0; i < 3; ++i) kiln::memory::Store<float>(base, body + 460 + 4 * i, s.velocity[i]);

  const uint32_t instance = Load32(base, object + 20);
  if (ApplyMode(base, table, 3) != 0 && instance != 0) {
    CallAt(kPushInstance, ctx, base, instance);
    if (uint32_t block = vel::online::LogicStateBlock(base, instance); block != 0) {
      kiln::memory::Store<uint16_t>(base, block + 2, uint16_t(s.logicStateA));
      Store32(base, block + 12, 0);
    }
    const uint32_t api = Load32(base, kLogicApiTable);
    CallAt(Load32(base, api + 4 * kNotifyStateChangeEntry), ctx, base, instance);
    if (with_logic && Rec<OLReplica>(base, replica)->unseenLogicState == 0 && ApplyMode(base, table, 4) != 0) {
      if (uint32_t block = vel::online::LogicStateBlock(base, instance); block != 0) {
        Store32(base, block + 8, 0);
        kiln::memory::Store<uint16_t>(base, block, uint16_t(s.logicStateB));
      }
    }
    CallAt(kPopInstance, ctx, base);
  }

  const uint32_t controller = Rec<OLReplica>(base, replica)->controller;
  if (ApplyMode(base, table, 5) != 0 && uint32_t(s.owner) != controller && !IsLocalPlayer(base, controller) &&
      !IsLocalPlayer(base, s.owner)) {
    CallAt(kApplyController, ctx, base, replica, uint32_t(s.owner));
  }

  if (body == 0) {
    for (uint32_t i = 0; i < 16; ++i) kiln::memory::Store<float>(base, object + 96 + 4 * i, m[i / 4][i % 4]);
    CallAt(kApplyUpdateWorldMatrix, ctx, base, object);
  } else {
    for (uint32_t i = 0; i < 16; ++i) kiln::memory::Store<float>(base, body + 928 + 4 * i, m[i / 4][i % 4]);
    CallByName("vel_PSBody_RefreshTransform", ctx, base, body);
    CallByName("vel_PSBody_StorePreviousTransform", ctx, base, body);
    vel::guest::CallVirtual(ctx, base, body, 8, one, one);
    Store32(base, body + 304, Load32(base, body + 304) | 0x80000000u);
  }
}

// (replica, flag): one event 55 per pending state change of the object's
// logic instance, each committed after its event.
KILN_GUEST_FUNCTION(vel_OLReplica_FlushStateChanges, 0x821C8660) {
  const uint32_t replica = ctx.r3.u32;
  const uint8_t flag = uint8_t(ctx.r4.u32);
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  const uint32_t instance = object == 0 ? 0 : Load32(base, object + 20);
  if (instance == 0) return;
  vel::guest::StackFrame frame(ctx, base, 16);
  for (uint32_t n = 0; n < kMaxCommits; ++n) {
    if (!CallByName<bool>("vel_GLLogicInstance_IsStateChangePending", ctx, base, instance, 0u, 0xFFFFFFFFu)) break;
    const uint32_t requested = CallByName<uint32_t>("vel_GLLogicInstance_GetRequestedState", ctx, base, instance) & 0xFFFFu;
    const uint32_t concurrent = CallAt<uint32_t>(kConcurrentState, ctx, base, instance, 0u);
    std::memset(frame.host(0), 0, 12);
    *frame.host(0) = flag == 0;
    Store32(base, frame.local(4), concurrent);
    Store32(base, frame.local(8), requested);
    CallAt(kApplyDispatchEvent, ctx, base, instance, kEventStateCommitted, frame.local(0));
    if (uint32_t block = vel::online::LogicStateBlock(base, instance); block != 0) {
      Store32(base, block + 8, 0);
      kiln::memory::Store<uint16_t>(base, block, uint16_t(requested));
    }
  }
}

// (replica, flag, user command)
KILN_GUEST_FUNCTION(vel_OLReplica_StepLogic, 0x821C8518) {
  const uint32_t replica = ctx.r3.u32, command = ctx.r5.u32;
  const uint8_t flag = uint8_t(ctx.r4.u32);
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  const uint32_t instance = object == 0 ? 0 : Load32(base, object + 20);
  if (instance == 0) return;
  vel::guest::Call(&vel_OLReplica_FlushStateChanges, ctx, base, replica, uint32_t(flag));
  if (Rec<OLReplica>(base, replica)->hostAuthority == 0) NoteRequestedState(ctx, base, replica, instance);
  vel::guest::StackFrame frame(ctx, base, 16);
  std::memset(frame.host(0), 0, 12);
  Store32(base, frame.local(0), Load32(base, kStepEventFloat));
  *frame.host(4) = flag == 0;
  Store32(base, frame.local(8), command == 0 ? 0u : Load32(base, command + 16));
  CallAt(kApplyDispatchEvent, ctx, base, instance, kEventNetworkStep, frame.local(0));
  if (Rec<OLReplica>(base, replica)->hostAuthority == 0) NoteRequestedState(ctx, base, replica, instance);
}

KILN_GUEST_FUNCTION(vel_OLReplica_MarkUpdated, 0x821C8EB0) {
  const uint32_t replica = ctx.r3.u32;
  OLReplica* r = Rec<OLReplica>(base, replica);
  r->updated = 1;
  bool seen = false;
  const uint32_t list = r->pendingList;
  const uint32_t count = list == 0 ? 0u : std::min<uint32_t>(r->pendingCount, kPendingSlots);
  for (uint32_t i = 0; i < count && !seen; ++i) seen = *kiln::memory::Translate(base, list + i) == uint32_t(r->state.logicStateA);
  r->unseenLogicState = !seen;
  r->pendingCount = 0;
  vel::guest::Call(&vel_OLReplica_ApplyBaseState, ctx, base, replica, 1u);
}

// (replica, other replica's data interface, factor)
KILN_GUEST_FUNCTION(vel_OLReplica_Interpolate, 0x821C8CD0) {
  const uint32_t replica = ctx.r3.u32, other = ctx.r4.u32 - 8;
  const float t = float(ctx.f1);
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  const uint32_t instance = object == 0 ? 0 : Load32(base, object + 20);
  if (instance == 0 || (Load32(base, object + 12) & 6u) != 0 || !(t > 0.0f)) return;
  vel::guest::Call(&vel_OLReplica_BlendState, ctx, base, replica, replica + uint32_t(offsetof(OLReplica, state)),
                   other + uint32_t(offsetof(OLReplica, state)), t);
  vel::guest::StackFrame frame(ctx, base, 16);
  Store32(base, frame.local(0), Rec<OLReplica>(base, other)->fieldStorage);
  kiln::memory::Store<float>(base, frame.local(4), t);
  CallAt(kApplyDispatchEvent, ctx, base, instance, kEventInterpolated, frame.local(0));
  vel::guest::Call(&vel_OLReplica_ApplyBaseState, ctx, base, replica, 0u);
}

// (replica, logic flag, logic argument)
KILN_GUEST_FUNCTION(vel_OLReplica_FinishStep, 0x821C8F18) {
  const uint32_t replica = ctx.r3.u32, argument = ctx.r5.u32;
  const uint8_t logic = uint8_t(ctx.r4.u32);
  vel::guest::Call(&vel_OLReplica_SnapToWirePrecision, ctx, base, replica);
  const uint32_t table = Rec<OLReplica>(base, replica)->fieldTable;
  const uint32_t storage = Rec<OLReplica>(base, replica)->fieldStorage;
  if (table != 0 && storage != 0) {
    vel::online::ForEachRegisteredField(base, table, [&](uint32_t desc, uint32_t offset, uint32_t, uint32_t) {
      vel::guest::Call(&OLNetField_SnapToWire, ctx, base, desc, storage + offset);
    });
  }
  const bool flag = logic != 0 || Rec<OLReplica>(base, replica)->unseenLogicState != 0;
  vel::guest::Call(&vel_OLReplica_StepLogic, ctx, base, replica, uint32_t(flag), argument);
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  const uint32_t body = object == 0 ? 0 : Load32(base, object + 24);
  if (body != 0) CallByName("vel_PSObject_UpdateSingle", ctx, base, body + 776);
}
