// The object-name hash table (CRC -> engine handle, one spin lock per
// bucket; lookups are the generic hash find) and the engine-wide pool of its
// 20-byte nodes.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/logging.h"
#include "logic/game_object.h"
#include "logic/logic.h"
#include "memory/pool_row.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

using vel::base::Load32;
using vel::base::Store32;
using vel::guest::Call;
using vel::guest::CallAt;
using namespace vel::logic;

namespace {

constexpr uint32_t kNameHashFindAddr = 0x820DEF90u;
constexpr uint32_t kNtBucketBytes = 20, kNtBucketLock = 0x10;
// A node: previous link, next link, key, value; the pool's back-link at +0x10.
constexpr uint32_t kNodePrev = 0x00, kNodeNext = 0x04, kNodeKey = 0x08, kNodeValue = 0x0C;

uint32_t NameTable() { return gobj::kManager + static_cast<uint32_t>(offsetof(GOGameObjMgr, names)); }

uint32_t BucketOf(uint8_t* base, uint32_t table, uint32_t key) {
  return Load32(base, table) + kNtBucketBytes * (key % Load32(base, table + 4));
}
void BucketRelease(uint8_t* base, uint32_t bucket) { vel::mem::AtomicStore32(base, bucket + kNtBucketLock, 0); }

void NodeUnlink(uint8_t* base, uint32_t node) {
  uint32_t prev = Load32(base, node + kNodePrev), next = Load32(base, node + kNodeNext);
  Store32(base, prev + kNodeNext, next);
  Store32(base, next + kNodePrev, prev);
}

}  // namespace

VEL_BUPOOL_BIND_AS(vel_BUHashTable_AllocNode, vel_BUHashTable_FreeNode, vel_BUHashTable_GrowNodePool,
                   gobj::kNameNodePool);

// (table, key address, value address): a node for the key (the value of an
// existing one is replaced). Without a free node the table stays as it was.
KILN_GUEST_FUNCTION(vel_BUHashTable_Insert, 0x820F6228) {
  uint32_t table = ctx.r3.u32, key = Load32(base, ctx.r4.u32), value_address = ctx.r5.u32;
  uint32_t bucket = BucketOf(base, table, key);
  Call(&vel_SpinLock_Acquire, ctx, base, bucket);
  uint32_t node = 0;
  for (uint32_t n = Load32(base, bucket + kNodeNext); n != bucket; n = Load32(base, n + kNodeNext)) {
    if (Load32(base, n + kNodeKey) == key) {
      node = n;
      break;
    }
  }
  if (node == 0) {
    node = Call<uint32_t>(&vel_BUHashTable_AllocNode, ctx, base);
    if (node == 0) {
      BucketRelease(base, bucket);
      KILN_LOG_ERROR(vel, "[gameobj] no hash node for key {:08X}; it is not inserted", key);
      return;
    }
    Store32(base, node + kNodeKey, key);
    uint32_t last = Load32(base, bucket + kNodePrev);
    Store32(base, node + kNodePrev, last);
    Store32(base, node + kNodeNext, bucket);
    Store32(base, last + kNodeNext, node);
    Store32(base, bucket + kNodePrev, node);
    vel::mem::AtomicAdd32(base, table + 8, 1);
  }
  Store32(base, node + kNodeValue, Load32(base, value_address));
  BucketRelease(base, bucket);
}

// (name CRC) -> the handle stored for it, or 0xFFFFFFFF: removes the name
// from the object-name table.
KILN_GUEST_FUNCTION(vel_Object_DetachMaterial, 0x820F42B0) {
  uint32_t key = ctx.r3.u32;
  const uint32_t table = NameTable();
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t iter = frame.local(0), key_word = frame.local(8);
  Store32(base, key_word, key);
  CallAt(kNameHashFindAddr, ctx, base, iter, table, key_word);
  uint32_t node = Load32(base, iter);
  if (node == 0) {
    ctx.r3.u64 = 0xFFFFFFFFu;
    return;
  }
  uint32_t bucket = BucketOf(base, table, key);
  Call(&vel_SpinLock_Acquire, ctx, base, bucket);
  NodeUnlink(base, node);
  uint32_t value = Load32(base, node + kNodeValue);
  Call(&vel_BUHashTable_FreeNode, ctx, base, node);
  vel::mem::AtomicAdd32(base, table + 8, -1);
  BucketRelease(base, bucket);
  ctx.r3.u64 = value;
}

// (table): every chain back to the pool, every bucket self-linked, count 0.
KILN_GUEST_FUNCTION(vel_BUHashTable_Clear, 0x820F62F8) {
  uint32_t table = ctx.r3.u32;
  uint32_t buckets = Load32(base, table), count = Load32(base, table + 4);
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t bucket = buckets + b * kNtBucketBytes;
    Call(&vel_SpinLock_Acquire, ctx, base, bucket);
    for (uint32_t n = Load32(base, bucket + kNodeNext); n != bucket && n != 0;) {
      uint32_t next = Load32(base, n + kNodeNext);
      Call(&vel_BUHashTable_FreeNode, ctx, base, n);
      n = next;
    }
    Store32(base, bucket + kNodePrev, bucket);
    Store32(base, bucket + kNodeNext, bucket);
    BucketRelease(base, bucket);
  }
  vel::mem::AtomicStore32(base, table + 8, 0);
}
