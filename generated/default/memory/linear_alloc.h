// Linear allocators (MMLinearAlloc), their cursors (MMLinearCursor) and the
// per-thread scratch stacks (MMScratchStack).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// A block descriptor: base, next descriptor, size (extra blocks have a fourth,
// reserved word and live in the first 16 bytes of their own allocation).
struct MMLinearBlock {
  vel::be<uint32_t> base;
  vel::be<uint32_t> next;
  vel::be<uint32_t> size;
};

struct MMLinearAlloc {
  vel::be<uint32_t> current;  // current block descriptor
  MMLinearBlock first;        // at offset 4
  vel::be<uint32_t> spare;    // blocks kept for reuse
  BURecursiveLock lock;
  vel::be<uint32_t> used;
  vel::be<uint32_t> capacity;
  vel::be<uint32_t> blockBase;
  vel::be<uint32_t> minimum;
  vel::be<uint32_t> maximum;
  uint8_t ownsFirst;
  uint8_t pad[3];
  vel::be<uint32_t> heapId;
};
static_assert(sizeof(MMLinearAlloc) == 68);
static_assert(offsetof(MMLinearAlloc, first) == 4);
static_assert(offsetof(MMLinearAlloc, spare) == 16);
static_assert(offsetof(MMLinearAlloc, lock) == 20);
static_assert(offsetof(MMLinearAlloc, used) == 40);
static_assert(offsetof(MMLinearAlloc, capacity) == 44);
static_assert(offsetof(MMLinearAlloc, blockBase) == 48);
static_assert(offsetof(MMLinearAlloc, minimum) == 52);
static_assert(offsetof(MMLinearAlloc, maximum) == 56);
static_assert(offsetof(MMLinearAlloc, ownsFirst) == 60);
static_assert(offsetof(MMLinearAlloc, heapId) == 64);

struct MMLinearCursor {
  vel::be<uint32_t> chunkSize;
  vel::be<uint32_t> cursor;
  vel::be<uint32_t> remaining;
  vel::be<uint32_t> allocator;
};
static_assert(sizeof(MMLinearCursor) == 16);

// The three words at offset 20 of a thread's record.
struct MMScratchStack {
  vel::be<uint32_t> capacity;
  vel::be<uint32_t> used;
  vel::be<uint32_t> base;
};
static_assert(sizeof(MMScratchStack) == 12);

// One scoped scratch piece.
struct MMScratchPiece {
  vel::be<uint32_t> stack;
  vel::be<uint32_t> address;  // 0 when empty
  vel::be<uint32_t> size;     // as requested
};
static_assert(sizeof(MMScratchPiece) == 12);

namespace vel::memory {
inline constexpr uint32_t kMsgScratchOverflow = 0x8206118Cu;
inline constexpr uint32_t kMsgScratchOrder = 0x820611A8u;
}  // namespace vel::memory

KILN_GUEST_DECLARE(vel_MMLinearAlloc_Init);       // (L, buffer, size, minimum, maximum) -> L
KILN_GUEST_DECLARE(vel_MMLinearAlloc_Destroy);    // (L)
KILN_GUEST_DECLARE(vel_MMLinearAlloc_Reset);      // (L)
KILN_GUEST_DECLARE(vel_MMLinearAlloc_Grow);       // (L, size) -> piece
KILN_GUEST_DECLARE(vel_MMLinearAlloc_Alloc);      // (cursor, size) -> piece
KILN_GUEST_DECLARE(vel_MMScratchStack_Free);      // (stack, size, address)
KILN_GUEST_DECLARE(vel_MMScratchStack_Alloc32K);  // (piece)
KILN_GUEST_DECLARE(vel_MMScratchStack_Release);   // (piece)
KILN_GUEST_DECLARE(vel_MMScratchStack_Alloc);     // (piece, size)
