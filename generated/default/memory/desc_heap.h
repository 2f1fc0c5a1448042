// The descriptor heap (heap type 3): blocks kept by separate 48-byte
// descriptors instead of headers inside the managed memory, and BUPool48,
// the global pool the descriptors come from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "memory/memory_manager.h"
#include "memory/shared_pool.h"
#include "vel/be.h"

// BUPool48 has the 56-byte record and the pages of the engine's pools of
// 48-byte items (the shared pool's layout).
using BUPool48 = SharedPool48;
using BUPool48Page = SharedPool48Page;

// One block of a descriptor heap. Free descriptors sit in the class lists of
// their heap; each list starts at a head descriptor that is no block.
struct MMBlockDesc {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> next;      // next descriptor in address order
  vel::be<uint32_t> prev;      // previous descriptor in address order
  vel::be<uint32_t> listNext;  // next free descriptor of the same class list
  vel::be<uint32_t> listPrev;  // the descriptor whose listNext points here
  vel::be<uint32_t> address;   // the managed block
  vel::be<uint32_t> size;
  vel::be<uint32_t> flags;     // bit 28 used; bits 0-16 the allocation's value
  vel::be<uint32_t> heap;
  vel::be<uint32_t> request;   // the request record that owns the block
  vel::be<uint32_t> page;      // the pool page the item belongs to
  vel::be<uint32_t> reserved;
};
static_assert(sizeof(MMBlockDesc) == 48);
static_assert(offsetof(MMBlockDesc, listNext) == 12);
static_assert(offsetof(MMBlockDesc, listPrev) == 16);
static_assert(offsetof(MMBlockDesc, address) == 20);
static_assert(offsetof(MMBlockDesc, size) == 24);
static_assert(offsetof(MMBlockDesc, flags) == 28);
static_assert(offsetof(MMBlockDesc, heap) == 32);
static_assert(offsetof(MMBlockDesc, request) == 36);
static_assert(offsetof(MMBlockDesc, page) == 40);

// An MMHeap of type 3 (its class lists name head descriptors; region start
// and total size bound the managed memory) followed by the move state.
struct MMDescHeap {
  MMHeap heap;
  uint8_t reserved108[36];
  vel::be<uint32_t> moveEvent;  // the move worker's event handle
  vel::be<uint32_t> moveState;  // 0 idle; 1 and 3 a move under way; 2 and 4 waiting
  vel::be<uint32_t> moveFlags;  // bit 0 busy, bit 1 cancelled
  vel::be<uint32_t> moveDesc[2];
  vel::be<uint32_t> moveCountdown;
  vel::be<uint32_t> moveData[7];  // sizes and temporary blocks of a move
};
static_assert(offsetof(MMDescHeap, moveEvent) == 144);
static_assert(offsetof(MMDescHeap, moveState) == 148);
static_assert(offsetof(MMDescHeap, moveFlags) == 152);
static_assert(offsetof(MMDescHeap, moveDesc) == 156);
static_assert(offsetof(MMDescHeap, moveCountdown) == 164);
static_assert(sizeof(MMDescHeap) == 196);

namespace vel::memory {
inline constexpr uint32_t kDescHeapType = 3;
inline constexpr uint32_t kDescUsed = 0x10000000u;
inline constexpr uint32_t kDescValueMask = 0x1FFFFu;
inline constexpr uint32_t kBlockDescClass = 0x82061128u;
inline constexpr uint32_t kPoolItemClass = 0x82069504u;
inline constexpr uint32_t kMMObjectClass = 0x82061100u;
inline constexpr uint32_t kBUPool48 = 0x824E6724u;
inline constexpr uint32_t kBUPool48GrowCount = 0x824E6728u;
}  // namespace vel::memory

KILN_GUEST_DECLARE(vel_MMDescHeap_AllocRequest);      // (heap, request, size, align, offset) -> descriptor
KILN_GUEST_DECLARE(vel_MMDescHeap_FrameService);      // (heap)
KILN_GUEST_DECLARE(vel_MMDescHeap_Find);              // (heap, size, align, offset) -> free descriptor or 0
KILN_GUEST_DECLARE(vel_MMDescHeap_Carve);             // (heap, free descriptor, address, size, request, value) -> used descriptor
KILN_GUEST_DECLARE(vel_MMDescHeap_Free);              // (heap, descriptor)
KILN_GUEST_DECLARE(vel_MMDescHeap_Merge);             // (heap, descriptor) -> the listed free descriptor
KILN_GUEST_DECLARE(vel_MMDescHeap_SplitTail);         // (heap, descriptor, extent end) -> 1 when split
KILN_GUEST_DECLARE(vel_BUPoolItem_DeletingDestructor);  // (item, flags) -> item
KILN_GUEST_DECLARE(vel_MMObject_DeletingDestructor);    // (object, flags) -> object
KILN_GUEST_DECLARE(vel_BUPool48_Free);                // (item)
KILN_GUEST_DECLARE(vel_BUPool48_Alloc);               // () -> item or 0
KILN_GUEST_DECLARE(vel_BUPool48_Grow);                // (n)
