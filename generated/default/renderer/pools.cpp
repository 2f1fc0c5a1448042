// The renderer's object pools: four block pools bound as BUPool rows, and
// the twelve slab pools of shader headers and shader microcode.
#include "renderer/pools.h"

#include <cstddef>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Rec;
using namespace vel::renderer;

VEL_BUPOOL_BIND(RTRecordNode, vel::renderer::kRTRecordNodePool);
VEL_BUPOOL_BIND(ShaderBundleNode, vel::renderer::kShaderBundleNodePool);
VEL_BUPOOL_BIND(VSCacheNode, vel::renderer::kVSCacheNodePool);
VEL_BUPOOL_BIND(PSCacheNode, vel::renderer::kPSCacheNodePool);
KILN_GUEST_ALIAS(vel_GfxDevice_AllocShaderBundle, vel_ShaderBundleNode_Alloc);
KILN_GUEST_ALIAS(vel_GfxDevice_FreeShaderBundle, vel_ShaderBundleNode_Free);

namespace {

constexpr uint32_t kLockSpin = 4000;
constexpr uint32_t kWriteCombined = 0x404;

struct SlabClass {
  uint32_t record;    // the static head of the chain
  uint32_t slotSize;
  uint32_t slots;     // 64, 32 or 1
  bool microcode;     // 4096-aligned, write-combined pages
  uint32_t BlockBytes() const { return slotSize * slots; }
  bool Small() const { return slots < 64; }
  uint32_t LockOffset() const { return Small() ? offsetof(SlabPoolSmall, lock) : offsetof(SlabPool, lock); }
  uint32_t FullOffset() const { return Small() ? offsetof(SlabPoolSmall, full) : offsetof(SlabPool, full); }
  uint32_t RecordBytes() const { return Small() ? kSlabSmallRecordBytes : kSlabRecordBytes; }
};

// The words every layout shares: block, previous, next, first bitmap word.
struct SlabHead {
  vel::be<uint32_t> block;
  vel::be<uint32_t> previous;
  vel::be<uint32_t> next;
  vel::be<uint32_t> bits[2];  // bits[1] only in the 64-slot layout
};

SlabHead* Head(uint8_t* base, uint32_t record) { return Rec<SlabHead>(base, record); }
uint8_t& Full(uint8_t* base, const SlabClass& c, uint32_t record) { return *Rec<uint8_t>(base, record + c.FullOffset()); }

bool AllClear(uint8_t* base, const SlabClass& c, uint32_t record) {
  const SlabHead* h = Head(base, record);
  return uint32_t(h->bits[0]) == 0 && (c.Small() || uint32_t(h->bits[1]) == 0);
}

// The lowest clear slot of the record, or -1 when every slot is used.
int LowestFreeSlot(uint8_t* base, const SlabClass& c, uint32_t record) {
  const SlabHead* h = Head(base, record);
  for (uint32_t k = 0; k < c.slots; ++k) {
    if (!((uint32_t(h->bits[k / 32]) >> (k % 32)) & 1u)) return int(k);
  }
  return -1;
}

void InitRecord(PPCContext& ctx, uint8_t* base, uint32_t record, bool small) {
  const uint32_t words = small ? 9 : 10;
  for (uint32_t i = 0; i < words; ++i) vel::base::Store32(base, record + 4 * i, 0);
  const uint32_t lock = record + (small ? offsetof(SlabPoolSmall, lock) : offsetof(SlabPool, lock));
  vel::guest::Call(&vel_LogicThread_QueueInit, ctx, base, lock, kLockSpin);
  *Rec<uint8_t>(base, record + (small ? offsetof(SlabPoolSmall, full) : offsetof(SlabPool, full))) = 0;
}

uint32_t SlabAlloc(PPCContext& ctx, uint8_t* base, const SlabClass& c) {
  uint32_t record = c.record;
  for (;;) {
    const uint32_t lock = record + c.LockOffset();
    vel::base::Lock(ctx, base, lock);
    if (!Full(base, c, record)) {
      if (Head(base, record)->block == 0u) {
        const uint32_t block = vel::memory::Alloc(ctx, base, c.BlockBytes(), c.microcode ? 4096 : 32);
        if (block != 0 && c.microcode) {
          vel::guest::Call(&xdk::XPhysicalProtect, ctx, base, block, c.BlockBytes(), kWriteCombined);
        }
        Head(base, record)->block = block;
      }
      const uint32_t block = Head(base, record)->block;
      const int k = block != 0 ? LowestFreeSlot(base, c, record) : -1;
      if (k >= 0) {
        SlabHead* h = Head(base, record);
        h->bits[k / 32] = uint32_t(h->bits[k / 32]) | (1u << (k % 32));
        vel::base::Unlock(ctx, base, lock);
        return block + uint32_t(k) * c.slotSize;
      }
      if (block == 0) {
        // The memory manager refused the block: nothing to hand out.
        vel::base::Unlock(ctx, base, lock);
        KILN_LOG_ERROR(vel, "[renderer] no memory for a {}-byte slab block", c.BlockBytes());
        return 0;
      }
    }
    Full(base, c, record) = 1;
    if (Head(base, record)->next == 0u) {
      const uint32_t added = vel::memory::Alloc(ctx, base, c.RecordBytes(), 16);
      if (added == 0) {
        vel::base::Unlock(ctx, base, lock);
        KILN_LOG_ERROR(vel, "[renderer] no memory for a slab pool record");
        return 0;
      }
      vel::guest::Call(c.Small() ? &vel_SlabPool_InitSmall : &vel_SlabPool_InitLarge, ctx, base, added);
      Head(base, record)->next = added;
      Head(base, added)->previous = record;
    }
    const uint32_t next = Head(base, record)->next;
    vel::base::Unlock(ctx, base, lock);
    record = next;
  }
}

bool BlockHolds(uint8_t* base, const SlabClass& c, uint32_t record, uint32_t a) {
  const uint32_t block = Head(base, record)->block;
  return block != 0 && a >= block && a - block < c.BlockBytes();
}

// Gives an overflow record's block and lock back, then the record.
void ReleaseRecord(PPCContext& ctx, uint8_t* base, const SlabClass& c, uint32_t record) {
  if (c.microcode) {
    vel::guest::Call(c.Small() ? &vel_ShaderMicrocodePool_ReleaseLarge : &vel_ShaderMicrocodePool_Release, ctx, base,
                     record);
  } else {
    vel::globals::FreeBlock(ctx, base, Head(base, record)->block);
    vel::base::CloseLockSemaphore(ctx, base, record + c.LockOffset());
  }
  vel::memory::FreeUser(ctx, base, record);
}

void SlabFree(PPCContext& ctx, uint8_t* base, const SlabClass& c, uint32_t a) {
  uint32_t record = c.record;
  while (record != 0 && !BlockHolds(base, c, record, a)) record = Head(base, record)->next;
  if (record == 0) {
    KILN_LOG_ERROR(vel, "[renderer] slab free of {:08X}: no record of the {}-byte pool owns it; ignored", a,
                   c.slotSize);
    return;
  }
  const uint32_t lock = record + c.LockOffset();
  vel::base::Lock(ctx, base, lock);
  const uint32_t k = (a - Head(base, record)->block) / c.slotSize;
  SlabHead* h = Head(base, record);
  h->bits[k / 32] = uint32_t(h->bits[k / 32]) & ~(1u << (k % 32));
  Full(base, c, record) = 0;
  const uint32_t previous = Head(base, record)->previous;
  vel::base::Unlock(ctx, base, lock);
  if (previous == 0) return;
  const uint32_t previous_lock = previous + c.LockOffset();
  vel::base::Lock(ctx, base, previous_lock);
  if (!Full(base, c, previous) && AllClear(base, c, record)) {
    const uint32_t next = Head(base, record)->next;
    Head(base, previous)->next = next;
    if (next != 0) Head(base, next)->previous = previous;
    ReleaseRecord(ctx, base, c, record);
  }
  vel::base::Unlock(ctx, base, previous_lock);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_SlabPool_InitLarge, 0x821176B8) { InitRecord(ctx, base, ctx.r3.u32, false); }
KILN_GUEST_FUNCTION(vel_SlabPool_InitSmall, 0x821192C0) { InitRecord(ctx, base, ctx.r3.u32, true); }

#define VEL_RENDERER_SLAB(name, record, slot, slots, microcode, alloc, free)                          \
  namespace {                                                                                        \
  constexpr SlabClass k##name{record, slot, slots, microcode};                                       \
  }                                                                                                  \
  KILN_GUEST_FUNCTION(vel_##name##_Alloc, alloc) { ctx.r3.u64 = SlabAlloc(ctx, base, k##name); }      \
  KILN_GUEST_FUNCTION(vel_##name##_Free, free) { SlabFree(ctx, base, k##name, ctx.r3.u32); }
VEL_RENDERER_SLAB(ShaderHeaderPool512, 0x82500AE4u, 512, 64, false, 0x82117078u, 0x82117248u)
VEL_RENDERER_SLAB(ShaderHeaderPool1024, 0x82500B10u, 1024, 64, false, 0x82117398u, 0x82117568u)
VEL_RENDERER_SLAB(ShaderHeaderPool2048, 0x82500B3Cu, 2048, 64, false, 0x82117728u, 0x821178F8u)
VEL_RENDERER_SLAB(ShaderHeaderPool4096, 0x82500B68u, 4096, 64, false, 0x82117A48u, 0x82117C18u)
VEL_RENDERER_SLAB(ShaderHeaderPool6144, 0x82500B94u, 6144, 32, false, 0x82117D68u, 0x82117F40u)
VEL_RENDERER_SLAB(ShaderHeaderPool8192, 0x82500BBCu, 8192, 1, false, 0x82118090u, 0x821181B8u)
VEL_RENDERER_SLAB(ShaderMicrocodePool512, 0x82500BE4u, 512, 64, true, 0x82118378u, 0x82118560u)
VEL_RENDERER_SLAB(ShaderMicrocodePool1024, 0x82500C10u, 1024, 64, true, 0x82118690u, 0x82118870u)
VEL_RENDERER_SLAB(ShaderMicrocodePool2048, 0x82500C3Cu, 2048, 64, true, 0x82118998u, 0x82118B78u)
VEL_RENDERER_SLAB(ShaderMicrocodePool4096, 0x82500C68u, 4096, 64, true, 0x82118CA0u, 0x82118E80u)
VEL_RENDERER_SLAB(ShaderMicrocodePool6144, 0x82500C94u, 6144, 32, true, 0x82118FA8u, 0x82119190u)
VEL_RENDERER_SLAB(ShaderMicrocodePool8192, 0x82500CBCu, 8192, 1, true, 0x821193A8u, 0x821194E0u)
#undef VEL_RENDERER_SLAB
