// MMMemoryMgr: heap selection by size and heap tag, the small-block heap with
// its chain of 64 KiB overflow heaps, the per-frame tidy-up, the console
// library's XMemAlloc/XMemFree hooks and the engine's global delete.
#include "memory/memory_manager.h"

#include <cstring>

#include "base/record.h"
#include "base/thread_data.h"
#include "memory/desc_heap.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::RelaxedLoad;
using vel::base::RelaxedStore;
using vel::guest::Call;
using namespace vel::memory;

namespace {
const kiln::ImageClassSlot kMgrSlots[] = {{&vel_MMMemoryMgr_DeletingDestructor, 0}, {nullptr, 0}, {nullptr, 0}};
const kiln::ImageClassSlot kMgrBaseSlots[] = {
    {&vel_MMMemoryMgr_BaseDeletingDestructor, 0}, {nullptr, 0}, {nullptr, 0}};
// Slot 7 takes the heap's name at set-up; the heaps keep no name, so it is the
// engine's empty routine.
const kiln::ImageClassSlot kHeapSlots[] = {{&vel_MMHeap_DeletingDestructor, 0},
                                           {nullptr, 0},
                                           {nullptr, 0},
                                           {nullptr, 0},
                                           {nullptr, 0},
                                           {nullptr, 0},
                                           {nullptr, 0},
                                           {&vel_BUEmptyRoutine, 0}};
}  // namespace

KILN_IMAGE_CLASS_TABLE("MMMemoryMgr", kMgrClass, kMgrSlots);
KILN_IMAGE_CLASS_TABLE("MMMemoryMgr base", kMgrBaseClass, kMgrBaseSlots);
KILN_IMAGE_CLASS_TABLE("MMHeap", kHeapClass, kHeapSlots);
KILN_IMAGE_CLASS_TABLE("MMHeap base", kHeapBaseClass, kHeapSlots);
KILN_IMAGE_STRING("small heap name", kSmallHeapName, "Small");
KILN_IMAGE_STRING("general heap name", kGeneralHeapName, "General");
KILN_IMAGE_STRING("assert: bad heap kind", kMsgBadHeap, "MMMemoryMgr: bad heap");
KILN_IMAGE_ZERO("XMemAlloc call count", kXMemAllocCount, 4);
KILN_IMAGE_UNKNOWN("XMemAlloc protection values", kProtectTable, 16);

