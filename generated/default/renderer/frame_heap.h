// The GPU frame scratch heap: three rotating generations of write-combined
// memory for per-frame data the GPU reads; allocation bumps a cursor, a
// generation is emptied when the render thread comes back to it, overflow
// chains extra buffers that the next turn merges, an oversized generation
// shrinks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kFrameHeap = 0x82496BDCu;
inline constexpr uint32_t kFrameHeapPointer = 0x824E63D0u;
inline constexpr uint32_t kFrameHeapGenerations = 3;
inline constexpr uint32_t kFrameHeapInitialCapacity = 0x400000;

struct GfxFrameHeap {
  be<uint32_t> generation;                      // +0x00 0..2
  be<uint32_t> heads[kFrameHeapGenerations];    // +0x04 newest block record per generation
  BURecursiveLock lock;                         // +0x10
};
static_assert(offsetof(GfxFrameHeap, heads) == 0x04 && offsetof(GfxFrameHeap, lock) == 0x10);
static_assert(sizeof(GfxFrameHeap) == 0x24);

struct GfxFrameHeapBlock {
  be<uint32_t> capacity;  // +0x0 as requested
  be<uint32_t> used;      // +0x4
  be<uint32_t> buffer;    // +0x8
  be<uint32_t> next;      // +0xC older record of the generation
};
static_assert(sizeof(GfxFrameHeapBlock) == 16);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_GfxFrameHeap_Alloc);      // (size) -> address, 0 when no memory
KILN_GUEST_DECLARE(vel_GfxFrameHeap_Advance);    // ()
KILN_GUEST_DECLARE(vel_GfxFrameHeap_PushBlock);  // (capacity), heap lock held
KILN_GUEST_DECLARE(vel_GfxFrameHeap_FreeBlock);  // (block record)
