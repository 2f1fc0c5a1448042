// Compaction of a descriptor heap: one used block at a time moves down into
// the lowest free extent below it that holds it, with its owner's consent.
// The frame service plans and completes moves; the copy itself runs on the
// heap's worker (desc_heap_worker.cpp), woken through the heap's event.
//
// A block moves only into free space wholly below it, so its source stays
// intact until the move completes: a cancel at any point just frees the
// target. A hole smaller than every block above it is therefore not closed.
#include <cstring>

#include "base/record.h"
#include "memory/desc_heap.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::memory;

namespace {

constexpr uint32_t kHeapLock = offsetof(MMHeap, lock);

MMBlockDesc* BlockAt(uint8_t* base, uint32_t d) { return Rec<MMBlockDesc>(base, d); }
MMDescHeap* MoveHeap(uint8_t* base, uint32_t heap) { return Rec<MMDescHeap>(base, heap); }

// Runs `body` under the heap's lock (recursive: the move steps call one
// another and the heap's own functions under it) and returns its result.
// Results go to r3 only after the release, which uses the registers.
template <typename Body>
uint32_t UnderLock(PPCContext& ctx, uint8_t* base, uint32_t heap, Body body) {
  vel::base::Lock(ctx, base, heap + kHeapLock);
  uint32_t result = body();
  vel::base::Unlock(ctx, base, heap + kHeapLock);
  return result;
}

struct Space {
  uint32_t free = 0;     // the free descriptor
  uint32_t address = 0;  // where the block would start in it
};

// The lowest free extent below block `d` that holds it at an address equal
// to its own modulo `align` (a power of two).
Space FindSpace(uint8_t* base, uint32_t heap, uint32_t d, uint32_t align) {
  MMBlockDesc* block = BlockAt(base, d);
  uint32_t n = block->size, source = block->address;
  for (uint32_t f = MoveHeap(base, heap)->heap.firstBlock; f != 0 && f != d; f = BlockAt(base, f)->next) {
    MMBlockDesc* desc = BlockAt(base, f);
    if (desc->flags & kDescUsed) continue;
    uint32_t start = desc->address;
    uint32_t t = start + ((source - start) & (align - 1));
    if (t != 0 && uint64_t(t) + n <= uint64_t(start) + desc->size) return {f, t};
  }
  return {};
}

uint32_t LowestBit(uint32_t v) { return v & (0u - v); }

uint32_t Plan(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  MMDescHeap* h = MoveHeap(base, heap);
  if (h->moveState != kMoveIdle || h->moveEvent == 0) return 0;
  // Blocks in address order; the largest free extent met so far rules out
  // most blocks without a search.
  uint32_t largest_free = 0;
  for (uint32_t d = h->heap.firstBlock; d != 0; d = BlockAt(base, d)->next) {
    MMBlockDesc* block = BlockAt(base, d);
    if ((block->flags & kDescUsed) == 0) {
      if (block->size > largest_free) largest_free = block->size;
      continue;
    }
    uint32_t request = block->request;
    if (request == 0 || block->size > largest_free || FindSpace(base, heap, d, 1).free == 0) continue;
    // Only a move that can happen is put to the owner; a refusal skips the block.
    uint32_t answer = vel::guest::CallVirtual<uint32_t>(ctx, base, request, kOwnerMayMoveSlot, d);
    if (answer == 0) continue;
    uint32_t align = LowestBit(answer);
    if (FindSpace(base, heap, d, align).free == 0) continue;
    h->moveSource = d;
    h->moveSize = static_cast<uint32_t>(block->size);
    h->moveAlign = align;
    h->moveCountdown = 0;
    h->moveState = kMovePlanned;
    return d;
  }
  h->moveCountdown = kMoveIdleFrames;
  return 0;
}

uint32_t AllocTarget(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  MMDescHeap* h = MoveHeap(base, heap);
  if (h->moveSource == 0 || h->moveTarget != 0) return 0;
  Space space = FindSpace(base, heap, h->moveSource, h->moveAlign);
  if (space.free == 0) return 0;
  // A used block of no request: it belongs to the move until it completes.
  uint32_t target =
      Call<uint32_t>(&vel_MMDescHeap_Carve, ctx, base, heap, space.free, space.address, uint32_t(h->moveSize), 0u, 0u);
  h->moveTarget = target;
  return target;
}

void Reset(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  MMDescHeap* h = MoveHeap(base, heap);
  uint32_t target = h->moveTarget;
  h->moveTarget = 0;
  if (target != 0) Call(&vel_MMDescHeap_Free, ctx, base, heap, target);
  // Every move word after the event: state idle, no flags, no countdown.
  std::memset(&h->moveState, 0, sizeof(MMDescHeap) - offsetof(MMDescHeap, moveState));
}

// A move dropped before it completed: the block stays, and the heap pauses
// before it plans again so the same owner is not asked at once.
void Drop(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  Reset(ctx, base, heap);
  MoveHeap(base, heap)->moveCountdown = kMoveIdleFrames;
}

void Start(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  MMDescHeap* h = MoveHeap(base, heap);
  h->moveFrom = static_cast<uint32_t>(BlockAt(base, h->moveSource)->address);
  h->moveTo = static_cast<uint32_t>(BlockAt(base, h->moveTarget)->address);
  h->moveCopied = 0;
  h->moveFlags = h->moveFlags | kMoveBusy;
  h->moveState = kMoveCopying;
  Call(&xdk::SetEvent, ctx, base, uint32_t(h->moveEvent));
}

// Exchanges the places of a source descriptor `x` and its target `y` in the
// address order, with their addresses and sizes: each then describes the
// other's extent.
void SwapPlaces(uint8_t* base, uint32_t heap, uint32_t x, uint32_t y) {
  MMBlockDesc* a = BlockAt(base, x);
  MMBlockDesc* b = BlockAt(base, y);
  uint32_t an = a->next, ap = a->prev, aa = a->address, as = a->size;
  a->next = b->next;
  a->prev = b->prev;
  a->address = b->address;
  a->size = b->size;
  b->next = an;
  b->prev = ap;
  b->address = aa;
  b->size = as;
  // Neighbours: a self-reference means the two were adjacent.
  for (uint32_t d : {x, y}) {
    MMBlockDesc* desc = BlockAt(base, d);
    uint32_t other = d == x ? y : x;
    if (desc->next == d) desc->next = other;
    if (desc->prev == d) desc->prev = other;
  }
  for (uint32_t d : {x, y}) {
    MMBlockDesc* desc = BlockAt(base, d);
    if (desc->next != 0) BlockAt(base, desc->next)->prev = d;
    if (desc->prev != 0) BlockAt(base, desc->prev)->next = d;
  }
  // A target lies below its source, so only the target can have been first.
  MMHeap& h = MoveHeap(base, heap)->heap;
  if (h.firstBlock == y) h.firstBlock = x;
}

void Complete(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  MMDescHeap* h = MoveHeap(base, heap);
  uint32_t source = h->moveSource, target = h->moveTarget;
  if (source == 0 || target == 0) return;
  uint32_t old_address = BlockAt(base, source)->address;
  // The owner keeps its descriptor: it takes the target's place, and the
  // temporary descriptor now covers the old place, which the reset frees.
  SwapPlaces(base, heap, source, target);
  vel::guest::CallVirtual(ctx, base, uint32_t(BlockAt(base, source)->request), kOwnerMovedSlot, source, old_address);
  Reset(ctx, base, heap);
}

// A guest function of the form (heap) with no result: `step` under the lock.
void StepUnderLock(PPCContext& ctx, uint8_t* base, void (*step)(PPCContext&, uint8_t*, uint32_t)) {
  uint32_t heap = ctx.r3.u32;
  UnderLock(ctx, base, heap, [&] {
    step(ctx, base, heap);
    return 0u;
  });
}

}  // namespace

