// Bump allocation through a chain of blocks, reset between frames towards the
// measured demand; and the per-thread last-in-first-out scratch stacks.
#include "memory/linear_alloc.h"

#include <algorithm>

#include "base/record.h"
#include "base/thread_data.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using vel::guest::Call;
using namespace vel::memory;

KILN_IMAGE_STRING("assert: scratch overflow", kMsgScratchOverflow, "MMScratchStack: overflow");
KILN_IMAGE_STRING("assert: scratch order", kMsgScratchOrder, "MMScratchStack: bad release");

namespace {

constexpr uint32_t kLock = offsetof(MMLinearAlloc, lock);
constexpr uint32_t kFirst = offsetof(MMLinearAlloc, first);

MMLinearBlock* LinearDesc(uint8_t* base, uint32_t d) { return Rec<MMLinearBlock>(base, d); }

// An extra block: one allocation whose first 16 bytes describe it.
uint32_t NewBlock(PPCContext& ctx, uint8_t* base, MMLinearAlloc* l, uint32_t size) {
  uint32_t d = Alloc(ctx, base, size + 16, 16, l->heapId, 0);
  // The memory manager may yield null (heap tag 4, an exhausted heap that does
  // not stop): there is then no block to describe.
  if (d == 0) return 0;
  MMLinearBlock* desc = LinearDesc(base, d);
  desc->base = d + 16;
  desc->next = 0;
  desc->size = size;
  vel::base::Store32(base, d + 12, 0);
  return d;
}

void ScratchFree(uint8_t* base, uint32_t stack, uint32_t size, uint32_t address) {
  if (address == 0) return;
  auto* s = Rec<MMScratchStack>(base, stack);
  uint32_t f = Round16(size);
  uint32_t used = s->used;
  if (used < f || address != s->base + used - f) vel::guest::FatalAssert(base, kMsgScratchOrder);
  s->used = used - f;
}

void ScratchAlloc(PPCContext& ctx, uint8_t* base, uint32_t piece, uint32_t n) {
  uint32_t stack = vel::base::ThreadData(ctx, base) + offsetof(MTStaticThreadData, scratchCapacity);
  auto* s = Rec<MMScratchStack>(base, stack);
  auto* r = Rec<MMScratchPiece>(base, piece);
  r->stack = stack;
  uint32_t e = Round16(n);
  uint32_t used = s->used;
  if (uint64_t(s->capacity) < uint64_t(used) + e) vel::guest::FatalAssert(base, kMsgScratchOverflow);
  r->address = s->base + used;
  r->size = n;
  s->used = used + e;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_MMLinearAlloc_Init, 0x82080188) {
  uint32_t address = ctx.r3.u32, buffer = ctx.r4.u32, size = ctx.r5.u32;
  uint32_t minimum = ctx.r6.u32, maximum = ctx.r7.u32;
  vel::base::InitLock(ctx, base, address + kLock);
  auto* l = Rec<MMLinearAlloc>(base, address);
  l->first.base = buffer;
  l->first.next = 0;
  l->first.size = size;
  l->current = address + kFirst;
  l->spare = 0;
  l->used = 0;
  l->capacity = size;
  l->blockBase = buffer;
  l->minimum = minimum;
  l->maximum = maximum;
  l->ownsFirst = 0;
  l->heapId = 0;
  ctx.r3.u64 = address;
}

KILN_GUEST_FUNCTION(vel_MMLinearAlloc_Destroy, 0x82080210) {
  uint32_t address = ctx.r3.u32;
  auto* l = Rec<MMLinearAlloc>(base, address);
  for (uint32_t d = l->first.next; d != 0;) {
    uint32_t next = LinearDesc(base, d)->next;
    FreeUser(ctx, base, d);
    d = next;
  }
  for (uint32_t d = l->spare; d != 0;) {
    uint32_t next = LinearDesc(base, d)->next;
    FreeUser(ctx, base, d);
    d = next;
  }
  l->first.next = 0;
  l->spare = 0;
  if (l->ownsFirst && l->first.base != 0) FreeUser(ctx, base, l->first.base);
  vel::base::CloseLockSemaphore(ctx, base, address + kLock);
}

KILN_GUEST_FUNCTION(vel_MMLinearAlloc_Reset, 0x820802E0) {
  uint32_t address = ctx.r3.u32;
  auto* l = Rec<MMLinearAlloc>(base, address);
  uint32_t current = l->current;
  // Demand: every block before the current one, plus what the current one used.
  uint64_t demand = l->used;
  uint32_t d0 = address + kFirst;
  for (; d0 != current && d0 != 0; d0 = LinearDesc(base, d0)->next) demand += LinearDesc(base, d0)->size;
  uint32_t last = current;
  while (LinearDesc(base, last)->next != 0) last = LinearDesc(base, last)->next;
  LinearDesc(base, last)->next = l->spare;
  l->spare = 0;

  uint32_t first_size = l->first.size;
  uint32_t target = first_size;
  if (demand < uint64_t(first_size) * 3 / 4 || demand > first_size) {
    target = static_cast<uint32_t>((demand + demand / 8) & 0x1FFFFFFFu);
  }
  target = Round16(std::min<uint32_t>(target, l->maximum));
  if (target != first_size) {
    if (l->first.base != 0) FreeUser(ctx, base, l->first.base);
    l->first.base = Alloc(ctx, base, target, 16, l->heapId, 0);
    l->first.size = target;
  }
  uint64_t kept = l->first.size;
  uint64_t enough = demand + l->minimum / 4;
  uint32_t d = l->first.next;
  l->first.next = 0;
  while (d != 0) {
    MMLinearBlock* desc = LinearDesc(base, d);
    uint32_t next = desc->next;
    if (kept >= enough || desc->size > l->maximum) {
      FreeUser(ctx, base, d);
    } else {
      desc->next = l->spare;
      l->spare = d;
      kept += desc->size;
    }
    d = next;
  }
  l->current = address + kFirst;
  l->used = 0;
  l->capacity = l->first.size;
  l->blockBase = l->first.base;
}

KILN_GUEST_FUNCTION(vel_MMLinearAlloc_Grow, 0x82080478) {
  uint32_t address = ctx.r3.u32, n = ctx.r4.u32;
  auto* l = Rec<MMLinearAlloc>(base, address);
  vel::base::Lock(ctx, base, address + kLock);
  uint32_t piece;
  uint32_t used = l->used;
  if (uint64_t(used) + n <= l->capacity) {
    piece = l->blockBase + used;
    l->used = Round16(used + n);
  } else {
    uint32_t d = l->spare;
    if (d != 0 && LinearDesc(base, d)->size >= n) {
      l->spare = LinearDesc(base, d)->next;
    } else {
      d = NewBlock(ctx, base, l, std::max<uint32_t>(l->minimum, n));
      if (d == 0) {
        // No memory for a new block: no piece, and the allocator stays as it was.
        vel::base::Unlock(ctx, base, address + kLock);
        ctx.r3.u64 = 0;
        return;
      }
    }
    MMLinearBlock* desc = LinearDesc(base, d);
    LinearDesc(base, l->current)->next = d;
    l->current = d;
    desc->next = 0;
    l->capacity = desc->size;
    l->blockBase = desc->base;
    piece = desc->base;
    l->used = Round16(n);
  }
  vel::base::Unlock(ctx, base, address + kLock);
  ctx.r3.u64 = piece;
}

KILN_GUEST_FUNCTION(vel_MMLinearAlloc_Alloc, 0x82086FF8) {
  auto* c = Rec<MMLinearCursor>(base, ctx.r3.u32);
  uint32_t g = Round16(ctx.r4.u32);
  if (c->remaining < g) {
    uint32_t chunk = c->chunkSize;
    uint32_t request = chunk >= g ? chunk : chunk + g;
    uint32_t block = Call<uint32_t>(&vel_MMLinearAlloc_Grow, ctx, base, static_cast<uint32_t>(c->allocator), request);
    if (block == 0) {
      // The allocator had no memory: no piece; the cursor keeps what it had.
      ctx.r3.u64 = 0;
      return;
    }
    c->cursor = block;
    c->remaining = request;
  }
  uint32_t piece = c->cursor;
  c->cursor = piece + g;
  c->remaining = c->remaining - g;
  ctx.r3.u64 = piece;
}

KILN_GUEST_FUNCTION(vel_MMScratchStack_Free, 0x82082C20) { ScratchFree(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32); }

KILN_GUEST_FUNCTION(vel_MMScratchStack_Alloc32K, 0x820D9050) { ScratchAlloc(ctx, base, ctx.r3.u32, 32768); }

KILN_GUEST_FUNCTION(vel_MMScratchStack_Release, 0x820D90E8) {
  auto* r = Rec<MMScratchPiece>(base, ctx.r3.u32);
  ScratchFree(base, r->stack, r->size, r->address);
}

KILN_GUEST_FUNCTION(vel_MMScratchStack_Alloc, 0x820D9768) { ScratchAlloc(ctx, base, ctx.r3.u32, ctx.r4.u32); }
