// The job item pools: chunks of fixed-size blocks with a free list per chunk
// and a run of never-used blocks in the newest chunk. A chunk other than the
// first goes back to the heap once it is empty and the other chunks can hold
// every live block.
#include "jobs/job_pool.h"

#include "base/record.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"

using vel::base::Rec;

KILN_IMAGE_ZERO("job item pool", vel::jobs::kItemPool, sizeof(MTJobPool));
KILN_IMAGE_ZERO("logic batch pool", vel::jobs::kBatchPool, sizeof(MTJobPool));

namespace {

struct PoolKind {
  uint32_t pool;
  uint32_t block_size;
  uint32_t owner_offset;
};
constexpr PoolKind kItems{vel::jobs::kItemPool, vel::jobs::kItemBlock, vel::jobs::kItemChunkOwner};
constexpr PoolKind kBatches{vel::jobs::kBatchPool, vel::jobs::kBatchBlock, vel::jobs::kBatchChunkOwner};

uint32_t LockAddress(const PoolKind& k) { return k.pool + uint32_t(offsetof(MTJobPool, lock)); }

// Adds a chunk of `count` blocks after the last one and makes its blocks the
// fresh run. A chunk the heap cannot give leaves the pool as it was.
void Grow(PPCContext& ctx, uint8_t* base, const PoolKind& k, uint32_t count) {
  auto* pool = Rec<MTJobPool>(base, k.pool);
  uint32_t chunk = vel::memory::Alloc(ctx, base, count * k.block_size + sizeof(MTJobPoolChunk), 16);
  if (chunk == 0) return;
  if (pool->lastChunk != 0) {
    Rec<MTJobPoolChunk>(base, pool->lastChunk)->next = chunk;
  } else {
    pool->firstChunk = chunk;
  }
  auto* c = Rec<MTJobPoolChunk>(base, chunk);
  c->next = 0;
  c->freeHead = 0;
  c->inUse = 0;
  c->blockCount = count;
  uint32_t first = chunk + sizeof(MTJobPoolChunk);
  for (uint32_t i = 0; i < count; ++i) {
    kiln::memory::Store<uint32_t>(base, first + i * k.block_size + k.owner_offset, chunk);
  }
  pool->freshCursor = first;
  pool->freshCount = count;
  pool->lastChunk = chunk;
  pool->currentChunk = chunk;
  pool->capacity = pool->capacity + count;
}

uint32_t Take(PPCContext& ctx, uint8_t* base, const PoolKind& k) {
  auto* pool = Rec<MTJobPool>(base, k.pool);
  for (uint32_t chunk = pool->currentChunk; chunk != 0; chunk = Rec<MTJobPoolChunk>(base, chunk)->next) {
    auto* c = Rec<MTJobPoolChunk>(base, chunk);
    uint32_t block = c->freeHead;
    if (block == 0) continue;
    pool->currentChunk = chunk;
    c->freeHead = kiln::memory::Load<uint32_t>(base, block);
    c->inUse = c->inUse + 1;
    pool->live = pool->live + 1;
    return block;
  }
  if (pool->freshCount == 0) {
    Grow(ctx, base, k, pool->growCount);
    if (pool->freshCount == 0) return 0;
  }
  uint32_t block = pool->freshCursor;
  pool->freshCount = pool->freshCount - 1;
  pool->freshCursor = block + k.block_size;
  auto* c = Rec<MTJobPoolChunk>(base, kiln::memory::Load<uint32_t>(base, block + k.owner_offset));
  c->inUse = c->inUse + 1;
  pool->live = pool->live + 1;
  return block;
}

uint32_t Alloc(PPCContext& ctx, uint8_t* base, const PoolKind& k) {
  vel::base::Lock(ctx, base, LockAddress(k));
  uint32_t block = Take(ctx, base, k);
  vel::base::Unlock(ctx, base, LockAddress(k));
  return block;
}

void Free(PPCContext& ctx, uint8_t* base, const PoolKind& k, uint32_t block) {
  if (block == 0) return;
  vel::base::Lock(ctx, base, LockAddress(k));
  auto* pool = Rec<MTJobPool>(base, k.pool);
  uint32_t chunk = kiln::memory::Load<uint32_t>(base, block + k.owner_offset);
  auto* c = Rec<MTJobPoolChunk>(base, chunk);
  kiln::memory::Store<uint32_t>(base, block, c->freeHead);
  c->freeHead = block;
  c->inUse = c->inUse - 1;
  pool->live = pool->live - 1;
  uint32_t count = c->blockCount;
  if (c->inUse == 0 && chunk != pool->firstChunk && pool->live < pool->capacity - count) {
    pool->capacity = pool->capacity - count;
    uint32_t prev = pool->firstChunk;
    while (Rec<MTJobPoolChunk>(base, prev)->next != chunk) prev = Rec<MTJobPoolChunk>(base, prev)->next;
    Rec<MTJobPoolChunk>(base, prev)->next = static_cast<uint32_t>(c->next);
    if (pool->lastChunk == chunk) {
      pool->lastChunk = prev;
      pool->freshCount = 0;
    }
    vel::memory::FreeUser(ctx, base, chunk);
  }
  pool->currentChunk = static_cast<uint32_t>(pool->firstChunk);
  vel::base::Unlock(ctx, base, LockAddress(k));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_MTJobPool_AllocItem, 0x821B3518) { ctx.r3.u64 = Alloc(ctx, base, kItems); }
KILN_GUEST_FUNCTION(vel_MTJobPool_FreeItem, 0x821B3400) { Free(ctx, base, kItems, ctx.r3.u32); }
KILN_GUEST_FUNCTION(vel_MTJobPool_GrowItems, 0x821B3830) { Grow(ctx, base, kItems, ctx.r3.u32); }
KILN_GUEST_FUNCTION(vel_MTJobPool_AllocBatch, 0x821B3730) { ctx.r3.u64 = Alloc(ctx, base, kBatches); }
KILN_GUEST_FUNCTION(vel_MTJobPool_FreeBatch, 0x821B3618) { Free(ctx, base, kBatches, ctx.r3.u32); }
KILN_GUEST_FUNCTION(vel_MTJobPool_GrowBatches, 0x821B38E0) { Grow(ctx, base, kBatches, ctx.r3.u32); }
