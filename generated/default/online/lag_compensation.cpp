// Lag compensation on the host: a replica's game object moved back to the
// state its history gives for a past time (blended between the two nearest
// samples), and put back to the live state saved in the replica.
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

constexpr uint32_t kLagHistorySlots = 20;
constexpr uint32_t kLagServerTime = 0x8249B390u;  // the host's time: the time of the live state
constexpr uint32_t kLagObjBody = 24, kLagObjKind = 280, kLagSkinnedKind = 258;
constexpr uint32_t kLagBodyFlags = 304, kLagBodyVelocity = 460, kLagBodyTransform = 928;
constexpr uint32_t kLagBodyWritten = 0x80000000u;
constexpr uint32_t kLagBoneMatrix = 64;
constexpr uint32_t kLagCompensated = 1;  // field table flags: history and rewinding

float LagK(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }

// The replica's body when it may be rewound: its table asks for it and its
// object has a body; 0 otherwise.
uint32_t LagBody(uint8_t* base, uint32_t replica) {
  const OLReplica* r = Rec<OLReplica>(base, replica);
  const uint32_t table = r->fieldTable, object = r->boundObject;
  if (table == 0 || (Rec<OLFieldTable>(base, table)->flags & kLagCompensated) == 0 || object == 0) return 0;
  return Load32(base, object + kLagObjBody);
}

bool LagSkinned(uint8_t* base, uint32_t object) { return Load32(base, object + kLagObjKind) == kLagSkinnedKind; }

// The bone record of mapped bone i, 0 when the map or the record is missing.
uint32_t LagBone(PPCContext& ctx, uint8_t* base, uint32_t replica, uint32_t object, uint32_t i) {
  const uint32_t map = Rec<OLReplica>(base, replica)->boneMap;
  if (map == 0) return 0;
  const uint32_t index = *kiln::memory::Translate(base, map + i);
  return vel::guest::CallByName<uint32_t>("vel_3dObj_GetMaterial", ctx, base, object, index);
}

void LagCopy(uint8_t* base, uint32_t to, uint32_t from, uint32_t n) {
  std::memmove(Rec<uint8_t>(base, to), Rec<uint8_t>(base, from), n);
}

// Writes a matrix into the body and lets physics refresh what derives from
// it.
void LagWriteTransform(PPCContext& ctx, uint8_t* base, uint32_t body, uint32_t matrix) {
  LagCopy(base, body + kLagBodyTransform, matrix, 64);
  vel::guest::CallByName("vel_PSBody_RefreshTransform", ctx, base, body);
}

void LagMarkWritten(uint8_t* base, uint32_t body) {
  Store32(base, body + kLagBodyFlags, Load32(base, body + kLagBodyFlags) | kLagBodyWritten);
}

}  // namespace

// (replica, before out, after out, blend out, time) -> a sample before the
// time exists
KILN_GUEST_FUNCTION(vel_OLReplica_FindHistorySamples, 0x821C6DD8) {
  const uint32_t replica = ctx.r3.u32, before_out = ctx.r4.u32, after_out = ctx.r5.u32, blend_out = ctx.r6.u32;
  const float t = float(ctx.f1);
  int32_t before = -1, after = -1;
  float best_before = LagK(base, vel::math::k::kMinusOneA);
  float best_after = LagK(base, kLagServerTime) - t;
  const uint32_t history = Rec<OLReplica>(base, replica)->history;
  for (uint32_t i = 0; i < kLagHistorySlots && history != 0; ++i) {
    const float d = float(Rec<OLReplicaSample>(base, history + i * sizeof(OLReplicaSample))->time) - t;
    if (d < LagK(base, vel::math::k::kZeroA)) {
      if (d > best_before) {
        best_before = d;
        before = int32_t(i);
      }
    } else if (d < best_after) {
      best_after = d;
      after = int32_t(i);
    }
  }
  Store32(base, before_out, uint32_t(before));
  Store32(base, after_out, uint32_t(after));
  if (before == -1) {
    ctx.r3.u64 = 0;
    return;
  }
  kiln::memory::Store<float>(base, blend_out, float(-best_before / (best_after - best_before)));
  ctx.r3.u64 = 1;
}

