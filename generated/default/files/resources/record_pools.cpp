// The request pool and the two package-level node pools (mechanism:
// memory/pool48), and the request allocation with heap tag 0.
#include "base/thread_data.h"
#include "files/resources/request_queue.h"
#include "vel/guest_call.h"

VEL_BUPOOL_BIND(RefResRequestPool, vel::resources::pools::kRefResRequestPool);
VEL_BUPOOL_BIND(PKPackagePool, vel::resources::pools::kPKPackagePool);
VEL_BUPOOL_BIND(StringIdPool, vel::resources::pools::kStringIdPool);

KILN_GUEST_ALIAS(vel_RefResRequest_Free, vel_RefResRequestPool_Free);
KILN_GUEST_ALIAS(vel_PKEntityNamePool_Alloc, vel_PKPackagePool_Alloc);
KILN_GUEST_ALIAS(vel_PKEntityNamePool_Free, vel_PKPackagePool_Free);

// The request records come from the engine's own heap whatever the calling
// thread's tag is.
KILN_GUEST_FUNCTION(vel_RefResRequest_Alloc, 0x82169D88) {
  vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t record = vel::guest::Call<uint32_t>(&vel_RefResRequestPool_Alloc, ctx, base);
  vel::guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = record;
}
