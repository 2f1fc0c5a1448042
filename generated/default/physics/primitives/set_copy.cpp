// Copying a primitive set to a new object (its bone-slot table, primitives
// and shapes, placed on the destination owner's skeleton) and resetting a
// set to empty.
#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "kiln/guest_memory.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "physics/bodies/body.h"
#include "physics/pair_collision/primitive.h"
#include "physics/primitives/instancing.h"
#include "physics/primitives/primitive_set.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::physics::PSColPrim;
namespace pi = vel::physics::instancing;
namespace mk = vel::math::k;

namespace {

constexpr uint32_t kBoneSlotRelease = 0x821627B0u;  // vel_PSBoneSlotTable_Release (table record)
constexpr uint32_t kCopyOwnerType = 280, kCopyType3dObject = 258;

// The bone record the copy of a primitive sits on.
uint32_t CopyBone(uint8_t* base, const PSColPrim* p, uint32_t sourceOwner, uint32_t destOwner) {
  if (p->bone == sourceOwner + 32 || p->boneIndex == 255) return pi::kIdentityBone;
  if (kiln::memory::Load<uint32_t>(base, sourceOwner + kCopyOwnerType) == kCopyType3dObject) {
    const uint32_t skeleton = kiln::memory::Load<uint32_t>(base, destOwner + 340);
    return kiln::memory::Load<uint32_t>(base, skeleton + 40) + 144 * uint32_t(p->boneIndex);
  }
  return p->bone;
}

}  // namespace

// (source set, destination set, source owner, destination owner)
KILN_GUEST_FUNCTION(vel_PSObjectDesc_CopyFrom, 0x821D2810) {
  const uint32_t from = ctx.r3.u32, to = ctx.r4.u32, sourceOwner = ctx.r5.u32, destOwner = ctx.r6.u32;
  if (sourceOwner == 0 || destOwner == 0) return;
  auto* s = Rec<PSObjectDesc>(base, from);
  auto* t = Rec<PSObjectDesc>(base, to);
  if (s->boneSlotCount != 0) {
    if ((s->descFlags & 1) != 0) {
      const uint32_t bytes = 8u * s->boneSlotCount2;
      const uint32_t table = vel::memory::Alloc(ctx, base, bytes);
      if (table != 0) std::memcpy(kiln::memory::Translate(base, table), kiln::memory::Translate(base, s->boneSlots), bytes);
      t->boneSlots = table;
    } else {
      t->boneSlots = s->boneSlots;
    }
    t->boneSlotCount = uint16_t(s->boneSlotCount);
    t->boneSlotCount2 = uint16_t(s->boneSlotCount2);
    t->descFlags = s->descFlags;
  }
  const uint32_t n = s->primitiveCount;
  t->primitiveCount = n;
  if (n > 1) {
    const uint32_t bytes = s->packedSize;
    const uint32_t block = vel::memory::Alloc(ctx, base, bytes);
    if (block == 0) {
      t->primitives = 0;
      t->primitiveCount = 0;
      return;
    }
    std::memcpy(kiln::memory::Translate(base, block), kiln::memory::Translate(base, s->packedBlock), bytes);
    t->primitives = block;
    t->packedBlock = block;
    t->packedSize = bytes;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t source = s->primitives + 236 * i, copy = block + 236 * i;
      auto* p = Rec<PSColPrim>(base, copy);
      p->worldMatrixPtr = copy + 136;
      if (p->shape != 0) p->shape = p->shape - s->packedBlock + block;
      p->bone = CopyBone(base, Rec<PSColPrim>(base, source), sourceOwner, destOwner);
      vel::guest::CallVirtual(ctx, base, source, 1, copy);
    }
  } else if (n == 1) {
    const uint32_t source = s->primitives;
    const uint32_t bone = CopyBone(base, Rec<PSColPrim>(base, source), sourceOwner, destOwner);
    vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
    const uint32_t copy = vel::guest::CallAt<uint32_t>(pi::kPrimitiveTake, ctx, base);
    vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
    if (copy == 0) {
      t->primitives = 0;
      t->primitiveCount = 0;
      return;
    }
    vel::guest::CallAt(pi::kPrimitiveConstruct, ctx, base, copy, bone);
    t->primitives = copy;
    Rec<PSColPrim>(base, copy)->worldMatrixPtr = copy + 136;
    vel::guest::CallVirtual(ctx, base, source, 1, copy);
  }
  for (int k = 0; k < 3; ++k) t->boundCentre[k] = s->boundCentre[k];
  t->boundRadius = s->boundRadius;
  t->activeMask = s->activeMask;
}

// (set): released and emptied; the bone-slot table given back.
KILN_GUEST_FUNCTION(vel_PSObjectDesc_Reset, 0x821D2AC0) {
  const uint32_t setAt = ctx.r3.u32;
  vel::guest::Call(&vel_PSObjectDesc_ReleasePrimitives, ctx, base, setAt);
  auto* set = Rec<PSObjectDesc>(base, setAt);
  set->packedBlock = 0;
  set->primitives = 0;
  set->primitiveCount = 0;
  set->boundRadius = mk::F(base, mk::kHalfA);
  const float zero = mk::F(base, mk::kZeroA);
  for (auto& c : set->boundCentre) c = zero;
  set->collideMask = 0;
  set->envCollideMask = 0;
  set->disableMask = 0;
  set->commonCollideMask = 0;
  set->packedSize = 0;
  vel::guest::CallAt(kBoneSlotRelease, ctx, base, setAt + uint32_t(offsetof(PSObjectDesc, boneSlots)));
}
