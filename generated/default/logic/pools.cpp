// The logic manager's chunked object pools: the generic pool of plain game
// objects, logic instances, messages and delayed messages as pool rows, the
// add-block of the shared data block records and the free of the hash-table
// entry pool.
#include "base/thread_data.h"
#include "logic/logic.h"
#include "memory/pool48.h"
#include "vel/guest_call.h"

using vel::guest::Call;
namespace lp = vel::logic::pools;

VEL_BUPOOL_BIND_AS(vel_ObjectPool_Alloc, vel_ObjectPool_Free, vel_ObjectPool_AddBlock, lp::kObject);
VEL_BUPOOL_BIND_AS(vel_GLLogicInstance_PoolAlloc, vel_GLLogicInstance_PoolFree, vel_GLLogicInstance_PoolAddBlock,
                   lp::kInstance);
VEL_BUPOOL_BIND_AS(vel_GLLogicMessage_PoolAlloc, vel_GLLogicMessage_PoolFree, vel_GLLogicMessage_PoolAddBlock,
                   lp::kMessage);
VEL_BUPOOL_BIND_AS(vel_GLLogicDelayedMessage_PoolAlloc, vel_GLLogicDelayedMessage_PoolFree,
                   vel_GLLogicDelayedMessage_PoolAddBlock, lp::kDelayed);

// The same pools under the names of their descriptors.
KILN_GUEST_ALIAS(vel_BUPool160_C248_Alloc, vel_GLLogicInstance_PoolAlloc);
KILN_GUEST_ALIAS(vel_BUPool160_C248_Free, vel_GLLogicInstance_PoolFree);
KILN_GUEST_ALIAS(vel_BUPool160_C248_Grow, vel_GLLogicInstance_PoolAddBlock);

namespace {
// Shared data block records and hash-table entries: 32-byte slots, the
// back-link at +0x10.
constexpr vel::memory::pool48::ItemLayout kLogicPoolSlots32{32, 16};
}  // namespace

// (n): adds a block of n slots to the shared data block record pool.
KILN_GUEST_FUNCTION(vel_SharedDataPool_AddBlock, 0x820DF030) {
  vel::memory::pool48::AddPage(ctx, base, lp::kSharedData, ctx.r3.u32, kLogicPoolSlots32);
}
KILN_GUEST_ALIAS(vel_SharedDataBlock_AddRecordPage, vel_SharedDataPool_AddBlock);
KILN_GUEST_ALIAS(vel_BUPool32_EE90_Grow, vel_SharedDataPool_AddBlock);

// (entry or 0): returns a hash-table entry to its pool.
KILN_GUEST_FUNCTION(vel_SharedDataTable_PoolFree, 0x820DF1E0) {
  vel::memory::pool48::Give(ctx, base, lp::kTableEntries, ctx.r3.u32, &vel::memory::pool48::ReleasePage,
                            kLogicPoolSlots32);
}
KILN_GUEST_ALIAS(vel_BUPool_2970_Free, vel_SharedDataTable_PoolFree);

// () -> slot or 0: a plain game object's record, its block (if one is added)
// taken from heap 0.
KILN_GUEST_FUNCTION(vel_ObjectPool_New, 0x820EF618) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t slot = Call<uint32_t>(&vel_ObjectPool_Alloc, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = slot;
}
