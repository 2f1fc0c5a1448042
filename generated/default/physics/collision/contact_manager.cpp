// The contact manager: its set-up, which also starts the contact point and
// manifold pools, and the destruction of manifolds with and without its lock.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "physics/collision/contact_records.h"
#include "physics/collision/pools.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace cp = vel::physics::pools;

namespace {

// Unlinks a manifold from the manager's list (a manifold not in it stays as
// it is), deletes it through its class table and lowers the count.
void DestroyListedManifold(PPCContext& ctx, uint8_t* base, uint32_t manager, uint32_t manifold) {
  auto* m = Rec<PSContactMgr>(base, manager);
  if (m->first == manifold) {
    m->first = static_cast<uint32_t>(Rec<PSContactManifold>(base, manifold)->next);
  } else {
    uint32_t at = m->first;
    while (at != 0) {
      auto* link = Rec<PSContactManifold>(base, at);
      if (link->next == manifold) {
        link->next = static_cast<uint32_t>(Rec<PSContactManifold>(base, manifold)->next);
        break;
      }
      at = link->next;
    }
  }
  if (manifold != 0) vel::guest::CallVirtual(ctx, base, manifold, 0, 1u);
  m->count = m->count - 1;
}

}  // namespace

// (manager) -> manager: the lock (spin count 4000), an empty list, then the
// manifold pool and the contact point pool with their first blocks.
KILN_GUEST_FUNCTION(vel_PSContactMgr_Init, 0x8220B868) {
  uint32_t manager = ctx.r3.u32;
  auto* m = Rec<PSContactMgr>(base, manager);
  vel::base::InitLock(ctx, base, manager, 4000);
  m->first = 0;
  m->count = 0;
  cp::StartUp(ctx, base, cp::kManifold.descriptor, &vel_PSContactManifold_PoolGrow, cp::kManifoldFirst,
              cp::kManifoldGrowth);
  cp::StartUp(ctx, base, cp::kContactPoint.descriptor, &vel_PSContactPoint_PoolGrow, cp::kContactPointFirst,
              cp::kContactPointGrowth);
  ctx.r3.u64 = manager;
}
KILN_GUEST_ALIAS(vel_PSContactLock_Construct, vel_PSContactMgr_Init);

// (manager, manifold): destroys a manifold under the manager's lock.
KILN_GUEST_FUNCTION(vel_PSContactMgr_DestroyManifold, 0) {
  uint32_t manager = ctx.r3.u32, manifold = ctx.r4.u32;
  vel::base::Lock(ctx, base, manager);
  DestroyListedManifold(ctx, base, manager, manifold);
  vel::base::Unlock(ctx, base, manager);
}

// (manager, manifold): the same; the caller holds the lock.
KILN_GUEST_FUNCTION(vel_PSContactMgr_DestroyManifoldUnlocked, 0) {
  DestroyListedManifold(ctx, base, ctx.r3.u32, ctx.r4.u32);
}
KILN_GUEST_ALIAS(vel_PSContactMgr_ReleaseManifold, vel_PSContactMgr_DestroyManifoldUnlocked);

// (manifold): the unlocked destruction with the world's contact manager.
KILN_GUEST_FUNCTION(vel_PSContactManifold_Release, 0x8220BBA8) {
  uint32_t manifold = ctx.r3.u32;
  uint32_t manager = vel::base::Load32(base, vel::physics::kWorldContactMgr);
  DestroyListedManifold(ctx, base, manager, manifold);
}