KILN_GUEST_FUNCTION(vel_MMDescHeap_CancelMove, 0x82080778) {
  uint32_t heap = ctx.r3.u32, d = ctx.r4.u32;
  ctx.r3.u64 = UnderLock(ctx, base, heap, [&]() -> uint32_t {
    MMDescHeap* h = MoveHeap(base, heap);
    if (d == 0 || h->moveState == kMoveIdle || h->moveSource != d) return 0;
    h->moveFlags = h->moveFlags | kMoveCancelled;
    // While the worker copies, the target stays until it stops; it resets then.
    if ((h->moveFlags & kMoveBusy) == 0) Drop(ctx, base, heap);
    return 1;
  });
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_PlanMove, 0x82080800) {
  uint32_t heap = ctx.r3.u32;
  ctx.r3.u64 = UnderLock(ctx, base, heap, [&] { return Plan(ctx, base, heap); });
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_FrameService, 0x82080928) {
  uint32_t heap = ctx.r3.u32;
  UnderLock(ctx, base, heap, [&]() -> uint32_t {
    MMDescHeap* h = MoveHeap(base, heap);
    switch (static_cast<uint32_t>(h->moveState)) {
      case kMoveIdle:
        if (h->moveCountdown != 0) {
          h->moveCountdown = h->moveCountdown - 1;
        } else {
          Call(&vel_MMDescHeap_PlanMove, ctx, base, heap);
        }
        break;
      case kMovePlanned:
        if (Call<uint32_t>(&vel_MMDescHeap_AllocMoveTarget, ctx, base, heap) != 0) {
          h->moveState = kMoveSettling;
          h->moveCountdown = kMoveSettleFrames;
        } else {
          Drop(ctx, base, heap);
        }
        break;
      case kMoveSettling:
        if (h->moveCountdown != 0) h->moveCountdown = h->moveCountdown - 1;
        if (h->moveCountdown == 0) Call(&vel_MMDescHeap_StartMove, ctx, base, heap);
        break;
      case kMoveCopied:
        Call(&vel_MMDescHeap_CompleteMove, ctx, base, heap);
        break;
      default:  // copying: the worker moves the state on
        break;
    }
    return 0;
  });
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_StartMove, 0x82080BA8) {
  uint32_t heap = ctx.r3.u32;
  UnderLock(ctx, base, heap, [&]() -> uint32_t {
    MMDescHeap* h = MoveHeap(base, heap);
    if (h->moveSource == 0 || h->moveTarget == 0 || (h->moveFlags & kMoveBusy) != 0) return 0;
    if (h->moveEvent == 0) {
      Drop(ctx, base, heap);  // the worker was stopped: nobody would copy
    } else {
      Start(ctx, base, heap);
    }
    return 0;
  });
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_ResetMove, 0x82080D98) { StepUnderLock(ctx, base, &Reset); }

