// The three physics pools (collision primitives, environment primitive
// instances, physics request records) over the engine's page mechanism, and
// the emptying of the physics request table.
#include "base/record.h"
#include "base/thread_data.h"
#include "memory/memory_manager.h"
#include "memory/pool48.h"
#include "memory/pool_row.h"
#include "physics/pair_collision/pools.h"
#include "vel/guest_call.h"

namespace pp = vel::physics::pools;

// Primitives: 236-byte records, stride 240; the only physics pool with an
// allocation operation.
VEL_BUPOOL_BIND_AS(vel_PSColPrimPool_Alloc, vel_PSColPrimPool_Free, vel_PSColPrimPool_AddPage, pp::kColPrim);

// The two pools that world creation gives a first page and nothing takes
// from: their records as image data (counts unknown, the rest zero until
// static construction).
KILN_IMAGE_UNKNOWN("PSEnvColPrimInstances: pool counts", pp::kEnvInstances, 8);
KILN_IMAGE_ZERO("PSEnvColPrimInstances: pool", pp::kEnvInstances + 8, sizeof(vel::memory::BUPool) - 8);
KILN_IMAGE_UNKNOWN("PSRequestPool: pool counts", pp::kRequests, 8);
KILN_IMAGE_ZERO("PSRequestPool: pool", pp::kRequests + 8, sizeof(vel::memory::BUPool) - 8);

// () -> primitive record or 0: taken with heap tag 0 pushed, so a page added
// on the way comes from heap 0; the tag is popped again.
KILN_GUEST_FUNCTION(vel_PSColPrim_Alloc, 0x82201078) {
  vel::guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  const uint32_t record = vel::guest::Call<uint32_t>(&vel_PSColPrimPool_Alloc, ctx, base);
  vel::base::PopTag(base, vel::base::ThreadData(ctx, base));
  ctx.r3.u64 = record;
}

// (): appends a page of 24 environment primitive instances.
KILN_GUEST_FUNCTION(vel_PSEnvColPrimInstances_AddPage, 0x822015E8) {
  vel::memory::pool48::AddPage(ctx, base, pp::kEnvInstances, pp::kEnvInstancesFirstPage, pp::kEnvInstanceItems);
}

// (): appends a page of 16 request records.
KILN_GUEST_FUNCTION(vel_PSRequestPool_AddPage, 0x82202978) {
  vel::memory::pool48::AddPage(ctx, base, pp::kRequests, pp::kRequestsFirstPage, pp::kRequestItems);
}

// (request record or 0): back to its page of the request pool.
KILN_GUEST_FUNCTION(vel_PSRequestPool_Free, 0x82202860) {
  vel::memory::pool48::Give(ctx, base, pp::kRequests, ctx.r3.u32, &vel::memory::pool48::ReleasePage,
                            pp::kRequestItems);
}

// (request table): every bucket's chain goes back to the request pool in
// chain order (each link read before its record is freed) with the bucket
// cleared first; then the four counters are reset (+36 and +32 to 0, +28
// and +24 to 1).
KILN_GUEST_FUNCTION(vel_PSRequestTable_Clear, 0x822027E8) {
  auto* table = vel::base::Rec<vel::physics::PSRequestTable>(base, ctx.r3.u32);
  const uint32_t buckets = table->buckets;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    const uint32_t slot = buckets + 4 * i;
    uint32_t record = vel::base::Load32(base, slot);
    vel::base::Store32(base, slot, 0);
    while (record != 0) {
      const uint32_t next = vel::base::Load32(base, record + vel::physics::kRequestNext);
      vel::guest::Call(&vel_PSRequestPool_Free, ctx, base, record);
      record = next;
    }
  }
  table->counters[3] = 0;
  table->counters[2] = 0;
  table->counters[1] = 1;
  table->counters[0] = 1;
}

// The names the world code uses for the same operations.
KILN_GUEST_ALIAS(vel_PSColPrim_TakeWithHeapTag0, vel_PSColPrim_Alloc);
KILN_GUEST_ALIAS(vel_PSColPrim_Take, vel_PSColPrimPool_Alloc);
KILN_GUEST_ALIAS(vel_BUPool240_Init, vel_PSColPrimPool_AddPage);
KILN_GUEST_ALIAS(vel_PSEnvColPrimInstances_Init, vel_PSEnvColPrimInstances_AddPage);
KILN_GUEST_ALIAS(vel_PSRequestNode_Release, vel_PSRequestPool_Free);
KILN_GUEST_ALIAS(vel_PSRequestUtils_Init, vel_PSRequestPool_AddPage);
KILN_GUEST_ALIAS(vel_PSRequestBuckets_Clear, vel_PSRequestTable_Clear);
