// The engine memory manager (MMMemoryMgr) and its segregated-fit heaps
// (MMHeap). The block header and the heap fields are a fixed format that other
// code reads by offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// 16 bytes in front of every user pointer. A used block: next, previous,
// heap, size word (bit 31 used, bit 30 protection changed, bits 0-29 the
// requested size). A free block: list next, previous, list link (address of
// the word that points at it), size word (bit 31 clear, the payload size).
struct MMBlockHeader {
  vel::be<uint32_t> next;  // list next while free
  vel::be<uint32_t> prev;
  vel::be<uint32_t> heap;  // list link while free
  vel::be<uint32_t> sizeWord;
};
static_assert(sizeof(MMBlockHeader) == 16);
static_assert(offsetof(MMBlockHeader, heap) == 8);
static_assert(offsetof(MMBlockHeader, sizeWord) == 12);

struct MMHeap {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> totalSize;
  vel::be<uint32_t> regionStart;
  BURecursiveLock lock;
  vel::be<uint32_t> used;
  vel::be<uint32_t> peak;
  vel::be<uint32_t> failMark;
  vel::be<uint32_t> flags;  // bit 0 fatal when exhausted, bit 1 overflow small heap
  vel::be<uint32_t> type;   // 0 free-list heap, 3 descriptor heap
  vel::be<uint32_t> tag;
  vel::be<uint32_t> firstBlock;
  vel::be<uint32_t> lists[12];  // address of each class list's head word
};
static_assert(sizeof(MMHeap) == 108);
static_assert(offsetof(MMHeap, totalSize) == 4);
static_assert(offsetof(MMHeap, regionStart) == 8);
static_assert(offsetof(MMHeap, lock) == 12);
static_assert(offsetof(MMHeap, used) == 32);
static_assert(offsetof(MMHeap, peak) == 36);
static_assert(offsetof(MMHeap, failMark) == 40);
static_assert(offsetof(MMHeap, flags) == 44);
static_assert(offsetof(MMHeap, type) == 48);
static_assert(offsetof(MMHeap, tag) == 52);
static_assert(offsetof(MMHeap, firstBlock) == 56);
static_assert(offsetof(MMHeap, lists) == 60);

// A heap of the small-heap chain (heap B and the overflow heaps).
struct MMChainedHeap {
  MMHeap heap;
  vel::be<uint32_t> chainNext;
};
static_assert(sizeof(MMChainedHeap) == 112);

struct MMMemoryMgr {
  vel::be<uint32_t> classTable;
  vel::be<uint32_t> heapTable[5];  // per heap kind 0-4
  MMHeap general;                  // heap A
  MMChainedHeap small;             // heap B
  vel::be<uint32_t> chainHead;
  vel::be<uint32_t> currentSmall;
  BURecursiveLock lock;
  vel::be<uint32_t> regionStart;
  vel::be<uint32_t> regionSize;
};
static_assert(sizeof(MMMemoryMgr) == 280);
static_assert(offsetof(MMMemoryMgr, heapTable) == 4);
static_assert(offsetof(MMMemoryMgr, general) == 24);
static_assert(offsetof(MMMemoryMgr, small) == 132);
static_assert(offsetof(MMMemoryMgr, chainHead) == 244);
static_assert(offsetof(MMMemoryMgr, currentSmall) == 248);
static_assert(offsetof(MMMemoryMgr, lock) == 252);
static_assert(offsetof(MMMemoryMgr, regionStart) == 272);
static_assert(offsetof(MMMemoryMgr, regionSize) == 276);

