// MMHeap: a segregated-fit heap over one region. Twelve free lists by
// power-of-two size class, first fit for the small classes and best fit from
// class 7, a 16-byte header in front of every block, merging on free.
#include <cstring>

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::base::RelaxedLoad;
using vel::base::RelaxedStore;
using vel::guest::Call;
using namespace vel::memory;

KILN_IMAGE_STRING("assert: heap exhausted", kMsgExhausted, "MMHeap: out of memory");
KILN_IMAGE_STRING("assert: heap check", kMsgCheckFailed, "MMHeap_Check: corrupt heap");

namespace {

MMBlockHeader* Block(uint8_t* base, uint32_t b) { return Rec<MMBlockHeader>(base, b); }
bool IsUsed(MMBlockHeader* h) { return (h->sizeWord & kUsedBit) != 0; }
uint32_t SizeOf(MMBlockHeader* h) { return h->sizeWord & kSizeMask; }

void UnlinkBlock(uint8_t* base, uint32_t b) {
  MMBlockHeader* h = Block(base, b);
  uint32_t link = h->heap, next = h->next;
  vel::base::Store32(base, link, next);
  if (next) Block(base, next)->heap = link;
}

void InsertFree(uint8_t* base, MMHeap* heap, uint32_t b) {
  MMBlockHeader* h = Block(base, b);
  uint32_t head = heap->lists[FreeClass(SizeOf(h))];
  uint32_t first = vel::base::Load32(base, head);
  h->next = first;
  h->heap = head;
  if (first) Block(base, first)->heap = b;
  vel::base::Store32(base, head, b);
}

uint32_t SplitTail(uint8_t* base, uint32_t heap_address, uint32_t b, uint32_t next) {
  MMBlockHeader* h = Block(base, b);
  uint32_t s = b + 16 + Round4(SizeOf(h));
  if (next < s + 32) return 0;  // fewer than 16 payload bytes would be left
  uint32_t r = next - s - 16;
  MMBlockHeader* tail = Block(base, s);
  tail->prev = b;
  tail->sizeWord = r;
  h->next = s;
  Block(base, next)->prev = s;
  auto* heap = Rec<MMHeap>(base, heap_address);
  InsertFree(base, heap, s);
  AddUsed(heap, 16);
  return 1;
}

uint32_t Carve(uint8_t* base, uint32_t heap_address, uint32_t f, uint32_t user, uint32_t n) {
  MMBlockHeader* fh = Block(base, f);
  uint32_t end = f + 16 + SizeOf(fh);
  uint32_t prev = fh->prev;
  UnlinkBlock(base, f);
  uint32_t b = f;
  if (user == f + 16) {
    fh->next = end;
    fh->heap = heap_address;
    fh->sizeWord = n | kUsedBit;
  } else {
    // The gap in front of the new header joins the previous (used) block.
    b = user - 16;
    MMBlockHeader* h = Block(base, b);
    h->next = end;
    h->prev = prev;
    h->heap = heap_address;
    h->sizeWord = n | kUsedBit;
    Block(base, end)->prev = b;
    Block(base, prev)->next = b;
    SplitTail(base, heap_address, prev, b);
  }
  SplitTail(base, heap_address, b, end);
  AddUsed(Rec<MMHeap>(base, heap_address), Round16(n));
  return b;
}

uint32_t LockedHeapAlloc(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t n, uint32_t align,
                   uint32_t offset) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  if (align == 0) align = 1;
  uint32_t lock = heap_address + offsetof(MMHeap, lock);
  vel::base::Lock(ctx, base, lock);
  uint32_t found = 0, found_user = 0, best = 0xFFFFFFFFu;
  for (uint32_t c = SearchClass(n); c < kClassCount && found == 0; ++c) {
    for (uint32_t b = vel::base::Load32(base, heap->lists[c]); b != 0;) {
      MMBlockHeader* h = Block(base, b);
      uint32_t s = SizeOf(h);
      if (s >= n && s <= best) {
        if (uint32_t user = FitIn(b + 16, s, n, align, offset)) {
          found = b;
          found_user = user;
          best = s;
          if (c < 7) break;  // first fit in the small classes
        }
      }
      b = h->next;
    }
  }
  uint32_t result = 0;
  if (found) {
    result = Carve(base, heap_address, found, found_user, n);
  } else {
    RelaxedStore(heap->failMark, RelaxedLoad(heap->used));
    if (heap->flags & kHeapFatalWhenExhausted) vel::guest::FatalAssert(base, kMsgExhausted);
  }
  vel::base::Unlock(ctx, base, lock);
  return result;
}