namespace {

constexpr uint32_t kMgrLock = offsetof(MMMemoryMgr, lock);
constexpr uint32_t kManagerHeapLock = offsetof(MMHeap, lock);

uint32_t Manager(uint8_t* base) { return Load32(base, kMemoryMgrWord); }

MMChainedHeap* Chained(uint8_t* base, uint32_t heap) { return Rec<MMChainedHeap>(base, heap); }
bool IsOverflow(uint8_t* base, uint32_t heap) { return (Chained(base, heap)->heap.flags & kHeapOverflow) != 0; }

uint32_t SelectKind(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t id) {
  if (id == kHeapIdFromTag) {
    auto* record = Rec<MTStaticThreadData>(base, vel::base::ThreadData(ctx, base));
    uint32_t count = record->tagCount;
    uint8_t tag = count == 0 ? record->tags[0] : record->tags[(count - 1) & 7];
    if (tag != 0) return tag;
  } else if (id != 0) {
    return id;
  }
  return size <= kSmallLimit ? 1 : 0;
}

// Small-block allocation. Heap B is part of the manager and lives as long as
// it, so while heap B is current the first attempt runs without the manager's
// lock. An overflow heap is deleted by the per-frame service, under the
// manager's lock, once it is empty and no longer current; so every attempt on
// an overflow heap runs under that lock, and a thread can never be about to
// allocate from a heap that the service has just handed back to the general
// heap.
//
// Under the manager's lock: the attempt on the current heap when it is an
// overflow heap (`tried` 0), then the walk of the chain past the heap the
// first attempt tried, then a new overflow heap.
[[gnu::noinline]] uint32_t AllocSmallLocked(PPCContext& ctx, uint8_t* base, uint32_t mgr_address, uint32_t n,
                                            uint32_t align, uint32_t offset, uint32_t tried) {
  auto* mgr = Rec<MMMemoryMgr>(base, mgr_address);
  uint32_t lock = mgr_address + kMgrLock;
  vel::base::Lock(ctx, base, lock);
  uint32_t h = 0;
  if (tried == 0) {
    tried = RelaxedLoad(mgr->currentSmall);
    if (tried != 0) h = AllocFromHeap(ctx, base, tried, n, align, offset);  // 0: no small-block heap laid out
    if (h != 0 || tried == 0) {
      vel::base::Unlock(ctx, base, lock);
      return h;
    }
  }
  uint32_t last = 0;
  for (uint32_t heap = mgr->chainHead; heap != 0; heap = Chained(base, heap)->chainNext) {
    last = heap;
    if (heap == tried) continue;
    if ((h = AllocFromHeap(ctx, base, heap, n, align, offset)) != 0) {
      RelaxedStore(mgr->currentSmall, heap);
      RelaxedStore(Chained(base, heap)->heap.failMark, kFailMarkCleared);
      vel::base::Unlock(ctx, base, lock);
      return h;
    }
  }
  // No chained heap fits: add a 64 KiB overflow heap from the general heap.
  uint32_t block = AllocFromHeap(ctx, base, mgr_address + offsetof(MMMemoryMgr, general),
                                 sizeof(MMChainedHeap) + kOverflowRegion, 16, 0);
  if (block != 0) {
    uint32_t heap = block + 16;
    Call(&vel_MMHeap_ConstructChained, ctx, base, heap, 0xFFFFFFFFu, 1u);
    Call(&vel_MMHeap_Init, ctx, base, heap, heap + static_cast<uint32_t>(sizeof(MMChainedHeap)), kOverflowRegion);
    Chained(base, last)->chainNext = heap;
    h = AllocFromHeap(ctx, base, heap, n, align, offset);
    RelaxedStore(mgr->currentSmall, heap);
  }
  vel::base::Unlock(ctx, base, lock);
  return h;
}

[[gnu::always_inline]] inline uint32_t AllocSmall(PPCContext& ctx, uint8_t* base, uint32_t mgr_address, uint32_t n,
                                                  uint32_t align, uint32_t offset) {
  const uint32_t heap_b = mgr_address + offsetof(MMMemoryMgr, small);
  if (RelaxedLoad(Rec<MMMemoryMgr>(base, mgr_address)->currentSmall) != heap_b) {
    return AllocSmallLocked(ctx, base, mgr_address, n, align, offset, 0);
  }
  if (uint32_t h = AllocFromHeap(ctx, base, heap_b, n, align, offset)) return h;
  return AllocSmallLocked(ctx, base, mgr_address, n, align, offset, heap_b);
}

uint32_t Allocate(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t align, uint32_t id, uint32_t offset) {
  uint32_t mgr_address = Manager(base);
  uint32_t kind = SelectKind(ctx, base, size, id);
  if (kind == kKindNone) return 0;
  auto* mgr = Rec<MMMemoryMgr>(base, mgr_address);
  uint32_t h;
  if (kind == 1) {
    h = AllocSmall(ctx, base, mgr_address, size, align, offset);
    if (h == 0) h = AllocFromHeap(ctx, base, mgr_address + offsetof(MMMemoryMgr, general), size, align, offset);
  } else {
    // Kinds beyond the five-entry table are refused like a missing heap.
    uint32_t heap = kind < 5 ? static_cast<uint32_t>(mgr->heapTable[kind]) : 0;
    if (heap == 0 || Rec<MMHeap>(base, heap)->type != 0) vel::guest::FatalAssert(base, kMsgBadHeap);
    h = AllocFromHeap(ctx, base, heap, size, align, offset);
  }
  return h ? h + 16 : 0;
}

// A thread that freed the last block of an overflow heap may still be inside
// that heap's lock. The heap is deleted only when its lock can be taken at
// once and it is still empty; otherwise a later frame deletes it. Allocations
// cannot reach it: they run under the manager's lock, which the caller holds.
bool TryEnterIdle(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  uint32_t lock = heap + kManagerHeapLock;
  if (Call<uint32_t>(&vel_WorkBuf_Lock, ctx, base, lock, 0u) != 1) return false;
  if (RelaxedLoad(Chained(base, heap)->heap.used) == kEmptyHeapUsed) return true;
  vel::base::Unlock(ctx, base, lock);
  return false;
}

void CloseHeapSemaphore(PPCContext& ctx, uint8_t* base, uint32_t heap) {
  vel::base::CloseLockSemaphore(ctx, base, heap + kManagerHeapLock);
}

}  // namespace

