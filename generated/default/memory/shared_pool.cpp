// SharedPool48: pages of 48-byte slots from the engine heap, a free list per
// page, returned slots reused before the pool grows, wholly free pages given
// back while the rest keeps room.
#include "memory/shared_pool.h"

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using namespace vel::memory;

KILN_IMAGE_ZERO("SharedPool48", kSharedPool48, sizeof(SharedPool48));

namespace {

constexpr uint32_t kLock = offsetof(SharedPool48, lock);
SharedPool48* Pool(uint8_t* base, uint32_t pool) { return Rec<SharedPool48>(base, pool); }
SharedPool48Page* Page(uint8_t* base, uint32_t page) { return Rec<SharedPool48Page>(base, page); }

// The engine's operator new for pages: engine heap, alignment 16, the thread's tag.
uint32_t NewPage(PPCContext& ctx, uint8_t* base, uint32_t bytes) { return Alloc(ctx, base, bytes); }

}  // namespace

KILN_GUEST_FUNCTION(vel_SharedPool48_AddPage, 0x8230A060) {
  uint32_t pool = ctx.r3.u32, n = ctx.r4.u32;
  uint32_t page = NewPage(ctx, base, kPoolSlotSize * n + 32);
  auto* p = Pool(base, pool);
  if (p->lastPage != 0) {
    Page(base, p->lastPage)->next = page;
  } else {
    p->firstPage = page;
  }
  auto* pg = Page(base, page);
  pg->slotCount = n;
  pg->next = 0;
  pg->usedCount = 0;
  pg->freeList = 0;
  p->lastPage = page;
  p->searchStart = page;
  p->freshPointer = page + 32;
  p->freshCount = n;
  for (uint32_t k = 0; k < n; ++k) Store32(base, page + 32 + kPoolSlotSize * k + kPoolSlotPage, page);
  p->capacity = p->capacity + n;
}

KILN_GUEST_FUNCTION(vel_SharedPool48_AllocElement, 0x8230A1A0) {
  uint32_t pool = ctx.r3.u32;
  auto* p = Pool(base, pool);
  vel::base::Lock(ctx, base, pool + kLock);
  uint32_t slot = 0;
  uint32_t page = p->searchStart;
  while (page != 0 && Page(base, page)->freeList == 0) page = Page(base, page)->next;
  if (page != 0) {
    auto* pg = Page(base, page);
    p->searchStart = page;
    slot = pg->freeList;
    pg->freeList = Load32(base, slot);
    pg->usedCount = pg->usedCount + 1;
    p->usedCount = p->usedCount + 1;
  } else {
    if (p->freshCount == 0) Call(&vel_SharedPool48_AddPage, ctx, base, pool, static_cast<uint32_t>(p->growCount));
    if (p->freshCount != 0) {
      p->freshCount = p->freshCount - 1;
      slot = p->freshPointer;
      p->freshPointer = slot + kPoolSlotSize;
      auto* pg = Page(base, Load32(base, slot + kPoolSlotPage));
      pg->usedCount = pg->usedCount + 1;
      p->usedCount = p->usedCount + 1;
    }
  }
  vel::base::Unlock(ctx, base, pool + kLock);
  ctx.r3.u64 = slot;
}

KILN_GUEST_FUNCTION(vel_SharedPool48_FreeElement, 0x8230A110) {
  uint32_t pool = ctx.r3.u32, slot = ctx.r4.u32;
  if (slot == 0) return;
  auto* p = Pool(base, pool);
  vel::base::Lock(ctx, base, pool + kLock);
  uint32_t page = Load32(base, slot + kPoolSlotPage);
  auto* pg = Page(base, page);
  Store32(base, slot, pg->freeList);
  pg->freeList = slot;
  pg->usedCount = pg->usedCount - 1;
  p->usedCount = p->usedCount - 1;
  if (pg->usedCount == 0 && page != p->firstPage) Call(&vel_SharedPool48_ReleasePage, ctx, base, pool, page);
  p->searchStart = static_cast<uint32_t>(p->firstPage);
  vel::base::Unlock(ctx, base, pool + kLock);
}

KILN_GUEST_FUNCTION(vel_SharedPool48_ReleasePage, 0x82309FE0) {
  uint32_t pool = ctx.r3.u32, page = ctx.r4.u32;
  auto* p = Pool(base, pool);
  uint32_t n = Page(base, page)->slotCount;
  if (static_cast<int32_t>(p->usedCount) >= static_cast<int32_t>(p->capacity - n)) return;
  uint32_t before = p->firstPage;
  while (before != 0 && Page(base, before)->next != page) before = Page(base, before)->next;
  if (before == 0) return;  // not in this pool's list: leave it alone
  p->capacity = p->capacity - n;
  Page(base, before)->next = static_cast<uint32_t>(Page(base, page)->next);
  if (p->lastPage == page) {
    p->lastPage = before;
    p->freshCount = 0;  // the fresh run lay in the released page
  }
  FreeUser(ctx, base, page);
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
