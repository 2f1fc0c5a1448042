// The keyed hash-table lookup and shared data blocks: reference-counted
// records of package data, loaded once per key through the global hash of
// keyed blocks, their records taken from a pool of 32-byte slots.
#include "base/recursive_lock.h"
#include "checksum/checksum.h"
#include "kiln/logging.h"
#include "memory/memory_manager.h"
#include "memory/pool48.h"
#include "memory/shared_pool.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
namespace pool48 = vel::memory::pool48;
using namespace vel::checksum;

KILN_IMAGE_ZERO("shared data block record pool", kRecordPool, sizeof(SharedPool48));

namespace {

SharedDataBlock* B(uint8_t* base, uint32_t r) {
  return reinterpret_cast<SharedDataBlock*>(kiln::memory::Translate(base, r));
}

// The record pool's slots: 32 bytes, the page named by the word at +16.
constexpr pool48::ItemLayout kSlots{kRecordSlotSize, kRecordSlotPage};

// A fresh private record (heap tag 0) in the slot: data 0, count 1, key all ones.
uint32_t NewPrivateRecord(PPCContext& ctx, uint8_t* base, uint32_t slot) {
  uint32_t rec = vel::guest::CallAt<uint32_t>(kAllocRecordTagged, ctx, base);
  Store<uint32_t>(base, slot, rec);
  if (rec == 0) {
    KILN_LOG_ERROR(vel, "[shared data] the record pool gave no record");
    return 0;
  }
  SharedDataBlock* b = B(base, rec);
  b->data = 0;
  b->count = 1;
  b->key = kPrivateKey;
  b->next = 0;
  return rec;
}

void Skip(PPCContext& ctx, uint8_t* base, uint32_t stream, uint32_t n) {
  const BUStream* st = reinterpret_cast<const BUStream*>(kiln::memory::Translate(base, stream));
  uint64_t target = st->windowPos + uint64_t(st->pos) + n;
  vel::guest::CallVirtual(ctx, base, stream, vel::stream::kSlotSetPos, target);
}

}  // namespace

// (iterator, table, key address): finds the entry with the key in its bucket
// under the bucket's spin lock; the iterator gets {entry or 0, table}.
KILN_GUEST_FUNCTION(vel_BUHashTable_Find, 0x820DEF90) {
  uint32_t iter = ctx.r3.u32, table = ctx.r4.u32, key_address = ctx.r5.u32;
  uint32_t key = Load<uint32_t>(base, key_address);
  uint32_t buckets = Load<uint32_t>(base, table), count = Load<uint32_t>(base, table + 4);
  uint32_t found = 0;
  if (count == 0) {
    KILN_LOG_ERROR(vel, "[hash] lookup in a table without buckets");
  } else {
    uint32_t bucket = buckets + 20 * (key % count);
    Call(&vel_SpinLock_Acquire, ctx, base, bucket);
    for (uint32_t e = Load<uint32_t>(base, bucket + 4); e != bucket && e != 0; e = Load<uint32_t>(base, e + 4)) {
      if (Load<uint32_t>(base, e + 8) == key) {
        found = e;
        break;
      }
    }
    vel::mem::AtomicStore32(base, bucket + 16, 0);
  }
  Store<uint32_t>(base, iter, found);
  Store<uint32_t>(base, iter + 4, table);
}

