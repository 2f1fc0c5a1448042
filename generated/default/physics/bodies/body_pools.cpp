// The body pools bound as rows of the shared page mechanism, and the takes
// that push heap tag 0 around the slot.
#include "base/thread_data.h"
#include "physics/bodies/body_pools.h"
#include "physics/collision/pools.h"
#include "vel/guest_call.h"

namespace bd = vel::physics::body;

VEL_BUPOOL_BIND_AS(vel_BUPool1072_Take, vel_BUPool1072_Free, vel_BUPool1072_AddPage, bd::kBodyPool);
VEL_BUPOOL_BIND_AS(vel_BUPool960_Take, vel_BUPool960_Free, vel_BUPool960_AddPage, bd::kBoneBodyPool);

// () -> an unconstructed spring-system slot, or 0.
KILN_GUEST_FUNCTION(vel_BUPool608_TakeWithHeapTag0, 0x8221AEF8) {
  vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t slot = vel::guest::CallAt<uint32_t>(bd::kSpringSysPoolTake, ctx, base);
  vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = slot;
}

// () -> an unconstructed 1064-byte body slot, or 0 when the pool cannot grow.
KILN_GUEST_FUNCTION(vel_PSBody_Create, 0x82218850) {
  ctx.r3.u64 = vel::physics::pools::Create(ctx, base, &vel_BUPool1072_Take);
}
