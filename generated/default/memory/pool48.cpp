#include "memory/pool48.h"

#include "base/record.h"
#include "memory/memory_manager.h"
#include "memory/shared_pool.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;

namespace vel::memory::pool48 {

namespace {
constexpr uint32_t kLock = offsetof(SharedPool48, lock);
SharedPool48* Pool(uint8_t* base, uint32_t pool) { return Rec<SharedPool48>(base, pool); }
SharedPool48Page* Page(uint8_t* base, uint32_t page) { return Rec<SharedPool48Page>(base, page); }
}  // namespace

void AddPage(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t n, ItemLayout items) {
  // The engine's operator new: engine heap, alignment 16, the thread's tag.
  uint32_t page = Alloc(ctx, base, items.size * n + 32);
  // No memory for the page: the pool stays as it was, and Take, finding no
  // never-used item, answers 0.
  if (page == 0) return;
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
  for (uint32_t k = 0; k < n; ++k) Store32(base, page + 32 + items.size * k + items.pageWord, page);
  p->capacity = p->capacity + n;
}

uint32_t Take(PPCContext& ctx, uint8_t* base, uint32_t pool, GrowFn grow, ItemLayout items) {
  auto* p = Pool(base, pool);
  vel::base::Lock(ctx, base, pool + kLock);
  uint32_t item = 0;
  uint32_t page = p->searchStart;
  while (page != 0 && Page(base, page)->freeList == 0) page = Page(base, page)->next;
  if (page != 0) {
    auto* pg = Page(base, page);
    p->searchStart = page;
    item = pg->freeList;
    pg->freeList = Load32(base, item);
    pg->usedCount = pg->usedCount + 1;
    p->usedCount = p->usedCount + 1;
  } else {
    if (p->freshCount == 0) grow(ctx, base, pool, p->growCount);
    if (p->freshCount != 0) {
      p->freshCount = p->freshCount - 1;
      item = p->freshPointer;
      p->freshPointer = item + items.size;
      auto* pg = Page(base, Load32(base, item + items.pageWord));
      pg->usedCount = pg->usedCount + 1;
      p->usedCount = p->usedCount + 1;
    }
  }
  vel::base::Unlock(ctx, base, pool + kLock);
  return item;
}

void Give(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t item, ReleaseFn release, ItemLayout items) {
  if (item == 0) return;
  auto* p = Pool(base, pool);
  vel::base::Lock(ctx, base, pool + kLock);
  uint32_t page = Load32(base, item + items.pageWord);
  auto* pg = Page(base, page);
  Store32(base, item, pg->freeList);
  pg->freeList = item;
  pg->usedCount = pg->usedCount - 1;
  p->usedCount = p->usedCount - 1;
  if (pg->usedCount == 0 && page != p->firstPage) release(ctx, base, pool, page);
  p->searchStart = static_cast<uint32_t>(p->firstPage);
  vel::base::Unlock(ctx, base, pool + kLock);
}

void ReleasePage(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t page) {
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

}  // namespace vel::memory::pool48
