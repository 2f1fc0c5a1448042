// Host-side history of a replica: timed base-state samples and the world
// transforms of its replicated bones, and the current bones for rewinding.
#include <cstring>

#include "base/record.h"
#include "online/replica.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kHistorySlots = 20;
constexpr uint32_t kObjTypeWord = 280, kModelType = 258;

// Bone j's transform from its world matrix: translation row, then the first
// three values of rows 0 to 2.
void CopyBones(PPCContext& ctx, uint8_t* base, uint32_t replica, uint32_t object, uint32_t dest) {
  const uint32_t count = Rec<OLReplica>(base, replica)->boneCount, map = Rec<OLReplica>(base, replica)->boneMap;
  for (uint32_t j = 0; j < count && map != 0; ++j) {
    const uint32_t index = *kiln::memory::Translate(base, map + j);
    const uint32_t bone = vel::guest::CallByName<uint32_t>("vel_3dObj_GetMaterial", ctx, base, object, index);
    if (bone == 0) continue;
    const uint32_t out = dest + j * sizeof(OLBoneTransform);
    std::memcpy(Rec<uint8_t>(base, out), Rec<uint8_t>(base, bone + 112), 12);
    for (uint32_t r = 0; r < 3; ++r) std::memcpy(Rec<uint8_t>(base, out + 12 + 12 * r), Rec<uint8_t>(base, bone + 64 + 16 * r), 12);
  }
}

}  // namespace

namespace vel::online {

uint32_t LogicStateBlock(uint8_t* base, uint32_t instance) {
  const uint32_t record = instance == 0 ? 0 : Load32(base, instance + 20);
  if (record == 0) return 0;
  const uint8_t layers = *kiln::memory::Translate(base, record + 18);
  return layers == 1 ? record + 20 : Load32(base, record + 20);
}

uint32_t LiveMatrix(uint8_t* base, uint32_t object) {
  const uint32_t body = Load32(base, object + 24);
  return body != 0 ? body + 928 : object + 96;
}

}  // namespace vel::online

// (replica, slot, time)
KILN_GUEST_FUNCTION(vel_OLReplica_RecordHistory, 0x821C8FD8) {
  const uint32_t replica = ctx.r3.u32, slot = ctx.r4.u32;
  const float time = float(ctx.f1);
  const OLReplica* r = Rec<OLReplica>(base, replica);
  const uint32_t history = r->history;
  if (history == 0 || slot >= kHistorySlots) return;
  auto* sample = Rec<OLReplicaSample>(base, history + slot * sizeof(OLReplicaSample));
  std::memcpy(&sample->state, &r->state, sizeof(OLReplicaBaseState));
  sample->time = time;
  const uint32_t object = r->boundObject;
  if (object == 0 || Load32(base, object + kObjTypeWord) != kModelType || r->boneCount == 0 || r->boneHistory == 0) return;
  CopyBones(ctx, base, replica, object, r->boneHistory + slot * uint32_t(r->boneCount) * sizeof(OLBoneTransform));
}

// (replica, object)
KILN_GUEST_FUNCTION(vel_OLReplica_CaptureBones, 0x821C9108) {
  const uint32_t replica = ctx.r3.u32, object = ctx.r4.u32;
  const OLReplica* r = Rec<OLReplica>(base, replica);
  if (r->boneCount == 0 || r->currentBones == 0) return;
  CopyBones(ctx, base, replica, object, r->currentBones);
}