namespace vel::memory {

uint32_t Alloc(PPCContext& ctx, uint8_t* base, uint32_t size, uint32_t alignment, uint32_t heap_id, uint32_t offset) {
  return Call<uint32_t>(&vel_MMMemoryMgr_Alloc, ctx, base, size, alignment, heap_id, offset);
}

void FreeUser(PPCContext& ctx, uint8_t* base, uint32_t user) {
  Call(&vel_MMMemoryMgr_FreeArray, ctx, base, user);
}

void ConstructManager(PPCContext& ctx, uint8_t* base, uint32_t mgr_address, uint32_t region_start,
                      uint32_t region_size) {
  auto* mgr = Rec<MMMemoryMgr>(base, mgr_address);
  std::memset(mgr, 0, sizeof(MMMemoryMgr));
  mgr->classTable = kMgrBaseClass;
  Call(&vel_MMHeap_Construct, ctx, base, mgr_address + offsetof(MMMemoryMgr, general), 0u);
  Call(&vel_MMHeap_ConstructChained, ctx, base, mgr_address + offsetof(MMMemoryMgr, small), 1u, 0u);
  vel::base::InitLock(ctx, base, mgr_address + kMgrLock);
  mgr->regionStart = region_start;
  mgr->regionSize = region_size;
  mgr->classTable = kMgrClass;
}

}  // namespace vel::memory

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_Destruct, 0x82081CE0) {
  uint32_t mgr_address = ctx.r3.u32;
  auto* mgr = Rec<MMMemoryMgr>(base, mgr_address);
  mgr->classTable = kMgrBaseClass;
  mgr->small.heap.classTable = kHeapBaseClass;
  mgr->general.classTable = kHeapBaseClass;
  vel::base::CloseLockSemaphore(ctx, base, mgr_address + kMgrLock);
  CloseHeapSemaphore(ctx, base, mgr_address + offsetof(MMMemoryMgr, small));
  CloseHeapSemaphore(ctx, base, mgr_address + offsetof(MMMemoryMgr, general));
  ctx.r3.u64 = mgr_address;
}

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_DeletingDestructor, 0x82081D80) {
  uint32_t mgr = ctx.r3.u32, flags = ctx.r4.u32;
  Rec<MMMemoryMgr>(base, mgr)->classTable = kMgrClass;
  Call(&vel_MMMemoryMgr_Destruct, ctx, base, mgr);
  if ((flags & 1) && mgr != 0) FreeUser(ctx, base, mgr);
}

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_BaseDeletingDestructor, 0x82082AE8) {
  uint32_t mgr = ctx.r3.u32, flags = ctx.r4.u32;
  Call(&vel_MMMemoryMgr_Destruct, ctx, base, mgr);
  if ((flags & 1) && mgr != 0) FreeUser(ctx, base, mgr);
  ctx.r3.u64 = mgr;
}

