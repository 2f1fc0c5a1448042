// The overlapping-pair cache: pairs found through a hash table of chained
// indices; adding asks the pairing rules first and grows the pair array by
// 128 records; removing releases the pair's manifolds under the engine lock
// and moves the last pair into the freed slot.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "physics/bodies/body.h"
#include "physics/queries_modules/broadphase_records.h"
#include "vel/guest_call.h"

using vel::base::Rec;
namespace bpq = vel::physics::broadphase;

namespace {

PSOverlapPair* PcPair(uint8_t* base, PSPairCache* c, uint32_t i) {
  return Rec<PSOverlapPair>(base, c->pairs + i * uint32_t(sizeof(PSOverlapPair)));
}
uint32_t PcPairAddress(PSPairCache* c, uint32_t i) { return c->pairs + i * uint32_t(sizeof(PSOverlapPair)); }
uint32_t PcIndex(uint8_t* base, uint32_t proxy) { return Rec<PSBroadphaseProxy>(base, proxy)->index; }
vel::be<uint32_t>* PcBucketTable(uint8_t* base, PSPairCache* c) { return Rec<vel::be<uint32_t>>(base, c->buckets); }
vel::be<uint32_t>* PcNextTable(uint8_t* base, PSPairCache* c) { return Rec<vel::be<uint32_t>>(base, c->next); }

// The registered objects may collide: neither refuses pairs, both are of the
// same pair class, and no compound pairs with a body of its own owner.
bool PcPairingAllowed(uint8_t* base, uint32_t a, uint32_t b) {
  auto* oa = Rec<PSObject>(base, Rec<PSBroadphaseProxy>(base, a)->object);
  auto* ob = Rec<PSObject>(base, Rec<PSBroadphaseProxy>(base, b)->object);
  const uint32_t fa = oa->flags, fb = ob->flags;
  if ((fa | fb) & bpq::kObjectNoPairs) return false;
  if ((fa ^ fb) & bpq::kObjectPairClass) return false;
  if (oa->owner == ob->owner) {
    const uint32_t ka = oa->kind, kb = ob->kind;
    if ((ka == bpq::kKindCompound && kb == bpq::kKindBody) || (ka == bpq::kKindBody && kb == bpq::kKindCompound)) {
      return false;
    }
  }
  return true;
}

uint32_t PcFind(uint8_t* base, PSPairCache* c, uint32_t lower, uint32_t higher, uint32_t bucket) {
  const uint32_t li = PcIndex(base, lower), hi = PcIndex(base, higher);
  for (uint32_t i = PcBucketTable(base, c)[bucket]; i != bpq::kNoPair; i = PcNextTable(base, c)[i]) {
    PSOverlapPair* p = PcPair(base, c, i);
    if (PcIndex(base, p->first) == li && PcIndex(base, p->second) == hi) return PcPairAddress(c, i);
  }
  return 0;
}

// Copies a manifold list's entries into another pair's list (reserved to the
// count first).
void PcCopyList(PPCContext& ctx, uint8_t* base, uint32_t to, uint32_t from) {
  const uint32_t n = Rec<BUArray>(base, from)->count;
  vel::array::Reserve(ctx, base, to, n, 4);
  auto* dst = Rec<BUArray>(base, to);
  const uint32_t src = Rec<BUArray>(base, from)->data;
  std::memmove(base + uint32_t(dst->data), base + src, size_t(n) * 4);
}

uint32_t PcListAddress(PSPairCache* c, uint32_t i) {
  return PcPairAddress(c, i) + uint32_t(offsetof(PSOverlapPair, manifolds));
}

// Takes index i out of its bucket's chain.
void PcUnlink(uint8_t* base, PSPairCache* c, uint32_t bucket, uint32_t i) {
  auto* heads = PcBucketTable(base, c);
  auto* next = PcNextTable(base, c);
  if (heads[bucket] == i) {
    heads[bucket] = uint32_t(next[i]);
    return;
  }
  for (uint32_t at = heads[bucket]; at != bpq::kNoPair; at = next[at]) {
    if (next[at] == i) {
      next[at] = uint32_t(next[i]);
      return;
    }
  }
}

uint32_t PcBucketOf(uint8_t* base, PSPairCache* c, uint32_t i) {
  PSOverlapPair* p = PcPair(base, c, i);
  return bpq::PairBucket(bpq::PairKey(PcIndex(base, p->first), PcIndex(base, p->second)), c->capacity);
}

}  // namespace

namespace vel::physics::broadphase {

uint32_t NewPairArray(PPCContext& ctx, uint8_t* base, uint32_t n) {
  const uint32_t block = vel::memory::Alloc(ctx, base, n * uint32_t(sizeof(PSOverlapPair)) + 4, 16);
  if (block == 0) return 0;
  kiln::memory::Store<uint32_t>(base, block, n);
  const uint32_t array = block + 4;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = array + i * uint32_t(sizeof(PSOverlapPair));
    auto* p = Rec<PSOverlapPair>(base, at);
    p->first = 0;
    p->second = 0;
    p->manifolds.capacity = 1;
    p->manifolds.count = 0;
    p->manifolds.growStep = 5;
    p->manifolds.minCapacity = 1;
    p->manifolds.allowShrink = 0;
    p->manifolds.ownsData = 0;
    p->manifolds.pad[0] = p->manifolds.pad[1] = 0;
    p->manifolds.data = at + uint32_t(offsetof(PSOverlapPair, inlineSlot));
    p->inlineSlot = 0;
  }
  return array;
}

