// The file layer's object pools: I/O jobs, disk files and cached files.
#include "base/thread_data.h"
#include "files/files/files.h"
#include "vel/mem.h"

VEL_BUPOOL_BIND(BUPool128_A5A0, vel::files::kJobPool);
VEL_BUPOOL_BIND(BUPool544_7A80, vel::files::kDiskFilePool);
VEL_BUPOOL_BIND(BUPool704_6BE8, vel::files::kCachedFilePool);

// The disk-file pool's free is the block cache's release of 4.124 and the
// disk file's pool free; the job pool's free is the request free.
KILN_GUEST_ALIAS(vel_STBlockCache_Release, vel_BUPool544_7A80_Free);
KILN_GUEST_ALIAS(vel_STDiskFile_PoolFree, vel_BUPool544_7A80_Free);
KILN_GUEST_ALIAS(vel_STRequest_Free, vel_BUPool128_A5A0_Free);

namespace vel::files {

namespace {
// The start-up of one pool (as vel::memory::StartUpPool, whose grow call
// goes by address: these pools' grow routines have no known address).
void StartFilePool(PPCContext& ctx, uint8_t* base, const vel::memory::PoolRow& row, PPCFunc* grow, uint32_t initial,
                   uint32_t growth) {
  guest::Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  auto* pool = vel::mem::at<vel::memory::BUPool>(row.descriptor);
  pool->freshCount = initial;
  pool->growCount = growth;
  guest::Call(grow, ctx, base, initial);
  pool->flags = pool->flags | vel::memory::kPoolOwnsFirstPage;
  pool->usedCount = 0;
  guest::Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
}
}  // namespace

void StartPools(PPCContext& ctx, uint8_t* base) {
  StartFilePool(ctx, base, kJobPool, &vel_BUPool128_A5A0_Grow, 16, 8);
  StartFilePool(ctx, base, kDiskFilePool, &vel_BUPool544_7A80_Grow, 32, 16);
  StartFilePool(ctx, base, kCachedFilePool, &vel_BUPool704_6BE8_Grow, 32, 16);
}

}  // namespace vel::files
KILN_GUEST_ALIAS(vel_STCachedFile_PoolAlloc, vel_BUPool704_6BE8_Alloc);
KILN_GUEST_ALIAS(vel_STCachedFile_PoolFree, vel_BUPool704_6BE8_Free);