// The manager is the one engine start-up published in the memory-manager word.
KILN_GUEST_FUNCTION(vel_MMMemoryMgr_InitHeaps, 0x82081DE0) {
  uint32_t starts = ctx.r3.u32, sizes = ctx.r4.u32, indexes = ctx.r5.u32;
  uint32_t mgr_address = Manager(base);
  auto* mgr = Rec<MMMemoryMgr>(base, mgr_address);
  uint32_t general_index = Load32(base, indexes), small_index = Load32(base, indexes + 4);
  if (small_index != 0xFFFFFFFFu) {
    uint32_t heap = mgr_address + offsetof(MMMemoryMgr, small);
    uint32_t start = Load32(base, starts + small_index * 4), size = Load32(base, sizes + small_index * 4);
    vel::guest::CallVirtual(ctx, base, heap, 7, kSmallHeapName);
    if (size < kSmallHeapRegion) {
      ctx.r3.u64 = 0;
      return;
    }
    Call(&vel_MMHeap_Init, ctx, base, heap, start, kSmallHeapRegion);
    vel::base::Store32(base, starts + small_index * 4, start + kSmallHeapRegion);
    vel::base::Store32(base, sizes + small_index * 4, size - kSmallHeapRegion);
    mgr->heapTable[1] = heap;
    mgr->chainHead = heap;
    mgr->currentSmall = heap;
  }
  if (general_index != 0xFFFFFFFFu) {
    uint32_t heap = mgr_address + offsetof(MMMemoryMgr, general);
    vel::guest::CallVirtual(ctx, base, heap, 7, kGeneralHeapName);
    Call(&vel_MMHeap_Init, ctx, base, heap, Load32(base, starts + general_index * 4),
         Load32(base, sizes + general_index * 4));
    mgr->heapTable[0] = heap;
  }
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_SelectHeap, 0x82081EE0) {
  ctx.r3.u64 = SelectKind(ctx, base, ctx.r3.u32, ctx.r4.u32);
}

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_AllocSmall, 0x82081F78) {
  ctx.r3.u64 = AllocSmall(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_Alloc, 0x820820A8) {
  ctx.r3.u64 = Allocate(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

KILN_GUEST_FUNCTION(vel_Engine_WaitLogicThreads, 0x82082188) {
  uint32_t mgr_address = Manager(base);
  auto* mgr = Rec<MMMemoryMgr>(base, mgr_address);
  uint32_t lock = mgr_address + kMgrLock;
  vel::base::Lock(ctx, base, lock);
  // Return to a regular small heap once it has room again.
  uint32_t current = RelaxedLoad(mgr->currentSmall);
  if (current != 0 && IsOverflow(base, current)) {
    for (uint32_t heap = mgr->chainHead; heap != 0 && !IsOverflow(base, heap);
         heap = Chained(base, heap)->chainNext) {
      MMHeap& h = Chained(base, heap)->heap;
      if (uint64_t(RelaxedLoad(h.failMark)) > uint64_t(RelaxedLoad(h.used)) + 4096) {
        RelaxedStore(mgr->currentSmall, heap);
        current = heap;
        break;
      }
    }
  }
  // One ordering pass: fuller overflow heaps move to the front, empty ones
  // that are not current go back to the general heap.
  uint32_t p = mgr->chainHead;
  while (p != 0) {
    uint32_t n = Chained(base, p)->chainNext;
    if (n == 0) break;
    if (!IsOverflow(base, n)) {
      p = n;
      continue;
    }
    uint32_t m = Chained(base, n)->chainNext;
    if (m != 0 && RelaxedLoad(Chained(base, m)->heap.used) > RelaxedLoad(Chained(base, n)->heap.used)) {
      Chained(base, p)->chainNext = m;
      Chained(base, n)->chainNext = Chained(base, m)->chainNext;
      Chained(base, m)->chainNext = n;
      n = m;
    }
    if (RelaxedLoad(Chained(base, n)->heap.used) == kEmptyHeapUsed && n != current && TryEnterIdle(ctx, base, n)) {
      Chained(base, p)->chainNext = Chained(base, n)->chainNext;
      vel::base::Unlock(ctx, base, n + kManagerHeapLock);
      vel::guest::CallVirtual(ctx, base, n, 0, 1u);
      continue;
    }
    p = n;
  }
  vel::base::Unlock(ctx, base, lock);
  for (uint32_t kind = 0; kind < 5; ++kind) {
    uint32_t heap = mgr->heapTable[kind];
    if (heap != 0 && Rec<MMHeap>(base, heap)->type == kDescHeapType) {
      Call(&vel_MMDescHeap_FrameService, ctx, base, heap);
    }
  }
}

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_XMemAlloc, 0x82082C78) {
  uint32_t size = ctx.r3.u32, attributes = ctx.r4.u32;
  vel::mem::AtomicAdd32(base, kXMemAllocCount, 1);
  uint32_t align = 16;
  if (attributes & 0x80000000u) {
    uint32_t field = (attributes >> 24) & 15;
    align = field <= 1 ? 4096 : 1u << field;
  }
  uint32_t kind = (attributes >> 28) & 3;
  if (kind != 2) {
    if (align < 4096) align = 4096;
    size = (size + 4095u) & ~4095u;
  }
  uint32_t p = Allocate(ctx, base, size, align, kHeapIdFromTag, 0);
  if (p == 0) {  // only a thread tag of "no memory" gets here
    ctx.r3.u64 = 0;
    return;
  }
  if (attributes & 0x40000000u) std::memset(Rec<uint8_t>(base, p), 0, size);
  uint32_t protect = Load32(base, kProtectTable + 4 * kind);
  if (protect != 0) {
    Call(&xdk::XPhysicalProtect, ctx, base, p, size, protect);
    auto* header = Rec<MMBlockHeader>(base, p - 16);
    header->sizeWord = header->sizeWord | kProtectedBit;
  }
  ctx.r3.u64 = p;
}

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_XMemFree, 0x82082D58) {
  uint32_t p = ctx.r3.u32;
  if (p == 0) return;
  auto* header = Rec<MMBlockHeader>(base, p - 16);
  uint32_t word = header->sizeWord;
  if (word & kProtectedBit) Call(&xdk::XPhysicalProtect, ctx, base, p, word & kSizeMask, 4u);
  FreeToHeap(ctx, base, header->heap, p - 16);
}

KILN_GUEST_FUNCTION(vel_DebugPrint, 0x82082DB0) { ctx.r3.u64 = kDebugPrintResult; }

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_FreeArray, 0x820DC5E8) {
  uint32_t p = ctx.r3.u32;
  if (p == 0) return;
  FreeToHeap(ctx, base, Load32(base, p - 8), p - 16);
}
