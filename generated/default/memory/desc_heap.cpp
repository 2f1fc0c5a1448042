// The descriptor heap (type 3): the same size classes and class search as the
// free-list heaps, but every block is described by an MMBlockDesc from
// BUPool48, so the managed memory holds payload only. Used bytes count the
// blocks' sizes rounded up to 16 and no headers.
#include "memory/desc_heap.h"

#include "base/record.h"
#include "base/thread_data.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::base::RelaxedLoad;
using vel::base::RelaxedStore;
using vel::guest::Call;
using namespace vel::memory;

namespace {

constexpr uint32_t kDescHeapLock = offsetof(MMHeap, lock);

MMBlockDesc* Desc(uint8_t* base, uint32_t d) { return Rec<MMBlockDesc>(base, d); }
bool IsFree(uint8_t* base, uint32_t d) { return d != 0 && (Desc(base, d)->flags & kDescUsed) == 0; }

void Unlink(uint8_t* base, uint32_t d) {
  MMBlockDesc* desc = Desc(base, d);
  uint32_t prev = desc->listPrev, next = desc->listNext;
  Desc(base, prev)->listNext = next;
  if (next) Desc(base, next)->listPrev = prev;
}

void InsertFree(uint8_t* base, uint32_t heap_address, uint32_t d) {
  MMBlockDesc* desc = Desc(base, d);
  uint32_t head = Rec<MMHeap>(base, heap_address)->lists[FreeClass(desc->size)];
  uint32_t first = Desc(base, head)->listNext;
  desc->listNext = first;
  desc->listPrev = head;
  if (first) Desc(base, first)->listPrev = d;
  Desc(base, head)->listNext = d;
}

// A fresh free descriptor from BUPool48. Its page comes from the general heap:
// heap tag 0 is pushed around the call so a thread's own tag cannot steer it.
uint32_t NewDesc(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t address, uint32_t size) {
  uint32_t record = vel::base::ThreadData(ctx, base);
  vel::base::PushTag(base, record, 0);
  uint32_t d = Call<uint32_t>(&vel_BUPool48_Alloc, ctx, base);
  vel::base::PopTag(base, record);
  if (d == 0) vel::guest::FatalAssert(base, kMsgExhausted);
  MMBlockDesc* desc = Desc(base, d);
  desc->classTable = kBlockDescClass;
  desc->next = 0;
  desc->prev = 0;
  desc->listNext = 0;
  desc->listPrev = 0;
  desc->address = address;
  desc->size = size;
  desc->flags = 0;
  desc->heap = heap_address;
  desc->request = 0;
  return d;
}

// Links `d` into the address order right after `after`.
void LinkAfter(uint8_t* base, uint32_t after, uint32_t d) {
  uint32_t next = Desc(base, after)->next;
  Desc(base, d)->prev = after;
  Desc(base, d)->next = next;
  if (next) Desc(base, next)->prev = d;
  Desc(base, after)->next = d;
}

// End of a descriptor's extent: the next block's address, or the region's end.
uint32_t ExtentEnd(uint8_t* base, uint32_t heap_address, uint32_t d) {
  uint32_t next = Desc(base, d)->next;
  if (next) return Desc(base, next)->address;
  auto* heap = Rec<MMHeap>(base, heap_address);
  return heap->regionStart + heap->totalSize;
}

uint32_t Find(uint8_t* base, uint32_t heap_address, uint32_t n, uint32_t align, uint32_t offset) {
  auto* heap = Rec<MMHeap>(base, heap_address);
  if (align == 0) align = 1;
  uint32_t found = 0, best = 0xFFFFFFFFu;
  for (uint32_t c = SearchClass(n); c < kClassCount && found == 0; ++c) {
    for (uint32_t d = Desc(base, heap->lists[c])->listNext; d != 0; d = Desc(base, d)->listNext) {
      MMBlockDesc* desc = Desc(base, d);
      uint32_t s = desc->size;
      if (s < n || s > best) continue;
      if (FitIn(desc->address, s, n, align, offset) == 0) continue;
      found = d;
      best = s;
      if (c < 7) break;  // first fit in the small classes, best fit from class 7
    }
  }
  return found;
}

uint32_t SplitTail(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t d, uint32_t end) {
  MMBlockDesc* desc = Desc(base, d);
  uint32_t s = Round4(desc->address + desc->size);
  if (end <= s) return 0;
  uint32_t tail = NewDesc(ctx, base, heap_address, s, end - s);
  LinkAfter(base, d, tail);
  InsertFree(base, heap_address, tail);
  return 1;
}

uint32_t Carve(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t d, uint32_t address, uint32_t n,
               uint32_t request, uint32_t value) {
  MMBlockDesc* desc = Desc(base, d);
  uint32_t end = desc->address + desc->size;
  Unlink(base, d);
  if (address != desc->address) {
    // The alignment gap in front stays free under a descriptor of its own.
    uint32_t gap = NewDesc(ctx, base, heap_address, desc->address, address - desc->address);
    uint32_t prev = desc->prev;
    if (prev) {
      LinkAfter(base, prev, gap);
    } else {
      Desc(base, gap)->next = d;
      desc->prev = gap;
      Rec<MMHeap>(base, heap_address)->firstBlock = gap;
    }
    InsertFree(base, heap_address, gap);
    desc->address = address;
  }
  desc->size = n;
  desc->flags = (desc->flags & ~(kDescUsed | kDescValueMask)) | kDescUsed | (value & kDescValueMask);
  desc->heap = heap_address;
  desc->request = request;
  SplitTail(ctx, base, heap_address, d, end);
  AddUsed(Rec<MMHeap>(base, heap_address), Round16(n));
  return d;
}

// Deletes a descriptor absorbed by a merge through its class table.
void DeleteDesc(PPCContext& ctx, uint8_t* base, uint32_t d) { vel::guest::CallVirtual(ctx, base, d, 0, 1u); }

uint32_t Merge(PPCContext& ctx, uint8_t* base, uint32_t heap_address, uint32_t d) {
  MMBlockDesc* desc = Desc(base, d);
  uint32_t next = desc->next;
  if (IsFree(base, next)) {
    MMBlockDesc* n = Desc(base, next);
    Unlink(base, next);
    desc->size = n->address + n->size - desc->address;
    desc->next = static_cast<uint32_t>(n->next);
    if (n->next != 0) Desc(base, n->next)->prev = d;
    DeleteDesc(ctx, base, next);
  }
  uint32_t prev = desc->prev;
  if (IsFree(base, prev)) {
    MMBlockDesc* p = Desc(base, prev);
    Unlink(base, prev);
    p->size = desc->address + desc->size - p->address;
    p->next = static_cast<uint32_t>(desc->next);
    if (desc->next != 0) Desc(base, desc->next)->prev = prev;
    DeleteDesc(ctx, base, d);
    d = prev;
  }
  InsertFree(base, heap_address, d);
  return d;
}

}  // namespace

