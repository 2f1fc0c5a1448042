// The contact pass over the broad phase's overlapping pairs: the pair filter
// and the dispatch by the kinds of the two objects (body, spring system,
// compound).
#include "base/record.h"
#include "jobs/physics_jobs.h"
#include "physics/collision/contact_pass.h"
#include "physics/collision/contact_records.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
namespace cpass = vel::physics::pass;

namespace {

// A spring system against a body: the soft body's collision with it, unless
// the body's owner is flagged 0x2, 0x4 or 0x8.
void PassSpringPair(PPCContext& ctx, uint8_t* base, uint32_t springObject, uint32_t bodyObject) {
  uint32_t spring = springObject - cpass::kSpringSysObject;
  uint32_t body = bodyObject - cpass::kBodyObject;
  uint32_t owner = Rec<PSBody>(base, body)->owner;
  if (owner != 0 && (Load32(base, owner + vel::physics::kObjectFlags) & cpass::kOwnerNoSpringContact) != 0) return;
  vel::guest::CallAt(cpass::kSpringSysCollide, ctx, base, spring, body);
}

}  // namespace

// (interface X, interface Y) -> u8: whether the two objects may collide.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_PairMayCollide, 0) {
  using vel::guest::CallVirtual;
  uint32_t x = ctx.r3.u32, y = ctx.r4.u32;
  auto decide = [&]() -> uint8_t {
    bool activeX = CallVirtual<bool>(ctx, base, x, cpass::kSlotActive);
    bool activeY = CallVirtual<bool>(ctx, base, y, cpass::kSlotActive);
    if (!activeX && !activeY) return 0;
    if (CallVirtual<int32_t>(ctx, base, x, cpass::kSlotState) == cpass::kStateHeld) return 0;
    if (CallVirtual<int32_t>(ctx, base, y, cpass::kSlotState) == cpass::kStateHeld) return 0;
    if (CallVirtual<bool>(ctx, base, x, cpass::kSlotFixed) && CallVirtual<bool>(ctx, base, y, cpass::kSlotFixed)) {
      return 0;
    }
    uint32_t maskX = CallVirtual<uint32_t>(ctx, base, x, cpass::kSlotCollideMask);
    uint32_t maskY = CallVirtual<uint32_t>(ctx, base, y, cpass::kSlotCollideMask);
    if ((maskX & maskY) == 0) return 0;
    int32_t groupX = CallVirtual<int32_t>(ctx, base, x, cpass::kSlotGroup);
    if (groupX != 0 && groupX == CallVirtual<int32_t>(ctx, base, y, cpass::kSlotGroup)) return 0;
    uint32_t flags = Load32(base, x + cpass::kObjectFlags) & Load32(base, y + cpass::kObjectFlags);
    if ((flags & cpass::kNeverPaired) != 0) return 0;
    return 1;
  };
  ctx.r3.u64 = decide();
}

// (): every overlapping pair of the world's broad phase, in list order,
// through the filter and the pair routine its two kinds call for.
KILN_GUEST_FUNCTION(vel_PhysicsWorld_CollideContactPairs, 0x8220E600) {
  using vel::guest::Call;
  uint32_t holder = Load32(base, Load32(base, cpass::kWorldBroadphase) + cpass::kBroadphasePairs);
  uint32_t pairs = Load32(base, holder + cpass::kPairArray);
  uint32_t count = Load32(base, holder + cpass::kPairCount);
  uint32_t manager = Load32(base, vel::physics::kWorldContactMgr);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pair = pairs + sizeof(PSBroadphasePair) * i;
    auto* p = Rec<PSBroadphasePair>(base, pair);
    uint32_t x = Load32(base, p->proxyA), y = Load32(base, p->proxyB);
    if (Call<uint8_t>(&vel_PhysicsWorld_PairMayCollide, ctx, base, x, y) == 0) continue;
    uint32_t kx = Load32(base, x + cpass::kObjectKind), ky = Load32(base, y + cpass::kObjectKind);
    if (kx == cpass::kKindBody && ky == cpass::kKindBody) {
      Call(&vel_PhysicsWorld_CollideBodyPair, ctx, base, pair, x - cpass::kBodyObject, y - cpass::kBodyObject, manager);
    } else if (kx == cpass::kKindBody && ky == cpass::kKindCompound) {
      Call(&vel_PhysicsWorld_CollideBodyCompoundPair, ctx, base, pair, x - cpass::kBodyObject, y, manager);
    } else if (kx == cpass::kKindCompound && ky == cpass::kKindBody) {
      Call(&vel_PhysicsWorld_CollideBodyCompoundPair, ctx, base, pair, y - cpass::kBodyObject, x, manager);
    } else if (kx == cpass::kKindCompound && ky == cpass::kKindCompound) {
      Call(&vel_PhysicsWorld_CollideCompoundPair, ctx, base, pair, x, y, manager);
    } else if (kx == cpass::kKindSpringSys && ky == cpass::kKindBody) {
      PassSpringPair(ctx, base, x, y);
    } else if (kx == cpass::kKindBody && ky == cpass::kKindSpringSys) {
      PassSpringPair(ctx, base, y, x);
    }
    // Two spring systems, or a spring system and a compound: nothing.
  }
}
KILN_GUEST_ALIAS(vel_PSBroadphase_CollidePairs, vel_PhysicsWorld_CollideContactPairs);