namespace vel::memory {
inline constexpr uint32_t kUsedBit = 0x80000000u;
inline constexpr uint32_t kProtectedBit = 0x40000000u;
inline constexpr uint32_t kSizeMask = 0x3FFFFFFFu;
inline constexpr uint32_t kHeapFatalWhenExhausted = 1;
inline constexpr uint32_t kHeapOverflow = 2;
inline constexpr uint32_t kClassCount = 12;
inline constexpr uint32_t kSentinelBytes = 240;
inline constexpr uint32_t kEmptyHeapUsed = 256;
inline constexpr uint32_t kFailMarkCleared = 0x7FFFFFFFu;
inline constexpr uint32_t kSmallLimit = 256;
inline constexpr uint32_t kSmallHeapRegion = 0x200000;
inline constexpr uint32_t kOverflowRegion = 0x10000;
inline constexpr uint32_t kHeapIdFromTag = 0xFFFFFFFFu;
inline constexpr uint32_t kKindNone = 4;

inline constexpr uint32_t kMemoryMgrWord = 0x824E61F0u;
inline constexpr uint32_t kXMemAllocCount = 0x824E61F4u;
inline constexpr uint32_t kProtectTable = 0x8239C130u;
inline constexpr uint32_t kMgrClass = 0x82061154u;
inline constexpr uint32_t kMgrBaseClass = 0x82061180u;
inline constexpr uint32_t kHeapClass = 0x82061160u;
inline constexpr uint32_t kHeapBaseClass = 0x82061108u;
inline constexpr uint32_t kSmallHeapName = 0x8206112Cu;
inline constexpr uint32_t kGeneralHeapName = 0x82061134u;
inline constexpr uint32_t kMsgBadHeap = 0x8206113Cu;
inline constexpr uint32_t kMsgExhausted = 0x82061030u;
inline constexpr uint32_t kMsgCheckFailed = 0x820610E4u;
inline constexpr uint32_t kDebugPrintResult = 0x820610E3u;

// Size classes. A free block of `size` bytes is listed in the first class k
// with 64 << k >= size (class 0 up to 64 bytes, class 11 for the rest).
constexpr uint32_t FreeClass(uint32_t size) {
  if (size <= 64) return 0;
  uint32_t k = 26u - static_cast<uint32_t>(__builtin_clz(size - 1));  // ceil(log2(size)) - 6
  return k < 11 ? k : 11;
}
// A request of `n` bytes starts its search at floor(log2(n)) - 5, within 0..11.
constexpr uint32_t SearchClass(uint32_t n) {
  if (n < 64) return 0;
  uint32_t c = (31u - static_cast<uint32_t>(__builtin_clz(n))) - 5u;
  return c < 11 ? c : 11;
}
constexpr uint32_t Round16(uint32_t n) { return (n + 15u) & ~15u; }
constexpr uint32_t Round4(uint32_t n) { return (n + 3u) & ~3u; }
// Adds to a heap's used bytes (read by other threads without the heap's lock)
// and raises its peak.
inline void AddUsed(MMHeap* heap, int64_t delta) {
  uint32_t used = static_cast<uint32_t>(vel::base::RelaxedLoad(heap->used) + delta);
  vel::base::RelaxedStore(heap->used, used);
  if (used > heap->peak) heap->peak = used;
}
// The address a free extent of `room` bytes at `start` gives a request of n
// bytes (address + offset a multiple of the power-of-two alignment), or 0
// when it does not fit. The aligned point u is start rounded up to the
// alignment, moved on by the offset rounded up to the alignment when the gap
// before it is below the offset; the result is u - offset. The extent fits
// when it holds the gap up to u and n bytes from u: the offset's bytes in
// front of u are not counted towards n.
inline uint32_t FitIn(uint32_t start, uint32_t room, uint32_t n, uint32_t align, uint32_t offset) {
  uint64_t u = (uint64_t(start) + align - 1) & ~uint64_t(align - 1);
  if (offset != 0 && u - start < offset) u += (uint64_t(offset) + align - 1) & ~uint64_t(align - 1);
  uint64_t p = u - offset;
  if (p == 0 || u + n > uint64_t(start) + room) return 0;
  return static_cast<uint32_t>(p);
}

// The bodies of vel_MMHeap_Alloc (header of the new block, or 0) and
// vel_MMMemoryMgr_Free, for the manager's own calls.
uint32_t AllocFromHeap(PPCContext& ctx, uint8_t* base, uint32_t heap, uint32_t n, uint32_t align, uint32_t offset);
void FreeToHeap(PPCContext& ctx, uint8_t* base, uint32_t heap, uint32_t header);

// Builds a manager object at `mgr` as engine start-up does (class table,
// both heaps constructed, empty chain, lock with spin count 4000) and records
// the region it will manage. Does not lay out the heaps or publish it.
void ConstructManager(PPCContext& ctx, uint8_t* base, uint32_t mgr, uint32_t region_start, uint32_t region_size);
}  // namespace vel::memory

KILN_GUEST_DECLARE(vel_MMMemoryMgr_Free);                    // (heap, header)
KILN_GUEST_DECLARE(vel_MMHeap_DeletingDestructor);           // (heap, flags) -> heap
KILN_GUEST_DECLARE(vel_MMMemoryMgr_Destruct);                // (mgr) -> mgr
KILN_GUEST_DECLARE(vel_MMMemoryMgr_DeletingDestructor);      // (mgr, flags)
KILN_GUEST_DECLARE(vel_MMMemoryMgr_InitHeaps);               // (starts, sizes, indexes) -> 1/0
KILN_GUEST_DECLARE(vel_MMMemoryMgr_SelectHeap);              // (size, id) -> kind
KILN_GUEST_DECLARE(vel_MMMemoryMgr_AllocSmall);              // (mgr, size, align, offset) -> header
KILN_GUEST_DECLARE(vel_MMMemoryMgr_Alloc);                   // (size, align, id, offset) -> user pointer
KILN_GUEST_DECLARE(vel_Engine_WaitLogicThreads);             // () the per-frame service
KILN_GUEST_DECLARE(vel_MMHeap_Init);                         // (heap, start, size) -> 1
KILN_GUEST_DECLARE(vel_MMHeap_Alloc);                        // (heap, size, align, offset) -> header
KILN_GUEST_DECLARE(vel_MMHeap_Carve);                        // (heap, free block, user pointer, size) -> header
KILN_GUEST_DECLARE(vel_MMHeap_Construct);                    // (heap, tag) -> heap
KILN_GUEST_DECLARE(vel_MMHeap_ConstructChained);             // (heap, tag, overflow) -> heap
KILN_GUEST_DECLARE(vel_MMHeap_Check);                        // (heap) -> 1
KILN_GUEST_DECLARE(vel_MMMemoryMgr_BaseDeletingDestructor);  // (mgr, flags) -> mgr
KILN_GUEST_DECLARE(vel_MMHeap_SplitTail);                    // (heap, used block, next) -> 1/0
KILN_GUEST_DECLARE(vel_MMMemoryMgr_XMemAlloc);               // (size, attributes) -> user pointer
KILN_GUEST_DECLARE(vel_MMMemoryMgr_XMemFree);                // (user pointer, attributes)
KILN_GUEST_DECLARE(vel_DebugPrint);                          // () -> 0x820610E3
KILN_GUEST_DECLARE(vel_MMMemoryMgr_FreeArray);               // (user pointer) the global delete

namespace vel::memory {
// Typed shortcuts for guest code of this layer.
uint32_t Alloc(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment = 16,
               uint32_t heap_id = kHeapIdFromTag, uint32_t offset = 0);
void FreeUser(PPCContext& ctx, uint8_t* base, uint32_t user);  // through the block header; 0 does nothing
}  // namespace vel::memory