void HeapFree(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t b) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  uint32_t lock = heap_address + offsetof(MMHeap, lock);
  vel::base::Lock(ctx, base, lock);
  MMBlockHeader* h = Block(base, b);
  int64_t delta = -int64_t(Round16(SizeOf(h)));
  uint32_t n = h->next;
  MMBlockHeader* nh = Block(base, n);
  if (!IsUsed(nh)) {
    uint32_t after = n + 16 + SizeOf(nh);
    UnlinkBlock(base, n);
    h->next = after;
    Block(base, after)->prev = b;
    delta -= 16;
  }
  uint32_t end = h->next;
  uint32_t block = b;
  uint32_t p = h->prev;
  MMBlockHeader* ph = Block(base, p);
  if (!IsUsed(ph)) {
    UnlinkBlock(base, p);
    Block(base, end)->prev = p;
    block = p;
    delta -= 16;
  }
  Block(base, block)->sizeWord = end - block - 16;
  AddUsed(heap, delta);
  InsertFree(base, heap, block);
  vel::base::Unlock(ctx, base, lock);
}

void HeapConstruct(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t tag) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  heap->classTable = kHeapBaseClass;
  heap->totalSize = 0;
  heap->regionStart = 0;
  vel::base::InitLock(ctx, base, heap_address + offsetof(MMHeap, lock));
  heap->used = 0;
  heap->peak = 0;
  heap->failMark = 0;
  heap->type = 0;
  heap->firstBlock = 0;
  heap->flags = kHeapFatalWhenExhausted;
  heap->tag = tag;
  for (auto& list : heap->lists) list = 0;
  heap->classTable = kHeapClass;
}