// (chunk header, stream, private flag, slot) -> 1 for a shared-data chunk
// (ids 0x1391 and 0x0C81), else 0 with nothing read.
KILN_GUEST_FUNCTION(vel_SharedDataBlock_Read, 0x820DEB48) {
  uint32_t chunk = ctx.r3.u32, stream = ctx.r4.u32, slot = ctx.r6.u32;
  bool private_flag = (ctx.r5.u32 & 0xFF) != 0;
  uint32_t id = Load<uint32_t>(base, chunk);
  if (id != kChunkSharedA && id != kChunkSharedB) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t key = Call<uint32_t>(&vel_BUStream_Read32, ctx, base, stream);
  uint32_t payload = Load<uint32_t>(base, chunk + 8);
  uint32_t n = payload >= 4 ? payload - 4 : 0;
  uint32_t rec = 0;
  uint32_t buckets = Load<uint32_t>(base, kKeyedBuckets), bucket_count = Load<uint32_t>(base, kKeyedBucketCount);
  if (!private_flag && key != kPrivateKey && bucket_count == 0) {
    KILN_LOG_ERROR(vel, "[shared data] keyed block {:#x} read before the hash was set up; kept private", key);
    private_flag = true;
  }
  if (private_flag || key == kPrivateKey) {
    rec = NewPrivateRecord(ctx, base, slot);
  } else {
    vel::base::Lock(ctx, base, kKeyedLock);
    uint32_t head = buckets + 4 * (key % bucket_count);
    uint32_t r = Load<uint32_t>(base, head);
    while (r != 0 && B(base, r)->key != key) r = B(base, r)->next;
    if (r != 0) {
      Store<uint32_t>(base, slot, r);
      B(base, r)->count = B(base, r)->count + 1;
      vel::base::Unlock(ctx, base, kKeyedLock);
      if (n > 12) Skip(ctx, base, stream, n);
      ctx.r3.u64 = 1;
      return;
    }
    rec = NewPrivateRecord(ctx, base, slot);
    if (rec != 0) {
      SharedDataBlock* b = B(base, rec);
      b->key = key;
      b->next = Load<uint32_t>(base, head);
      Store<uint32_t>(base, head, rec);
      Store<uint32_t>(base, kKeyedCount, Load<uint32_t>(base, kKeyedCount) + 1);
    }
    vel::base::Unlock(ctx, base, kKeyedLock);
  }
  if (n > 12) {
    if (rec == 0) {
      Skip(ctx, base, stream, n);  // keep the caller's reader in step
    } else {
      uint32_t data = vel::memory::Alloc(ctx, base, n);
      B(base, rec)->data = data;
      if (data != 0) Call(&vel_BUStream_Read, ctx, base, stream, data, n);
    }
  }
  ctx.r3.u64 = 1;
}

// (block or 0, copy flag) -> the block with one more reference, or a
// private copy of its data, or 0.
KILN_GUEST_FUNCTION(vel_SharedDataBlock_Share, 0x820DEA60) {
  uint32_t block = ctx.r3.u32;
  bool copy = (ctx.r4.u32 & 0xFF) != 0;
  if (block == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  if (copy) {
    vel::guest::StackFrame frame(ctx, base, 16);
    Store<uint32_t>(base, frame.local(0), 0);
    Call(&vel_SharedDataBlock_Copy, ctx, base, static_cast<uint32_t>(B(base, block)->data), frame.local(0));
    ctx.r3.u64 = Load<uint32_t>(base, frame.local(0));
    return;
  }
  B(base, block)->count = B(base, block)->count + 1;
  ctx.r3.u64 = block;
}

// (data, slot): a new private block holding a copy of the data.
KILN_GUEST_FUNCTION(vel_SharedDataBlock_Copy, 0x820DEAD8) {
  uint32_t data = ctx.r3.u32, slot = ctx.r4.u32;
  uint32_t rec = NewPrivateRecord(ctx, base, slot);
  if (rec == 0) return;
  vel::guest::CallAt(kDataBlockAssign, ctx, base, rec, data);
  B(base, rec)->next = 0;
}

// () -> a 16-byte record from the pool of 32-byte slots, or 0; the logic
// side adds a page of the pool's growth count when the slots run out.
KILN_GUEST_FUNCTION(vel_SharedDataBlock_AllocRecord, 0x820DEE90) {
  ctx.r3.u64 = pool48::Take(ctx, base, kRecordPool, [](PPCContext& c, uint8_t* b, uint32_t, uint32_t n) {
    vel::guest::CallAt(kAddRecordPage, c, b, n);
  }, kSlots);
}

// (record or 0): back to its page; a page left empty is freed when it is not
// the first and the other pages keep a free slot.
KILN_GUEST_FUNCTION(vel_SharedDataBlock_FreeRecord, 0x820DED78) {
  pool48::Give(ctx, base, kRecordPool, ctx.r3.u32, &pool48::ReleasePage, kSlots);
}
