// The primitive set's active mask and the release of its primitives: a
// single primitive and its shape go back to their pools, packed ones are
// destroyed in place and their block freed.
#include "base/record.h"
#include "memory/memory_manager.h"
#include "physics/pair_collision/primitive.h"
#include "physics/primitives/primitive_set.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::physics::PSColPrim;

// (set): bit (i mod 32) for every primitive i with flags 0x1.
KILN_GUEST_FUNCTION(vel_PSObjectDesc_UpdateActiveMask, 0x821D3588) {
  auto* set = Rec<PSObjectDesc>(base, ctx.r3.u32);
  uint32_t mask = 0, bit = 1;
  for (uint32_t i = 0; i < set->primitiveCount; ++i) {
    if ((Rec<PSColPrim>(base, set->primitives + 236 * i)->flags & 1) != 0) mask |= bit;
    bit = (bit << 1) | (bit >> 31);
  }
  set->activeMask = mask;
}

// (set): the set's fields are left as they were.
KILN_GUEST_FUNCTION(vel_PSObjectDesc_ReleasePrimitives, 0x821D2570) {
  auto* set = Rec<PSObjectDesc>(base, ctx.r3.u32);
  const uint32_t count = set->primitiveCount, first = set->primitives;
  if (count == 1 && first != 0) {
    vel::guest::CallVirtual(ctx, base, first, 0, 1u);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t p = first + 236 * i;
    Rec<PSColPrim>(base, p)->shape = 0;  // the shapes live in the packed block
    vel::guest::CallVirtual(ctx, base, p, 0, 0u);
  }
  if (set->packedBlock != 0) vel::memory::FreeUser(ctx, base, set->packedBlock);
}