bool CheckHeap(uint8_t* base, MMHeap* heap) {
  uint32_t start = heap->regionStart;
  if (start == 0) return true;
  uint64_t walk_free = 0, walk_free_bytes = 0, headers = 0, used_extents = 0;
  uint32_t b = start, prev = 0;
  while (b != 0) {
    MMBlockHeader* h = Block(base, b);
    if (h->prev != prev) return false;
    ++headers;
    uint32_t next;
    if (IsUsed(h)) {
      next = h->next;
      if (next != 0) {
        if (next < b + 16) return false;
        used_extents += next - b - 16;
      }
    } else {
      next = b + 16 + SizeOf(h);
      ++walk_free;
      walk_free_bytes += SizeOf(h);
      bool list_sentinel = b >= start + 16 && b < start + 16 + 16 * kClassCount;
      if (!list_sentinel && vel::base::Load32(base, h->heap) != b) return false;
    }
    if (next != 0 && next >= start + heap->totalSize) return false;
    prev = b;
    b = next;
  }
  if (prev != start + heap->totalSize - 16) return false;
  uint64_t list_entries = 0, list_bytes = 0;
  for (uint32_t c = 0; c < kClassCount; ++c) {
    uint32_t link = heap->lists[c];
    for (uint32_t f = vel::base::Load32(base, link); f != 0; f = Block(base, f)->next) {
      MMBlockHeader* h = Block(base, f);
      if (IsUsed(h) || h->heap != link || FreeClass(SizeOf(h)) != c) return false;
      if (++list_entries > walk_free) return false;  // a cycle
      list_bytes += SizeOf(h);
      link = f;
    }
  }
  return walk_free == list_entries + kClassCount && walk_free_bytes == list_bytes &&
         heap->totalSize == headers * 16 + walk_free_bytes + used_extents;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_Free, 0x82080000) { HeapFree(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(vel_MMHeap_DeletingDestructor, 0x82081680) {
  uint32_t heap = ctx.r3.u32, flags = ctx.r4.u32;
  Rec<MMHeap>(base, heap)->classTable = kHeapBaseClass;
  vel::base::CloseLockSemaphore(ctx, base, heap + offsetof(MMHeap, lock));
  if ((flags & 1) && heap != 0) vel::memory::FreeUser(ctx, base, heap);
  ctx.r3.u64 = heap;
}

KILN_GUEST_FUNCTION(vel_MMHeap_Init, 0x820822F0) {
  uint32_t heap_address = ctx.r3.u32, start = ctx.r4.u32, size = ctx.r5.u32;
  auto* heap = Rec<MMHeap>(base, heap_address);
  uint32_t r = (start + 15u) & ~15u;
  uint32_t t = size - (r - start);
  auto sentinel = [&](uint32_t b, uint32_t next, uint32_t prev) {
    MMBlockHeader* h = Block(base, b);
    h->next = next;
    h->prev = prev;
    h->heap = heap_address;
    h->sizeWord = kUsedBit;
  };
  sentinel(r, r + 16, 0);
  for (uint32_t k = 0; k < kClassCount; ++k) {
    uint32_t s = r + 16 + 16 * k;
    MMBlockHeader* h = Block(base, s);
    h->next = 0;  // the head of list k
    h->prev = s - 16;
    h->heap = 0;
    h->sizeWord = 0;
    heap->lists[k] = s;
  }
  sentinel(r + 208, r + 224, r + 192);
  MMBlockHeader* first = Block(base, r + 224);
  first->prev = r + 208;
  first->sizeWord = t - 256;
  sentinel(r + t - 16, 0, r + 224);
  heap->regionStart = r;
  heap->firstBlock = r;
  heap->totalSize = t;
  heap->used = kEmptyHeapUsed;
  heap->peak = kEmptyHeapUsed;
  InsertFree(base, heap, r + 224);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_MMHeap_Alloc, 0x820824F8) {
  ctx.r3.u64 = LockedHeapAlloc(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

KILN_GUEST_FUNCTION(vel_MMHeap_Carve, 0x820826B0) {
  ctx.r3.u64 = Carve(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

KILN_GUEST_FUNCTION(vel_MMHeap_Construct, 0x82082790) {
  uint32_t heap = ctx.r3.u32;
  HeapConstruct(ctx, base, heap, ctx.r4.u32);
  ctx.r3.u64 = heap;
}

KILN_GUEST_FUNCTION(vel_MMHeap_ConstructChained, 0x82082830) {
  uint32_t heap = ctx.r3.u32, tag = ctx.r4.u32, overflow = ctx.r5.u32;
  HeapConstruct(ctx, base, heap, tag);
  auto* chained = Rec<MMChainedHeap>(base, heap);
  chained->chainNext = 0;
  chained->heap.flags = (overflow & 0xFF) ? kHeapOverflow : 0;
  ctx.r3.u64 = heap;
}

KILN_GUEST_FUNCTION(vel_MMHeap_Check, 0x820828A8) {
  uint32_t heap_address = ctx.r3.u32;
  auto* heap = Rec<MMHeap>(base, heap_address);
  if (heap->regionStart == 0) {
    ctx.r3.u64 = 1;
    return;
  }
  uint32_t lock = heap_address + offsetof(MMHeap, lock);
  vel::base::Lock(ctx, base, lock);
  bool ok = CheckHeap(base, heap);
  if (!ok) vel::guest::FatalAssert(base, kMsgCheckFailed);
  vel::base::Unlock(ctx, base, lock);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_MMHeap_SplitTail, 0x82082B48) {
  ctx.r3.u64 = SplitTail(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}
