#include "memory/pool_row.h"

#include "base/record.h"
#include "base/thread_data.h"

namespace vel::memory {

void StartUpPool(PPCContext& ctx, uint8_t* base, const PoolRow& row, uint32_t initial, uint32_t growth) {
  guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  auto* pool = vel::base::Rec<BUPool>(base, row.descriptor);
  pool->freshCount = initial;
  pool->growCount = growth;
  guest::CallAt(row.grow, ctx, base, initial);
  pool->flags = pool->flags | kPoolOwnsFirstPage;
  pool->usedCount = 0;
  guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
}

}  // namespace vel::memory
