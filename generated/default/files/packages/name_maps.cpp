// The package name maps: hash maps from a 32-bit key to a value whose upper
// 16 bits are a package index. Buckets are 5 words {previous, next, -, -,
// spin word}, the sentinel of a circular list of 16-byte nodes {previous,
// next, key, value}. The entity-name map is part of the package manager; the
// string-id map lives at guest 0x824AB958.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "files/packages/packages.h"
#include "files/resources/request_queue.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;

namespace {

struct PkgNameNode {
  vel::be<uint32_t> prev, next, key, value;
};
static_assert(sizeof(PkgNameNode) == 16);

void PkgLockBucket(PPCContext& ctx, uint8_t* base, uint32_t bucket) { Call(&vel_SpinLock_Acquire, ctx, base, bucket); }
void PkgUnlockBucket(uint8_t* base, uint32_t bucket) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(kiln::memory::Translate(base, bucket + 16)), 0u, __ATOMIC_RELEASE);
}

// Insert-or-replace; a node that cannot be allocated leaves the map unchanged.
void PkgMapInsert(PPCContext& ctx, uint8_t* base, uint32_t map, uint32_t key, uint32_t value, PPCFunc* alloc) {
  uint32_t bucket = Load32(base, map) + 20 * (key % Load32(base, map + 4));
  PkgLockBucket(ctx, base, bucket);
  for (uint32_t n = Load32(base, bucket + 4); n != bucket; n = Rec<PkgNameNode>(base, n)->next) {
    if (Rec<PkgNameNode>(base, n)->key == key) {
      Rec<PkgNameNode>(base, n)->value = value;
      PkgUnlockBucket(base, bucket);
      return;
    }
  }
  uint32_t node = Call<uint32_t>(alloc, ctx, base);
  if (node != 0) {
    auto* nd = Rec<PkgNameNode>(base, node);
    uint32_t tail = Load32(base, bucket);
    nd->key = key;
    nd->prev = tail;
    nd->next = bucket;
    Store32(base, tail == bucket ? bucket + 4 : tail + 4, node);
    Store32(base, bucket, node);
    vel::mem::AtomicAdd32(base, map + 8, 1);
    nd->value = value;
  }
  PkgUnlockBucket(base, bucket);
}

}  // namespace

// (map, key pointer, value pointer)
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_AddEntityName, 0) {
  PkgMapInsert(ctx, base, ctx.r3.u32, Load32(base, ctx.r4.u32), Load32(base, ctx.r5.u32), &vel_PKPackagePool_Alloc);
}

// (map, key pointer, value pointer)
KILN_GUEST_FUNCTION(vel_StringIdMap_Insert, 0x821B0178) {
  PkgMapInsert(ctx, base, ctx.r3.u32, Load32(base, ctx.r4.u32), Load32(base, ctx.r5.u32), &vel_StringIdPool_Alloc);
}

// (map, package index): removes every entry of that package.
KILN_GUEST_FUNCTION(vel_PKPackage_PurgeNameMap, 0x821B16C0) {
  uint32_t map = ctx.r3.u32, index = ctx.r4.u32 & 0xFFFF;
  uint32_t buckets = Load32(base, map), count = Load32(base, map + 4);
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t bucket = buckets + 20 * b;
    PkgLockBucket(ctx, base, bucket);
    for (uint32_t n = Load32(base, bucket + 4); n != bucket;) {
      auto* nd = Rec<PkgNameNode>(base, n);
      uint32_t next = nd->next;
      if ((static_cast<uint32_t>(nd->value) >> 16) == index) {
        uint32_t prev = nd->prev;
        Store32(base, prev == bucket ? bucket + 4 : prev + 4, next);
        Store32(base, next == bucket ? bucket : next, prev);
        Call(&vel_PKPackagePool_Free, ctx, base, n);
        vel::mem::AtomicAdd32(base, map + 8, -1);
      }
      n = next;
    }
    PkgUnlockBucket(base, bucket);
  }
}

// (map): removes every entry.
KILN_GUEST_FUNCTION(vel_PKPackageMgrBC_ClearEntityNames, 0) {
  uint32_t map = ctx.r3.u32;
  uint32_t buckets = Load32(base, map), count = Load32(base, map + 4);
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t bucket = buckets + 20 * b;
    PkgLockBucket(ctx, base, bucket);
    for (uint32_t n = Load32(base, bucket + 4); n != bucket;) {
      uint32_t next = Rec<PkgNameNode>(base, n)->next;
      Call(&vel_PKPackagePool_Free, ctx, base, n);
      n = next;
    }
    Store32(base, bucket, bucket);
    Store32(base, bucket + 4, bucket);
    PkgUnlockBucket(base, bucket);
  }
  Store32(base, map + 8, 0);
}

// (a, b) -> -1, 0 or 1: unsigned order of the records' first words.
KILN_GUEST_FUNCTION(vel_PKPackage_CompareKeys, 0) {
  uint32_t a = Load32(base, ctx.r3.u32), b = Load32(base, ctx.r4.u32);
  ctx.r3.u64 = a < b ? ~0ull : a > b ? 1u : 0u;
}

KILN_GUEST_ALIAS(vel_PKPackageMgrBC_RemovePackageEntities, vel_PKPackage_PurgeNameMap);
KILN_GUEST_ALIAS(vel_StringIdMap_Add, vel_StringIdMap_Insert);
