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

// Host addresses of a heap's guest words. Every block, list head and
// neighbour a heap operation touches lies in the heap's region; a region that
// does not cross the start of the physical-heap view translates by one
// constant offset (RegionView), so the hot path adds instead of testing every
// address. Any other region (or a heap without one) takes the general
// translation (GuestView).
struct RegionView {
  uint8_t* origin;  // host address that guest address 0 would have
  uint8_t* At(uint32_t a) const { return origin + a; }
};
struct GuestView {
  uint8_t* base;
  uint8_t* At(uint32_t a) const { return kiln::memory::Translate(base, a); }
};

template <typename View>
[[gnu::always_inline]] inline MMBlockHeader* Block(View v, uint32_t b) {
  return reinterpret_cast<MMBlockHeader*>(v.At(b));
}
template <typename View>
[[gnu::always_inline]] inline vel::be<uint32_t>& Word(View v, uint32_t a) {
  return *reinterpret_cast<vel::be<uint32_t>*>(v.At(a));
}
MMBlockHeader* Block(uint8_t* base, uint32_t b) { return Rec<MMBlockHeader>(base, b); }
[[gnu::always_inline]] inline bool IsUsed(const MMBlockHeader* h) { return (h->sizeWord & kUsedBit) != 0; }
[[gnu::always_inline]] inline uint32_t SizeOf(const MMBlockHeader* h) { return h->sizeWord & kSizeMask; }

// Calls fn with the view that fits the heap's region.
template <typename Fn>
[[gnu::always_inline]] inline auto WithView(uint8_t* base, const MMHeap* heap, Fn fn) {
  const uint32_t start = heap->regionStart, total = heap->totalSize;
  const uint32_t view = kiln::memory::kPhysicalViewStart;
  if (start != 0 && (start >= view || uint64_t(start) + total <= view)) {
    return fn(RegionView{kiln::memory::Translate(base, start) - start});
  }
  return fn(GuestView{base});
}

// Takes free block h out of its list: the word its list link points at takes
// its list next, and the next free block's list link takes its link.
template <typename View>
[[gnu::always_inline]] inline void UnlinkBlock(View v, const MMBlockHeader* h) {
  uint32_t link = h->heap, next = h->next;
  Word(v, link) = next;
  if (next) Block(v, next)->heap = link;
}

// Puts free block b (header h, payload `size`) at the head of its class list.
template <typename View>
[[gnu::always_inline]] inline void InsertFree(View v, MMHeap* heap, uint32_t b, MMBlockHeader* h, uint32_t size) {
  uint32_t head = heap->lists[FreeClass(size)];
  vel::be<uint32_t>& head_word = Word(v, head);
  uint32_t first = head_word;
  h->next = first;
  h->heap = head;
  if (first) Block(v, first)->heap = b;
  head_word = b;
}

// Turns the room behind used block b (header h, requested size n) up to its
// next block into a free block when it holds at least 16 payload bytes.
// Returns 1 when it split; the caller counts the new header in the used bytes.
template <typename View>
[[gnu::always_inline]] inline uint32_t SplitTailOf(View v, MMHeap* heap, uint32_t b, MMBlockHeader* h, uint32_t n,
                                                   uint32_t next) {
  uint32_t s = b + 16 + Round4(n);
  if (next < s + 32) return 0;  // fewer than 16 payload bytes would be left
  uint32_t r = next - s - 16;
  MMBlockHeader* tail = Block(v, s);
  tail->prev = b;
  tail->sizeWord = r;
  h->next = s;
  Block(v, next)->prev = s;
  InsertFree(v, heap, s, tail, r);
  return 1;
}

// Carves a used block of n bytes whose user pointer is `user` out of free
// block f (header fh). Returns the new block's header and adds the headers the
// tail splits made to *headers.
template <typename View>
[[gnu::always_inline]] inline uint32_t CarveBlock(View v, MMHeap* heap, uint32_t heap_address, uint32_t f,
                                                  MMBlockHeader* fh, uint32_t user, uint32_t n, uint32_t* headers) {
  uint32_t end = f + 16 + SizeOf(fh);
  UnlinkBlock(v, fh);
  uint32_t b = f;
  MMBlockHeader* h = fh;
  if (user != f + 16) {
    // The gap in front of the new header joins the previous (used) block.
    uint32_t prev = fh->prev;
    b = user - 16;
    h = Block(v, b);
    h->prev = prev;
    Block(v, end)->prev = b;
    MMBlockHeader* ph = Block(v, prev);
    ph->next = b;
    *headers += SplitTailOf(v, heap, prev, ph, SizeOf(ph), b);
  }
  h->next = end;
  h->heap = heap_address;
  h->sizeWord = n | kUsedBit;
  *headers += SplitTailOf(v, heap, b, h, n, end);
  return b;
}

