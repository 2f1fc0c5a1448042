// The memory functions the engine installs into the online kit: they
// forward to the engine allocator.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "online/net_mgr.h"

namespace {

uint32_t NetMemAlloc(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t align) {
  return vel::memory::Alloc(ctx, base, size, align, vel::memory::kHeapIdFromTag);
}

// A new block of `size`; the old block's contents up to the smaller size
// copied and the old block freed. When no new block is given the old one is
// kept and 0 returned.
uint32_t NetMemGrow(PPCContext& ctx, uint8_t* base, uint32_t block, uint32_t size, uint32_t align) {
  const uint32_t fresh = NetMemAlloc(ctx, base, size, align);
  if (fresh == 0 || block == 0) return fresh;
  const uint32_t old_size = kiln::memory::Load<uint32_t>(base, block - 4) & vel::memory::kSizeMask;
  std::memmove(vel::base::Rec<uint8_t>(base, fresh), vel::base::Rec<uint8_t>(base, block), std::min(old_size, size));
  vel::memory::FreeUser(ctx, base, block);
  return fresh;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLNetMgr_AllocSlot, 0x821C46F0) { ctx.r3.u64 = NetMemAlloc(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(vel_OLNetMgr_AllocSlot2, 0x821C4728) { ctx.r3.u64 = NetMemAlloc(ctx, base, ctx.r3.u32, 16); }

KILN_GUEST_FUNCTION(vel_OLNetMgr_GrowArray, 0x821C4768) {
  ctx.r3.u64 = NetMemGrow(ctx, base, ctx.r3.u32, ctx.r4.u32, 16);
}

KILN_GUEST_FUNCTION(vel_OLNetMgr_GrowArray2, 0x821C4808) {
  ctx.r3.u64 = NetMemGrow(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}