// Serves a request from this heap only. The request record's layout (the
// further heaps it names, the value its blocks carry) is not part of this
// system, so there is no fallback: a request the heap cannot hold stops the
// engine as an exhausted heap does; its blocks carry the value 0.
KILN_GUEST_FUNCTION(vel_MMDescHeap_AllocRequest, 0x82080570) {
  uint32_t heap_address = ctx.r3.u32, request = ctx.r4.u32, n = ctx.r5.u32, align = ctx.r6.u32,
           offset = ctx.r7.u32;
  auto* heap = Rec<MMHeap>(base, heap_address);
  uint32_t lock = heap_address + kDescHeapLock;
  vel::base::Lock(ctx, base, lock);
  uint32_t d = Find(base, heap_address, n, align, offset);
  if (d == 0) {
    RelaxedStore(heap->failMark, RelaxedLoad(heap->used));
    vel::guest::FatalAssert(base, kMsgExhausted);
  }
  MMBlockDesc* desc = Desc(base, d);
  uint32_t address = FitIn(desc->address, desc->size, n, align == 0 ? 1 : align, offset);
  d = Carve(ctx, base, heap_address, d, address, n, request, 0);
  vel::base::Unlock(ctx, base, lock);
  ctx.r3.u64 = d;
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_Find, 0x82081020) {
  ctx.r3.u64 = Find(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_Carve, 0x820811D8) {
  ctx.r3.u64 = Carve(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, ctx.r8.u32);
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_Free, 0x82081298) {
  uint32_t heap_address = ctx.r3.u32, d = ctx.r4.u32;
  uint32_t lock = heap_address + kDescHeapLock;
  vel::base::Lock(ctx, base, lock);
  Call(&vel_MMDescHeap_CancelMove, ctx, base, heap_address, d);  // a block that goes away is not moved
  MMBlockDesc* desc = Desc(base, d);
  AddUsed(Rec<MMHeap>(base, heap_address), -int64_t(Round16(desc->size)));
  desc->flags = desc->flags & ~kDescUsed;
  desc->size = ExtentEnd(base, heap_address, d) - desc->address;  // rounding bytes come back
  Merge(ctx, base, heap_address, d);
  vel::base::Unlock(ctx, base, lock);
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_Merge, 0x82081360) {
  ctx.r3.u64 = Merge(ctx, base, ctx.r3.u32, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_SplitTail, 0x820814B8) {
  ctx.r3.u64 = SplitTail(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}