uint32_t AddPair(PPCContext& ctx, uint8_t* base, uint32_t cache, uint32_t a, uint32_t b) {
  if (!PcPairingAllowed(base, a, b)) return 0;
  auto* c = Rec<PSPairCache>(base, cache);
  const uint32_t lower = a < b ? a : b, higher = a < b ? b : a;
  const uint32_t key = PairKey(PcIndex(base, lower), PcIndex(base, higher));
  uint32_t bucket = PairBucket(key, c->capacity);
  if (const uint32_t found = PcFind(base, c, lower, higher, bucket); found != 0) return found;

  if (c->count == c->capacity) {
    const uint32_t oldCapacity = c->capacity, newCapacity = oldCapacity + kPairGrowth;
    const uint32_t array = NewPairArray(ctx, base, newCapacity);
    if (array == 0) {
      KILN_LOG_ERROR(vel, "[pair cache] no memory to grow the pair cache to {} pairs", newCapacity);
      vel::guest::FatalAssert(base, 0);
    }
    for (uint32_t i = 0; i < c->count; ++i) {
      auto* from = PcPair(base, c, i);
      const uint32_t to = array + i * uint32_t(sizeof(PSOverlapPair));
      Rec<PSOverlapPair>(base, to)->first = uint32_t(from->first);
      Rec<PSOverlapPair>(base, to)->second = uint32_t(from->second);
      PcCopyList(ctx, base, to + uint32_t(offsetof(PSOverlapPair, manifolds)), PcListAddress(c, i));
    }
    DestroyPairs(ctx, base, c->pairs);
    c->pairs = array;
    c->capacity = newCapacity;
    GrowHashTable(ctx, base, cache, oldCapacity, newCapacity);
    bucket = PairBucket(key, c->capacity);
  }

  const uint32_t index = c->count;
  PSOverlapPair* p = PcPair(base, c, index);
  p->first = lower;
  p->second = higher;
  vel::array::Reserve(ctx, base, PcListAddress(c, index), 0, 4);
  auto* heads = PcBucketTable(base, c);
  PcNextTable(base, c)[index] = uint32_t(heads[bucket]);
  heads[bucket] = index;
  c->count = index + 1;
  return PcPairAddress(c, index);
}

void RemovePair(PPCContext& ctx, uint8_t* base, uint32_t cache, uint32_t a, uint32_t b) {
  auto* c = Rec<PSPairCache>(base, cache);
  const uint32_t lower = a < b ? a : b, higher = a < b ? b : a;
  const uint32_t bucket = PairBucket(PairKey(PcIndex(base, lower), PcIndex(base, higher)), c->capacity);
  const uint32_t pair = PcFind(base, c, lower, higher, bucket);
  if (pair == 0) return;
  const uint32_t index = (pair - c->pairs) / uint32_t(sizeof(PSOverlapPair));

  // The manifolds are shared with the contact passes: release them under the
  // world's contact lock.
  const uint32_t lock = kiln::memory::Load<uint32_t>(base, kWorldContactLockWord);
  vel::base::Lock(ctx, base, lock);
  {
    auto* list = &PcPair(base, c, index)->manifolds;
    for (uint32_t m = 0; m < list->count; ++m) {
      const uint32_t manifold = kiln::memory::Load<uint32_t>(base, list->data + 4 * m);
      vel::guest::CallAt(kManifoldRelease, ctx, base, manifold);
      list = &PcPair(base, c, index)->manifolds;
    }
  }
  vel::base::Unlock(ctx, base, lock);
  vel::array::Reserve(ctx, base, PcListAddress(c, index), 0, 4);

  PcUnlink(base, c, bucket, index);
  const uint32_t last = c->count - 1;
  if (index != last) {
    const uint32_t lastBucket = PcBucketOf(base, c, last);
    PcUnlink(base, c, lastBucket, last);
    PSOverlapPair* from = PcPair(base, c, last);
    PSOverlapPair* to = PcPair(base, c, index);
    to->first = uint32_t(from->first);
    to->second = uint32_t(from->second);
    PcCopyList(ctx, base, PcListAddress(c, index), PcListAddress(c, last));
    auto* heads = PcBucketTable(base, c);
    PcNextTable(base, c)[index] = uint32_t(heads[lastBucket]);
    heads[lastBucket] = index;
  }
  c->count = last;
}

}  // namespace vel::physics::broadphase

// (cache, proxy a, proxy b) -> the pair (existing or new), or 0 when the
// pairing rules forbid it.
KILN_GUEST_FUNCTION(vel_PSPairCache_AddPair, 0x821E4690) {
  ctx.r3.u64 = bpq::AddPair(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}

// (cache, lower proxy, higher proxy, bucket) -> the pair or 0
KILN_GUEST_FUNCTION(vel_PSPairCache_FindPair, 0x821E4F38) {
  ctx.r3.u64 = PcFind(base, Rec<PSPairCache>(base, ctx.r3.u32), ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
}

// (cache, proxy a, proxy b) in either order; nothing when no such pair.
KILN_GUEST_FUNCTION(vel_PSPairCache_RemovePair, 0x821E4C98) {
  bpq::RemovePair(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}

// (cache, proxy): removes every pair naming the proxy; the last pair moves
// into a freed slot, so that slot is looked at again.
KILN_GUEST_FUNCTION(vel_PSPairCache_RemovePairsOfProxy, 0x821E49A0) {
  const uint32_t cache = ctx.r3.u32, proxy = ctx.r4.u32;
  auto* c = Rec<PSPairCache>(base, cache);
  uint32_t i = 0;
  while (i < c->count) {
    PSOverlapPair* p = PcPair(base, c, i);
    if (p->first == proxy || p->second == proxy) {
      bpq::RemovePair(ctx, base, cache, p->first, p->second);
    } else {
      ++i;
    }
  }
}