KILN_GUEST_FUNCTION(vel_MMDescHeap_AllocMoveTarget, 0x82080E30) {
  uint32_t heap = ctx.r3.u32;
  ctx.r3.u64 = UnderLock(ctx, base, heap, [&] { return AllocTarget(ctx, base, heap); });
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_FindMoveSpace, 0x82080F10) {
  uint32_t heap = ctx.r3.u32, d = ctx.r4.u32, align = LowestBit(ctx.r5.u32);
  ctx.r3.u64 = UnderLock(ctx, base, heap, [&] { return FindSpace(base, heap, d, align == 0 ? 1 : align).free; });
}

KILN_GUEST_FUNCTION(vel_MMDescHeap_CompleteMove, 0x82081800) { StepUnderLock(ctx, base, &Complete); }

// The worker's step: copies the move StartMove handed over, in slices so a
// cancel does not wait for a whole large block, then sets state 4 or, for a
// cancelled move, resets it (which frees the target only now that nothing
// writes to it).
KILN_GUEST_FUNCTION(vel_MMDescHeap_CopyMove, 0) {
  uint32_t heap = ctx.r3.u32;
  MMDescHeap* h = MoveHeap(base, heap);
  uint32_t from = 0, to = 0;
  uint32_t size = UnderLock(ctx, base, heap, [&]() -> uint32_t {
    if ((h->moveFlags & kMoveBusy) == 0 || h->moveState != kMoveCopying) return 0;
    from = h->moveFrom;
    to = h->moveTo;
    return h->moveSize;
  });
  if (from == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  for (uint32_t done = 0; done < size;) {
    if (UnderLock(ctx, base, heap, [&] { return h->moveFlags & kMoveCancelled; })) break;
    uint32_t slice = size - done < kMoveSlice ? size - done : kMoveSlice;
    std::memcpy(Rec<uint8_t>(base, to + done), Rec<uint8_t>(base, from + done), slice);
    done += slice;
    UnderLock(ctx, base, heap, [&] {
      h->moveCopied = done;
      return 0u;
    });
  }
  UnderLock(ctx, base, heap, [&] {
    h->moveFlags = h->moveFlags & ~kMoveBusy;
    if (h->moveFlags & kMoveCancelled) {
      Drop(ctx, base, heap);
    } else {
      h->moveState = kMoveCopied;
    }
    return 0u;
  });
  ctx.r3.u64 = 1;
}
