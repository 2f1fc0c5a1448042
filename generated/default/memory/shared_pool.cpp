// SharedPool48: pages of 48-byte slots from the engine heap, a free list per
// page, returned slots reused before the pool grows, wholly free pages given
// back while the rest keeps room.
#include "memory/shared_pool.h"

#include "base/record.h"
#include "memory/memory_manager.h"
#include "memory/pool48.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::memory;

KILN_IMAGE_ZERO("SharedPool48", kSharedPool48, sizeof(SharedPool48));

namespace {
SharedPool48* Pool(uint8_t* base, uint32_t pool) { return Rec<SharedPool48>(base, pool); }
SharedPool48Page* Page(uint8_t* base, uint32_t page) { return Rec<SharedPool48Page>(base, page); }
}  // namespace

KILN_GUEST_FUNCTION(vel_SharedPool48_AddPage, 0x8230A060) {
  pool48::AddPage(ctx, base, ctx.r3.u32, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(vel_SharedPool48_AllocElement, 0x8230A1A0) {
  ctx.r3.u64 = pool48::Take(ctx, base, ctx.r3.u32, [](PPCContext& c, uint8_t* b, uint32_t pool, uint32_t n) {
    Call(&vel_SharedPool48_AddPage, c, b, pool, n);
  });
}

KILN_GUEST_FUNCTION(vel_SharedPool48_FreeElement, 0x8230A110) {
  pool48::Give(ctx, base, ctx.r3.u32, ctx.r4.u32, [](PPCContext& c, uint8_t* b, uint32_t pool, uint32_t page) {
    Call(&vel_SharedPool48_ReleasePage, c, b, pool, page);
  });
}

KILN_GUEST_FUNCTION(vel_SharedPool48_ReleasePage, 0x82309FE0) {
  pool48::ReleasePage(ctx, base, ctx.r3.u32, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(vel_SharedPool48_ReleaseAll, 0x82309F38) {
  uint32_t pool = ctx.r3.u32;
  auto* p = Pool(base, pool);
  if (p->firstPage != 0 && (p->flags & 0x80) == 0) {
    p->firstPage = static_cast<uint32_t>(Page(base, p->firstPage)->next);  // someone else's page
  }
  while (p->firstPage != 0) {
    uint32_t page = p->firstPage;
    auto* pg = Page(base, page);
    p->capacity = p->capacity - pg->slotCount;
    p->usedCount = p->usedCount - pg->usedCount;
    uint32_t next = pg->next;
    FreeUser(ctx, base, page);
    p->firstPage = next;
  }
  p->searchStart = 0;
}

KILN_GUEST_FUNCTION(vel_SharedPool48_Init, 0x8230A2C0) {
  auto* p = Pool(base, kSharedPool48);
  p->freshCount = 64;
  p->growCount = 16;
  Call(&vel_SharedPool48_AddPage, ctx, base, kSharedPool48, 64u);
  p->usedCount = 0;
  p->flags = p->flags | 0x80;
}

KILN_GUEST_FUNCTION(vel_SharedPool48_Alloc, 0x8230A2A0) {
  ctx.r3.u64 = Call<uint32_t>(&vel_SharedPool48_AllocElement, ctx, base, kSharedPool48);
}

KILN_GUEST_FUNCTION(vel_SharedPool48_Free, 0x8230A2B0) {
  Call(&vel_SharedPool48_FreeElement, ctx, base, kSharedPool48, ctx.r3.u32);
}