// The search of vel_MMHeap_Alloc, under the heap's lock: from the request's
// class up, first fit below class 7 and best fit from class 7 (a later block
// of equal size wins), then the carve. 0 when nothing fits.
template <typename View>
uint32_t AllocIn(View v, MMHeap* heap, uint32_t heap_address, uint32_t n, uint32_t align, uint32_t offset) {
  uint32_t found = 0, found_user = 0, best = 0xFFFFFFFFu;
  MMBlockHeader* found_header = nullptr;
  for (uint32_t c = SearchClass(n); c < kClassCount; ++c) {
    for (uint32_t b = Word(v, heap->lists[c]); b != 0;) {
      MMBlockHeader* h = Block(v, b);
      uint32_t s = SizeOf(h);
      if (s >= n && s <= best) {
        if (uint32_t user = FitIn(b + 16, s, n, align, offset)) {
          found = b;
          found_header = h;
          found_user = user;
          best = s;
          if (c < 7) break;  // first fit in the small classes
        }
      }
      b = h->next;
    }
    if (found != 0) break;
  }
  if (found == 0) return 0;
  uint32_t headers = 0;
  uint32_t result = CarveBlock(v, heap, heap_address, found, found_header, found_user, n, &headers);
  AddUsed(heap, Round16(n) + 16 * headers);
  return result;
}

// vel_MMMemoryMgr_Free under the heap's lock: merge with a free successor and
// a free predecessor, then list the block.
template <typename View>
void FreeIn(View v, MMHeap* heap, uint32_t b) {
  MMBlockHeader* h = Block(v, b);
  uint32_t freed = Round16(SizeOf(h));
  uint32_t end = h->next;
  MMBlockHeader* nh = Block(v, end);
  uint32_t next_word = nh->sizeWord;
  if (!(next_word & kUsedBit)) {
    uint32_t after = end + 16 + (next_word & kSizeMask);
    UnlinkBlock(v, nh);
    Block(v, after)->prev = b;
    end = after;
    freed += 16;
  }
  uint32_t block = b;
  uint32_t p = h->prev;
  MMBlockHeader* ph = Block(v, p);
  if (!IsUsed(ph)) {
    UnlinkBlock(v, ph);
    Block(v, end)->prev = p;
    block = p;
    h = ph;
    freed += 16;
  }
  uint32_t size = end - block - 16;
  h->sizeWord = size;
  // Used bytes only fall here, so the peak stays.
  RelaxedStore(heap->used, RelaxedLoad(heap->used) - freed);
  InsertFree(v, heap, block, h, size);
}

uint32_t SplitTail(uint8_t* base, uint32_t heap_address, uint32_t b, uint32_t next) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  GuestView v{base};
  MMBlockHeader* h = Block(v, b);
  uint32_t split = SplitTailOf(v, heap, b, h, SizeOf(h), next);
  if (split) AddUsed(heap, 16);
  return split;
}

uint32_t Carve(uint8_t* base, uint32_t heap_address, uint32_t f, uint32_t user, uint32_t n) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  GuestView v{base};
  uint32_t headers = 0;
  uint32_t b = CarveBlock(v, heap, heap_address, f, Block(v, f), user, n, &headers);
  AddUsed(heap, Round16(n) + 16 * headers);
  return b;
}

}  // namespace

uint32_t vel::memory::AllocFromHeap(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t n,
                                    uint32_t align, uint32_t offset) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  if (align == 0) align = 1;
  uint32_t lock = heap_address + offsetof(MMHeap, lock);
  vel::base::Lock(ctx, base, lock, &heap->lock);
  uint32_t result =
      WithView(base, heap, [&](auto v) { return AllocIn(v, heap, heap_address, n, align, offset); });
  if (result == 0) {
    RelaxedStore(heap->failMark, RelaxedLoad(heap->used));
    if (heap->flags & kHeapFatalWhenExhausted) vel::guest::FatalAssert(base, kMsgExhausted);
  }
  vel::base::Unlock(ctx, base, lock);
  return result;
}

void vel::memory::FreeToHeap(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t b) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  uint32_t lock = heap_address + offsetof(MMHeap, lock);
  vel::base::Lock(ctx, base, lock, &heap->lock);
  WithView(base, heap, [&](auto v) { FreeIn(v, heap, b); });
  vel::base::Unlock(ctx, base, lock);
}

namespace {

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

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_Free, 0x82080000) { FreeToHeap(ctx, base, ctx.r3.u32, ctx.r4.u32); }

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
  InsertFree(GuestView{base}, heap, r + 224, first, t - 256);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_MMHeap_Alloc, 0x820824F8) {
  ctx.r3.u64 = AllocFromHeap(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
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
