// The pair cache's storage: rebuilding the hash table for a larger capacity
// and releasing a whole pair array.
#include <cstring>

#include "base/record.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "physics/queries_modules/broadphase_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bpq = vel::physics::broadphase;

namespace {

// A table of n words reading -1; the allocator is asked for 0xFFFFFFFF bytes
// when 4n does not fit 32 bits. Growth must not continue without it.
uint32_t PcsNewTable(PPCContext& ctx, uint8_t* base, uint32_t n) {
  const uint32_t size = (n & 0xC0000000u) != 0 ? 0xFFFFFFFFu : 4 * n;
  const uint32_t table = vel::memory::Alloc(ctx, base, size, 16);
  if (table == 0) {
    KILN_LOG_ERROR(vel, "[pair cache] no memory for a hash table of {} entries", n);
    vel::guest::FatalAssert(base, 0);
  }
  std::memset(base + table, 0xFF, size_t(4) * n);
  return table;
}

}  // namespace

namespace vel::physics::broadphase {

void GrowHashTable(PPCContext& ctx, uint8_t* base, uint32_t cache, uint32_t rehash, uint32_t capacity) {
  if (rehash >= capacity) return;
  auto* c = Rec<PSPairCache>(base, cache);
  if (c->next != 0) vel::memory::FreeUser(ctx, base, c->next);
  if (c->buckets != 0) vel::memory::FreeUser(ctx, base, c->buckets);
  c->next = PcsNewTable(ctx, base, capacity);
  c->buckets = PcsNewTable(ctx, base, capacity);
  const uint32_t mask = c->capacity - 1;
  for (uint32_t i = 0; i < rehash; ++i) {
    auto* p = Rec<PSOverlapPair>(base, c->pairs + i * uint32_t(sizeof(PSOverlapPair)));
    const uint32_t key = PairKey(Rec<PSBroadphaseProxy>(base, p->first)->index,
                                 Rec<PSBroadphaseProxy>(base, p->second)->index);
    const uint32_t b = PairHash(key) & mask;
    const uint32_t headAt = c->buckets + 4 * b;
    kiln::memory::Store<uint32_t>(base, c->next + 4 * i, kiln::memory::Load<uint32_t>(base, headAt));
    kiln::memory::Store<uint32_t>(base, headAt, i);
  }
}

void DestroyPairs(PPCContext& ctx, uint8_t* base, uint32_t pairs) {
  const int32_t n = static_cast<int32_t>(kiln::memory::Load<uint32_t>(base, pairs - 4));
  for (int32_t i = n - 1; i >= 0; --i) {
    auto* p = Rec<PSOverlapPair>(base, pairs + uint32_t(i) * uint32_t(sizeof(PSOverlapPair)));
    if (p->manifolds.ownsData != 0 && p->manifolds.data != 0) {
      vel::memory::FreeUser(ctx, base, p->manifolds.data);
      p->manifolds.data = 0;
    }
    p->manifolds.capacity = 0;
    p->manifolds.count = 0;
  }
  if (pairs - 4 != 0) vel::memory::FreeUser(ctx, base, pairs - 4);
}

}  // namespace vel::physics::broadphase

// (cache, pairs to rehash, new capacity): new bucket and chain tables when
// the capacity grows; the capacity word gives the mask.
KILN_GUEST_FUNCTION(vel_PSPairCache_GrowHashTable, 0x821E4520) {
  bpq::GrowHashTable(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}

// (pair array) -> its block: frees the owned manifold buffers, then the block.
KILN_GUEST_FUNCTION(vel_PSPairCache_DestroyPairs, 0x821E4490) {
  const uint32_t pairs = ctx.r3.u32;
  bpq::DestroyPairs(ctx, base, pairs);
  ctx.r3.u64 = pairs - 4;
}

KILN_GUEST_ALIAS(vel_PSPairCache_ResizeTables, vel_PSPairCache_GrowHashTable);
KILN_GUEST_ALIAS(vel_PSPairCache_DestroyPairArray, vel_PSPairCache_DestroyPairs);
KILN_GUEST_ALIAS(vel_PSBroadphase_FreeContents, vel_PSPairCache_DestroyPairs);