// (replica, time)
KILN_GUEST_FUNCTION(vel_OLReplica_Rewind, 0x821C6F78) {
  const uint32_t replica = ctx.r3.u32;
  const float t = float(ctx.f1);
  const uint32_t body = LagBody(base, replica);
  if (Rec<OLReplica>(base, replica)->rewound != 0 || body == 0) return;
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  Rec<OLReplica>(base, replica)->rewound = 1;

  // Locals: 0 the live transform, 64 the scratch sample, 136 before, 140
  // after, 144 blend factor.
  vel::guest::StackFrame frame(ctx, base, 160);
  const uint32_t live = frame.local(0), scratch = frame.local(64);
  const uint32_t before_at = frame.local(136), after_at = frame.local(140), blend_at = frame.local(144);
  const uint32_t state = replica + uint32_t(offsetof(OLReplica, state));
  LagCopy(base, live, body + kLagBodyTransform, 64);
  LagCopy(base, state + offsetof(OLReplicaBaseState, position), live + 48, 12);
  for (uint32_t r = 0; r < 3; ++r) LagCopy(base, state + offsetof(OLReplicaBaseState, rows) + 12 * r, live + 16 * r, 12);
  LagCopy(base, state + offsetof(OLReplicaBaseState, velocity), body + kLagBodyVelocity, 12);
  const bool skinned = LagSkinned(base, object);
  if (skinned) vel::guest::Call(&vel_OLReplica_CaptureBones, ctx, base, replica, object);

  kiln::memory::Store<float>(base, blend_at, LagK(base, vel::math::k::kZeroA));
  if (!vel::guest::Call<bool>(&vel_OLReplica_FindHistorySamples, ctx, base, replica, before_at, after_at, blend_at, t))
    return;
  const uint32_t before = Load32(base, before_at), after = Load32(base, after_at);
  const float blend = kiln::memory::Load<float>(base, blend_at);
  const uint32_t history = Rec<OLReplica>(base, replica)->history;
  LagCopy(base, scratch, history + before * sizeof(OLReplicaSample), sizeof(OLReplicaBaseState));
  const uint32_t target = after == 0xFFFFFFFFu ? state : history + after * sizeof(OLReplicaSample);
  vel::guest::Call(&vel_OLReplica_BlendState, ctx, base, replica, scratch, target, blend);

  LagCopy(base, live + 48, scratch + offsetof(OLReplicaBaseState, position), 12);
  for (uint32_t r = 0; r < 3; ++r) LagCopy(base, live + 16 * r, scratch + offsetof(OLReplicaBaseState, rows) + 12 * r, 12);
  LagWriteTransform(ctx, base, body, live);
  LagCopy(base, body + kLagBodyVelocity, scratch + offsetof(OLReplicaBaseState, velocity), 12);

  const OLReplica* r = Rec<OLReplica>(base, replica);
  const uint32_t n = r->boneCount, bones = r->boneHistory, current = r->currentBones;
  if (skinned && bones != 0 && current != 0) {
    const uint32_t slot = n * sizeof(OLBoneTransform);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t bone = LagBone(ctx, base, replica, object, i);
      if (bone == 0) continue;
      const uint32_t from = bones + before * slot + i * sizeof(OLBoneTransform);
      const uint32_t to = after == 0xFFFFFFFFu ? current + i * sizeof(OLBoneTransform)
                                               : bones + after * slot + i * sizeof(OLBoneTransform);
      vel::guest::Call(&vel_OLReplica_BlendBoneTransform, ctx, base, bone + kLagBoneMatrix, from, to, blend);
    }
  }
  LagMarkWritten(base, body);
}

// (replica, game object): the saved live bones back into the bone matrices;
// column 3 stays.
KILN_GUEST_FUNCTION(vel_OLReplica_RestoreBones, 0x821C74E0) {
  const uint32_t replica = ctx.r3.u32, object = ctx.r4.u32;
  const uint32_t n = Rec<OLReplica>(base, replica)->boneCount, current = Rec<OLReplica>(base, replica)->currentBones;
  if (current == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bone = LagBone(ctx, base, replica, object, i);
    if (bone == 0) continue;
    const uint32_t saved = current + i * sizeof(OLBoneTransform), m = bone + kLagBoneMatrix;
    LagCopy(base, m + 48, saved, 12);
    for (uint32_t r = 0; r < 3; ++r) LagCopy(base, m + 16 * r, saved + 12 + 12 * r, 12);
  }
}

// (replica)
KILN_GUEST_FUNCTION(vel_OLReplica_Restore, 0x821C75C0) {
  const uint32_t replica = ctx.r3.u32;
  const uint32_t body = LagBody(base, replica);
  if (Rec<OLReplica>(base, replica)->rewound == 0 || body == 0) return;
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject;
  Rec<OLReplica>(base, replica)->rewound = 0;
  vel::guest::StackFrame frame(ctx, base, 64);
  const uint32_t m = frame.local(0);
  const uint32_t state = replica + uint32_t(offsetof(OLReplica, state));
  const float zero = LagK(base, vel::math::k::kZeroA), one = LagK(base, vel::math::k::kOneA);
  for (uint32_t r = 0; r < 3; ++r) {
    LagCopy(base, m + 16 * r, state + offsetof(OLReplicaBaseState, rows) + 12 * r, 12);
    kiln::memory::Store<float>(base, m + 16 * r + 12, zero);
  }
  LagCopy(base, m + 48, state + offsetof(OLReplicaBaseState, position), 12);
  kiln::memory::Store<float>(base, m + 60, one);
  LagWriteTransform(ctx, base, body, m);
  LagCopy(base, body + kLagBodyVelocity, state + offsetof(OLReplicaBaseState, velocity), 12);
  if (LagSkinned(base, object)) vel::guest::Call(&vel_OLReplica_RestoreBones, ctx, base, replica, object);
  LagMarkWritten(base, body);
}

KILN_GUEST_ALIAS(vel_OLNetReplica_Capture, vel_OLReplica_Restore);
