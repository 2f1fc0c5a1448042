// The job item pools (32-byte item blocks, 288-byte batch blocks): chunked
// pools over the engine's one page mechanism (memory/pool48.h), each block
// naming its chunk at a fixed offset.
#include "jobs/job_pool.h"

#include "memory/pool48.h"
#include "memory/shared_pool.h"
#include "vel/guest_call.h"

namespace pool48 = vel::memory::pool48;

KILN_IMAGE_ZERO("job item pool", vel::jobs::kItemPool, sizeof(MTJobPool));
KILN_IMAGE_ZERO("logic batch pool", vel::jobs::kBatchPool, sizeof(MTJobPool));

// The job pools are the page mechanism's 56-byte pool record.
static_assert(offsetof(MTJobPool, lock) == offsetof(SharedPool48, lock) &&
              offsetof(MTJobPool, live) == offsetof(SharedPool48, usedCount) &&
              offsetof(MTJobPool, capacity) == offsetof(SharedPool48, capacity) &&
              offsetof(MTJobPool, currentChunk) == offsetof(SharedPool48, searchStart));

namespace {
constexpr pool48::ItemLayout kJobItemBlocks{vel::jobs::kItemBlock, vel::jobs::kItemChunkOwner};
constexpr pool48::ItemLayout kJobBatchBlocks{vel::jobs::kBatchBlock, vel::jobs::kBatchChunkOwner};
}  // namespace

KILN_GUEST_FUNCTION(vel_MTJobPool_GrowItems, 0x821B3830) {
  pool48::AddPage(ctx, base, vel::jobs::kItemPool, ctx.r3.u32, kJobItemBlocks);
}
KILN_GUEST_FUNCTION(vel_MTJobPool_AllocItem, 0x821B3518) {
  ctx.r3.u64 = pool48::Take(
      ctx, base, vel::jobs::kItemPool,
      [](PPCContext& c, uint8_t* b, uint32_t, uint32_t n) { vel::guest::Call(&vel_MTJobPool_GrowItems, c, b, n); },
      kJobItemBlocks);
}
KILN_GUEST_FUNCTION(vel_MTJobPool_FreeItem, 0x821B3400) {
  pool48::Give(ctx, base, vel::jobs::kItemPool, ctx.r3.u32, &pool48::ReleasePage, kJobItemBlocks);
}
KILN_GUEST_FUNCTION(vel_MTJobPool_GrowBatches, 0x821B38E0) {
  pool48::AddPage(ctx, base, vel::jobs::kBatchPool, ctx.r3.u32, kJobBatchBlocks);
}
KILN_GUEST_FUNCTION(vel_MTJobPool_AllocBatch, 0x821B3730) {
  ctx.r3.u64 = pool48::Take(
      ctx, base, vel::jobs::kBatchPool,
      [](PPCContext& c, uint8_t* b, uint32_t, uint32_t n) { vel::guest::Call(&vel_MTJobPool_GrowBatches, c, b, n); },
      kJobBatchBlocks);
}
KILN_GUEST_FUNCTION(vel_MTJobPool_FreeBatch, 0x821B3618) {
  pool48::Give(ctx, base, vel::jobs::kBatchPool, ctx.r3.u32, &pool48::ReleasePage, kJobBatchBlocks);
}
