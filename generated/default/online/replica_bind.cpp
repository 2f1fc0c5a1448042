// Binding a replica to the game object the replica listener names (event
// 36), the buffers binding prepares (history and replicated bones on the
// host, the pending logic-state list on clients), and the events that tell
// the object about it (37, 39).
#include <array>
#include <cstring>
#include <vector>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "online/net_mgr.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::CallAt;

constexpr uint32_t kBindDispatchEvent = 0x820DAE70u, kHandleResolve = 0x820F3130u, kCurrentInstance = 0x820DDBB0u,
                   kPhysicsAddFlags = 0x821CF898u;
constexpr uint32_t kServerClock = 0x8249B390u;
constexpr uint32_t kEventBind = 36, kEventBound = 37, kEventPrimed = 39;
constexpr uint32_t kCurrentObjectHandle = 0x80000001u, kNoObjectHandle = 0x80000006u, kAnyType = 264;
constexpr uint32_t kModelledType = 258;
constexpr uint32_t kHistorySamples = 20, kPendingBytes = 20;
constexpr uint32_t kBoneSlots = 255, kBoneRecordSize = 144, kBoneParent = 128;
constexpr uint32_t kPrimitiveSize = 236, kPrimitiveBone = 32;
// Game object words.
constexpr uint32_t kObjLogic = 20, kObjPhysics = 24, kObjNode = 32, kObjType = 280;
// Physics record words.
constexpr uint32_t kPhysPrimitives = 168, kPhysPrimitiveCount = 180, kPhysFlags = 304, kPhysObject = 776;
constexpr uint32_t kNetworkDriven = 0x08000000u, kPhysicsNetworkFlag = 0x20000000u;

OLReplica* BoundAt(uint8_t* base, uint32_t r) { return Rec<OLReplica>(base, r); }

uint32_t BindAlloc(PPCContext& ctx, uint8_t* base, uint32_t size) {
  return vel::memory::Alloc(ctx, base, size, 16, vel::memory::kHeapIdFromTag);
}

void BindFree(PPCContext& ctx, uint8_t* base, uint32_t block) {
  if (block != 0) vel::memory::FreeUser(ctx, base, block);
}

// The object the listener's answer names, 0 for none.
uint32_t ObjectOfAnswer(PPCContext& ctx, uint8_t* base, uint32_t answer) {
  if (answer == kCurrentObjectHandle) {
    const uint32_t instance = CallAt<uint32_t>(kCurrentInstance, ctx, base);
    return instance == 0 ? 0 : Load32(base, instance + 4);
  }
  if (answer == 0xFFFFFFFFu || answer == kNoObjectHandle) return 0;
  return CallAt<uint32_t>(kHandleResolve, ctx, base, answer, 0u, 0u, kAnyType, 0u);
}

// Index of a bone record of the object's skeleton, -1 when the record is not
// one of its first 255 bones (the world's identity bone, a bone of another
// object, a damaged link).
int32_t BoneIndex(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t bone0, uint32_t bone) {
  if (bone < bone0 || (bone - bone0) % kBoneRecordSize != 0) return -1;
  const uint32_t index = (bone - bone0) / kBoneRecordSize;
  if (index >= kBoneSlots) return -1;
  if (vel::guest::CallByName<uint32_t>("vel_3dObj_GetMaterial", ctx, base, object, index) != bone) return -1;
  return int32_t(index);
}

// The bones that carry a collision primitive and their ancestors up to the
// object's node, in ascending index. A walk leaves a chain at the first
// record that is not one of the object's bones and takes at most 255 steps.
std::vector<uint8_t> ReplicatedBones(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t physics) {
  std::array<uint8_t, kBoneSlots> map;
  map.fill(0xFF);
  std::array<bool, kBoneSlots> marked{};
  const uint32_t bone0 = vel::guest::CallByName<uint32_t>("vel_3dObj_GetMaterial", ctx, base, object, 0u);
  const uint32_t primitives = Load32(base, physics + kPhysPrimitives);
  const uint32_t count = Load32(base, physics + kPhysPrimitiveCount);
  for (uint32_t p = 0; bone0 != 0 && primitives != 0 && p < count; ++p) {
    uint32_t bone = Load32(base, primitives + p * kPrimitiveSize + kPrimitiveBone);
    for (uint32_t step = 0; bone != 0 && bone != object + kObjNode && step < kBoneSlots; ++step) {
      const int32_t index = BoneIndex(ctx, base, object, bone0, bone);
      if (index < 0) break;
      map[size_t(index)] = uint8_t(p);
      marked[size_t(index)] = true;
      bone = Load32(base, bone + kBoneParent);
    }
  }
  std::vector<uint8_t> bones;
  for (uint32_t i = 0; i < kBoneSlots; ++i)
    if (marked[i]) bones.push_back(uint8_t(i));
  return bones;
}

