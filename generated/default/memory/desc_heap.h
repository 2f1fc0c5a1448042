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
// and total size bound the managed memory; the first-block word names the
// first descriptor in address order) followed by the move state.
struct MMDescHeap {
  MMHeap heap;
  uint8_t reserved108[36];
  vel::be<uint32_t> moveEvent;      // the move worker's event handle; 0: no worker, no moves
  vel::be<uint32_t> moveState;      // kMove* below
  vel::be<uint32_t> moveFlags;      // bit 0 busy (the worker has the copy), bit 1 cancelled
  vel::be<uint32_t> moveSource;     // the descriptor being moved (its owner keeps it)
  vel::be<uint32_t> moveTarget;     // the temporary used block at the destination
  vel::be<uint32_t> moveCountdown;  // frames left in state 0 (pause) or 2 (settle)
  vel::be<uint32_t> moveSize;       // bytes of the block
  vel::be<uint32_t> moveAlign;      // the target keeps the source address modulo this
  vel::be<uint32_t> moveFrom;       // the copy StartMove hands the worker: source address,
  vel::be<uint32_t> moveTo;         // destination address,
  vel::be<uint32_t> moveCopied;     // and the bytes copied so far
  vel::be<uint32_t> moveReserved[2];
};
static_assert(offsetof(MMDescHeap, moveEvent) == 144);
static_assert(offsetof(MMDescHeap, moveState) == 148);
static_assert(offsetof(MMDescHeap, moveFlags) == 152);
static_assert(offsetof(MMDescHeap, moveSource) == 156);
static_assert(offsetof(MMDescHeap, moveTarget) == 160);
static_assert(offsetof(MMDescHeap, moveCountdown) == 164);
static_assert(offsetof(MMDescHeap, moveSize) == 168);
static_assert(offsetof(MMDescHeap, moveCopied) == 184);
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

// Moves. Once per frame the frame service takes one step:
//   0 idle: after the pause countdown, PlanMove picks a block and its owner
//     agrees -> 1 (nothing to move: pause kMoveIdleFrames frames);
//   1 planned: AllocMoveTarget reserves the destination -> 2 with the settle
//     countdown (no room any more: the move is dropped, pause);
//   2 settling: writes the owner issued before it agreed land -> StartMove
//     hands the copy to the worker -> 3;
//   3 copying: the worker copies and sets 4 (or resets a cancelled move);
//   4 copied: CompleteMove gives the owner's descriptor the new place, tells
//     the owner and frees the old place -> 0, the next plan in the next frame.
inline constexpr uint32_t kMoveIdle = 0;
inline constexpr uint32_t kMovePlanned = 1;
inline constexpr uint32_t kMoveSettling = 2;
inline constexpr uint32_t kMoveCopying = 3;
inline constexpr uint32_t kMoveCopied = 4;
inline constexpr uint32_t kMoveBusy = 1;
inline constexpr uint32_t kMoveCancelled = 2;
inline constexpr uint32_t kMoveIdleFrames = 8;    // pause after a plan found nothing or a move was dropped
inline constexpr uint32_t kMoveSettleFrames = 2;  // frames between reserving the target and the copy
inline constexpr uint32_t kMoveSlice = 0x10000;   // the worker copies in slices, checking for a cancel
// The owner of a block is its request record, an object whose class table
// answers for it. Both slots run under the heap's lock and must not allocate
// or free in that heap.
//   slot 1 (request, descriptor) -> 0: the block may not move now; otherwise
//     it may, and the lowest set bit of the answer is the alignment the block
//     keeps (the target address equals the source address modulo it).
//   slot 2 (request, descriptor, old address): the block moved; the
//     descriptor names the new address.
// An owner that agreed reads the block freely but calls
// vel_MMDescHeap_CancelMove before it writes it; freeing cancels by itself.
inline constexpr uint32_t kOwnerMayMoveSlot = 1;
inline constexpr uint32_t kOwnerMovedSlot = 2;

// The move worker of a descriptor heap: makes the heap's event and starts an
// engine thread (its object `thread`, a BUThreadImp, carries the heap in its
// user word) that copies each move StartMove signals.
void StartMoveWorker(PPCContext& ctx, uint8_t* base, uint32_t heap, uint32_t thread);
// Stops and joins the worker (a copy under way is finished first) and closes
// the event; the heap then runs no further moves.
void StopMoveWorker(PPCContext& ctx, uint8_t* base, uint32_t heap, uint32_t thread);
}  // namespace vel::memory

KILN_GUEST_DECLARE(vel_MMDescHeap_AllocRequest);      // (heap, request, size, align, offset) -> descriptor
KILN_GUEST_DECLARE(vel_MMDescHeap_FrameService);      // (heap) one step of the move state machine
KILN_GUEST_DECLARE(vel_MMDescHeap_CancelMove);        // (heap, descriptor) -> 1 when its move was cancelled
KILN_GUEST_DECLARE(vel_MMDescHeap_PlanMove);          // (heap) -> the descriptor planned or 0
KILN_GUEST_DECLARE(vel_MMDescHeap_StartMove);         // (heap) hands the copy to the worker
KILN_GUEST_DECLARE(vel_MMDescHeap_ResetMove);         // (heap) frees the target, clears the move
KILN_GUEST_DECLARE(vel_MMDescHeap_AllocMoveTarget);   // (heap) -> the target descriptor or 0
KILN_GUEST_DECLARE(vel_MMDescHeap_FindMoveSpace);     // (heap, descriptor, alignment) -> free descriptor or 0
KILN_GUEST_DECLARE(vel_MMDescHeap_CompleteMove);      // (heap)
KILN_GUEST_DECLARE(vel_MMDescHeap_CopyMove);          // (heap) -> 1 when it ran a copy (the worker's step)
KILN_GUEST_DECLARE(vel_MMDescHeap_MoveWorker);        // (thread object) the worker thread's procedure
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
