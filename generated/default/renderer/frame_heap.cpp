// The GPU frame scratch heap: locked bump allocation, the per-frame advance
// with merge and shrink, and the block records.
#include "renderer/frame_heap.h"

#include <algorithm>

#include "base/record.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

constexpr uint32_t kHeapPage = 0x1000;
constexpr uint32_t kMinimumOverflow = 0x40000;
constexpr uint32_t kShrinkSlack = 0x100000;
constexpr uint32_t kWriteCombinedProtect = 0x404, kReadWriteProtect = 4;
constexpr uint32_t kHeapLock = kFrameHeap + offsetof(GfxFrameHeap, lock);

GfxFrameHeap* Heap(uint8_t* base) { return Rec<GfxFrameHeap>(base, kFrameHeap); }
GfxFrameHeapBlock* Block(uint8_t* base, uint32_t b) { return Rec<GfxFrameHeapBlock>(base, b); }
uint32_t RoundToPage(uint32_t n) { return uint32_t((uint64_t(n) + kHeapPage - 1) & ~uint64_t(kHeapPage - 1)); }

vel::be<uint32_t>& CurrentHead(uint8_t* base) {
  GfxFrameHeap* h = Heap(base);
  return h->heads[uint32_t(h->generation) % kFrameHeapGenerations];
}

}  // namespace

// (capacity): a new record with its own buffer becomes the head of the
// current generation. When the record or its buffer cannot be had, the chain
// stays as it was and the failure is logged.
KILN_GUEST_FUNCTION(vel_GfxFrameHeap_PushBlock, 0x8210C780) {
  const uint32_t capacity = ctx.r3.u32;
  const uint32_t previous = CurrentHead(base);
  const uint32_t record = vel::memory::Alloc(ctx, base, sizeof(GfxFrameHeapBlock), 16);
  if (record == 0) {
    KILN_LOG_ERROR(vel, "[renderer] frame heap: no memory for a block record");
    return;
  }
  const uint32_t bytes = RoundToPage(capacity);
  const uint32_t buffer = bytes != 0 ? vel::memory::Alloc(ctx, base, bytes, kHeapPage) : 0u;
  if (buffer == 0) {
    KILN_LOG_ERROR(vel, "[renderer] frame heap: no memory for a buffer of {} bytes", bytes);
    vel::memory::FreeUser(ctx, base, record);
    return;
  }
  vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, buffer, bytes, kWriteCombinedProtect);
  GfxFrameHeapBlock* b = Block(base, record);
  b->capacity = capacity;
  b->used = 0u;
  b->buffer = buffer;
  b->next = previous;
  CurrentHead(base) = record;
}

KILN_GUEST_FUNCTION(vel_GfxFrameHeap_FreeBlock, 0x8210C4F8) {
  const uint32_t record = ctx.r3.u32;
  const uint32_t buffer = Block(base, record)->buffer;
  if (buffer != 0) {
    const uint32_t size = vel::base::Load32(base, buffer - 4) & vel::memory::kSizeMask;
    vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, buffer, size, kReadWriteProtect);
    vel::memory::FreeUser(ctx, base, buffer);
  }
  vel::memory::FreeUser(ctx, base, record);
}

KILN_GUEST_FUNCTION(vel_GfxFrameHeap_Alloc, 0x8210C568) {
  const uint32_t size = RoundToPage(ctx.r3.u32);
  vel::base::Lock(ctx, base, kHeapLock);
  uint32_t head = CurrentHead(base);
  if (head == 0 || uint64_t(uint32_t(Block(base, head)->used)) + size > uint32_t(Block(base, head)->capacity)) {
    const uint32_t grown = size + kHeapPage;
    vel::guest::Call(&vel_GfxFrameHeap_PushBlock, ctx, base, std::max(grown, kMinimumOverflow));
    const uint32_t pushed = CurrentHead(base);
    if (pushed == head) {
      // No record could be pushed: nothing is handed out, nothing is read
      // through a missing record.
      vel::base::Unlock(ctx, base, kHeapLock);
      KILN_LOG_ERROR(vel, "[renderer] frame heap: no memory for {} bytes", size);
      ctx.r3.u64 = 0;
      return;
    }
    head = pushed;
  }
  GfxFrameHeapBlock* b = Block(base, head);
  const uint32_t result = uint32_t(b->buffer) + uint32_t(b->used);
  b->used = uint32_t(b->used) + size;
  vel::base::Unlock(ctx, base, kHeapLock);
  ctx.r3.u64 = result;
}
KILN_GUEST_ALIAS(vel_GfxDevice_AllocFrameMemory, vel_GfxFrameHeap_Alloc);
KILN_GUEST_ALIAS(vel_GfxDevice_AllocFrameGpuMemory, vel_GfxFrameHeap_Alloc);

KILN_GUEST_FUNCTION(vel_GfxFrameHeap_Advance, 0x8210C628) {
  vel::base::Lock(ctx, base, kHeapLock);
  GfxFrameHeap* h = Heap(base);
  h->generation = (uint32_t(h->generation) + 1) % kFrameHeapGenerations;
  uint32_t head = CurrentHead(base);
  if (head != 0 && Block(base, head)->next != 0u) {
    // Overflowed last time: merge the chain into one buffer of its sum.
    uint64_t sum = 0;
    for (uint32_t r = head; r != 0;) {
      const uint32_t next = Block(base, r)->next;
      sum += uint32_t(Block(base, r)->capacity);
      vel::guest::Call(&vel_GfxFrameHeap_FreeBlock, ctx, base, r);
      r = next;
    }
    CurrentHead(base) = 0u;
    vel::guest::Call(&vel_GfxFrameHeap_PushBlock, ctx, base, uint32_t(std::min<uint64_t>(sum, 0xFFFFF000u)));
  } else if (head != 0) {
    const uint32_t capacity = Block(base, head)->capacity, used = Block(base, head)->used;
    if (capacity > kFrameHeapInitialCapacity && used < capacity - kShrinkSlack) {
      vel::guest::Call(&vel_GfxFrameHeap_FreeBlock, ctx, base, head);
      CurrentHead(base) = 0u;
      vel::guest::Call(&vel_GfxFrameHeap_PushBlock, ctx, base, std::max(used + kMinimumOverflow, kFrameHeapInitialCapacity));
    }
  }
  head = CurrentHead(base);
  if (head != 0) Block(base, head)->used = 0u;
  vel::base::Unlock(ctx, base, kHeapLock);
}