// History and replicated bones of a host replica. Blocks that cannot be had
// leave history and bones off altogether.
void PrepareHostBuffers(PPCContext& ctx, uint8_t* base, uint32_t replica, uint32_t object) {
  const uint32_t table = BoundAt(base, replica)->fieldTable;
  if ((Rec<OLFieldTable>(base, table)->flags & 1u) == 0) return;
  const uint32_t history = BindAlloc(ctx, base, kHistorySamples * sizeof(OLReplicaSample));
  if (history == 0) return;
  BoundAt(base, replica)->history = history;
  BoundAt(base, replica)->nextSample = 0;
  const uint32_t physics = Load32(base, object + kObjPhysics);
  if (Load32(base, object + kObjType) != kModelledType || physics == 0) return;
  const std::vector<uint8_t> bones = ReplicatedBones(ctx, base, object, physics);
  if (bones.empty()) return;
  const uint32_t n = uint32_t(bones.size());
  const uint32_t map = BindAlloc(ctx, base, n);
  const uint32_t past = map == 0 ? 0 : BindAlloc(ctx, base, kHistorySamples * n * sizeof(OLBoneTransform));
  const uint32_t now = past == 0 ? 0 : BindAlloc(ctx, base, n * sizeof(OLBoneTransform));
  if (now == 0) {
    BindFree(ctx, base, map);
    BindFree(ctx, base, past);
    BindFree(ctx, base, history);
    BoundAt(base, replica)->history = 0;
    return;
  }
  std::memcpy(Rec<uint8_t>(base, map), bones.data(), n);
  OLReplica* r = BoundAt(base, replica);
  r->boneCount = n;
  r->boneMap = map;
  r->boneHistory = past;
  r->currentBones = now;
}

}  // namespace

// (replica, local flag, object handle)
KILN_GUEST_FUNCTION(vel_OLReplica_Bind, 0x821C6040) {
  const uint32_t replica = ctx.r3.u32, handle = ctx.r5.u32;
  const bool local = uint8_t(ctx.r4.u32) != 0;
  const uint32_t listener = Rec<OLNetMgr>(base, vel::online::kNetMgr)->replicaListener;
  if (BoundAt(base, replica)->boundObject != 0 || listener == 0 || BoundAt(base, replica)->fieldTable == 0) return;

  vel::guest::StackFrame frame(ctx, base, 32);
  const uint32_t payload = frame.local(0);
  const OLReplica* r = BoundAt(base, replica);
  Store32(base, payload, r->fieldTableIndex);
  Store32(base, payload + 4, r->hostAuthority == 0 ? 1u : local ? 2u : 3u);
  Store32(base, payload + 8, r->fieldStorage);
  Store32(base, payload + 12, handle);
  Store32(base, payload + 16, 0xFFFFFFFFu);
  CallAt(kBindDispatchEvent, ctx, base, listener, kEventBind, payload);

  const uint32_t object = ObjectOfAnswer(ctx, base, Load32(base, payload + 16));
  BoundAt(base, replica)->boundObject = object;
  if (object == 0) return;

  if (BoundAt(base, replica)->hostAuthority) {
    PrepareHostBuffers(ctx, base, replica, object);
  } else {
    const uint32_t pending = BindAlloc(ctx, base, kPendingBytes);
    BoundAt(base, replica)->pendingList = pending;
    BoundAt(base, replica)->pendingCount = 0;
  }
  if (const uint32_t instance = Load32(base, object + kObjLogic); instance != 0) {
    CallAt(kBindDispatchEvent, ctx, base, instance, kEventBind, payload);
  }
  if (!local) {
    if (const uint32_t physics = Load32(base, object + kObjPhysics); physics != 0) {
      Store32(base, physics + kPhysFlags, Load32(base, physics + kPhysFlags) | kNetworkDriven);
      CallAt(kPhysicsAddFlags, ctx, base, physics + kPhysObject, kPhysicsNetworkFlag);
    }
  }
}

KILN_GUEST_FUNCTION(vel_OLReplica_NotifyBound, 0x821C63A0) {
  const uint32_t replica = ctx.r3.u32;
  const uint32_t object = BoundAt(base, replica)->boundObject;
  const uint32_t instance = object == 0 ? 0 : Load32(base, object + kObjLogic);
  if (instance == 0) return;
  vel::guest::StackFrame frame(ctx, base, 16);
  Store32(base, frame.local(0), BoundAt(base, replica)->kit.id);
  CallAt(kBindDispatchEvent, ctx, base, instance, kEventBound, frame.local(0));
}

KILN_GUEST_FUNCTION(vel_OLReplica_Prime, 0x821C63F8) {
  const uint32_t replica = ctx.r3.u32;
  const uint32_t object = BoundAt(base, replica)->boundObject;
  const uint32_t instance = object == 0 ? 0 : Load32(base, object + kObjLogic);
  if (instance == 0) return;
  CallAt(kBindDispatchEvent, ctx, base, instance, kEventPrimed, 0u);
  vel::guest::Call(&vel_OLReplica_CaptureBaseState, ctx, base, replica);
  const uint32_t table = BoundAt(base, replica)->fieldTable;
  if (table != 0 && (Rec<OLFieldTable>(base, table)->flags & 1u) != 0 && BoundAt(base, replica)->history != 0) {
    const float now = kiln::memory::Load<float>(base, kServerClock);
    for (uint32_t k = 0; k < kHistorySamples; ++k) vel::guest::Call(&vel_OLReplica_RecordHistory, ctx, base, replica, k, now);
  }
  BoundAt(base, replica)->nextSample = 0;
}
