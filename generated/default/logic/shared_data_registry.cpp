// The shared-data registry: the keyed table of shared data block records and
// the name table of parameter descriptions, their construction and shutdown;
// releasing a record, taking one under heap tag 0, and assigning a data block
// into an owned slot.
#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread_data.h"
#include "checksum/checksum.h"
#include "kiln/logging.h"
#include "logic/logic.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;
using namespace vel::logic;

// The registry at 0x824A18CC.
struct SharedDataRegistry {
  vel::be<uint32_t> keyed;  // 509 chain heads
  vel::be<uint32_t> keyedCount;
  vel::be<uint32_t> registered;
  BURecursiveLock lock;
  vel::be<uint32_t> names;  // 109 buckets of 20 bytes
  vel::be<uint32_t> nameCount;
  vel::be<uint32_t> nameEntries;
};
static_assert(offsetof(SharedDataRegistry, lock) == 0x0C);
static_assert(offsetof(SharedDataRegistry, names) == 0x20);
static_assert(offsetof(SharedDataRegistry, nameEntries) == 0x28);

namespace {

constexpr uint32_t kSdRegistry = 0x824A18CCu;
constexpr uint32_t kSdKeyedBuckets = 509, kSdNameBuckets = 109, kSdNameBucketBytes = 20;
constexpr uint32_t kSdEntryData = 0x0C;

SharedDataRegistry* SdReg(uint8_t* base, uint32_t m) { return Rec<SharedDataRegistry>(base, m); }
SharedDataBlock* SdRec(uint8_t* base, uint32_t r) { return Rec<SharedDataBlock>(base, r); }

// The record's data freed and the record back in its pool.
void SdDrop(PPCContext& ctx, uint8_t* base, uint32_t record) {
  if (uint32_t data = SdRec(base, record)->data; data != 0) vel::memory::FreeUser(ctx, base, data);
  SdRec(base, record)->data = 0;
  Call(&vel_SharedDataBlock_FreeRecord, ctx, base, record);
}

}  // namespace

// (registry) -> registry. A failed table allocation leaves that table
// without buckets (count 0), logged.
KILN_GUEST_FUNCTION(vel_SharedDataRegistry_Construct, 0x820DE6E0) {
  uint32_t m = ctx.r3.u32;
  SdReg(base, m)->registered = 0;
  uint32_t keyed = vel::memory::Alloc(ctx, base, 4 * kSdKeyedBuckets);
  if (keyed != 0) std::memset(Rec<uint8_t>(base, keyed), 0, 4 * kSdKeyedBuckets);
  else KILN_LOG_ERROR(vel, "[shared data] no memory for the keyed table; keyed blocks stay private");
  SdReg(base, m)->keyed = keyed;
  SdReg(base, m)->keyedCount = keyed != 0 ? kSdKeyedBuckets : 0;
  std::memset(static_cast<void*>(&SdReg(base, m)->lock), 0, sizeof(BURecursiveLock));
  SdReg(base, m)->lock.spinCount = vel::base::kLockSpinCount;
  uint32_t names = vel::memory::Alloc(ctx, base, kSdNameBuckets * kSdNameBucketBytes);
  if (names != 0) {
    for (uint32_t b = 0; b < kSdNameBuckets; ++b) {
      uint32_t bucket = names + b * kSdNameBucketBytes;
      std::memset(Rec<uint8_t>(base, bucket), 0, kSdNameBucketBytes);
      Store32(base, bucket, bucket);
      Store32(base, bucket + 4, bucket);
    }
  } else {
    KILN_LOG_ERROR(vel, "[shared data] no memory for the parameter name table");
  }
  SdReg(base, m)->names = names;
  SdReg(base, m)->nameEntries = 0;
  SdReg(base, m)->nameCount = names != 0 ? kSdNameBuckets : 0;
  ctx.r3.u64 = m;
}

// (): the name table emptied and both bucket arrays freed; keyed records
// still registered stay alive.
KILN_GUEST_FUNCTION(vel_SharedDataRegistry_Shutdown, 0x820DE7E0) {
  const uint32_t m = kSdRegistry;
  uint32_t names = SdReg(base, m)->names, count = SdReg(base, m)->nameCount;
  for (uint32_t b = 0; b < count; ++b) {
    uint32_t bucket = names + b * kSdNameBucketBytes;
    Call(&vel_SpinLock_Acquire, ctx, base, bucket);
    for (uint32_t e = Load32(base, bucket + 4); e != bucket && e != 0;) {
      uint32_t next = Load32(base, e + 4);
      if (uint32_t data = Load32(base, e + kSdEntryData); data != 0) vel::memory::FreeUser(ctx, base, data);
      Call(&vel_SharedDataTable_PoolFree, ctx, base, e);
      e = next;
    }
    Store32(base, bucket, bucket);
    Store32(base, bucket + 4, bucket);
    vel::mem::AtomicStore32(base, bucket + 16, 0);
  }
  SdReg(base, m)->nameEntries = 0;
  if (names != 0) Call(&vel_SharedDataTable_Clear, ctx, base, m + static_cast<uint32_t>(offsetof(SharedDataRegistry, names)));
  if (names != 0) vel::memory::FreeUser(ctx, base, names);
  SdReg(base, m)->names = 0;
  vel::base::CloseLockSemaphore(ctx, base, m + static_cast<uint32_t>(offsetof(SharedDataRegistry, lock)));
  if (uint32_t keyed = SdReg(base, m)->keyed; keyed != 0) vel::memory::FreeUser(ctx, base, keyed);
  SdReg(base, m)->keyed = 0;
}

// (record or 0): one reference released.
KILN_GUEST_FUNCTION(vel_Object_DestroyType, 0x820DE8D0) {
  uint32_t s = ctx.r3.u32;
  if (s == 0) return;
  uint32_t key = SdRec(base, s)->key;
  if (key == vel::checksum::kPrivateKey) {
    SdRec(base, s)->count = SdRec(base, s)->count - 1;
    if (SdRec(base, s)->count == 0) SdDrop(ctx, base, s);
    return;
  }
  const uint32_t m = kSdRegistry, lock = m + static_cast<uint32_t>(offsetof(SharedDataRegistry, lock));
  vel::base::Lock(ctx, base, lock);
  uint32_t buckets = SdReg(base, m)->keyed, n = SdReg(base, m)->keyedCount;
  if (n != 0) {
    uint32_t head = buckets + 4 * (key % n);
    uint32_t prev = 0;
    for (uint32_t r = Load32(base, head); r != 0; prev = r, r = SdRec(base, r)->next) {
      if (SdRec(base, r)->key != key) continue;
      SdRec(base, r)->count = SdRec(base, r)->count - 1;
      if (SdRec(base, r)->count == 0) {
        if (prev != 0) SdRec(base, prev)->next = SdRec(base, r)->next;
        else Store32(base, head, SdRec(base, r)->next);
        SdReg(base, m)->registered = SdReg(base, m)->registered - 1;
        SdDrop(ctx, base, r);
      }
      break;
    }
  }
  vel::base::Unlock(ctx, base, lock);
}

// () -> a record from the pool, taken under heap tag 0.
KILN_GUEST_FUNCTION(vel_SharedDataBlock_AllocRecordTagged, 0x820DE5B0) {
  Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
  uint32_t record = Call<uint32_t>(&vel_SharedDataBlock_AllocRecord, ctx, base);
  Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
  ctx.r3.u64 = record;
}

// (slot, source or 0): the slot's block takes the source's bytes, reused
// when the sizes match. A failed allocation leaves the slot at 0, logged.
KILN_GUEST_FUNCTION(vel_BUDataBlock_Assign, 0x820DE620) {
  uint32_t slot = ctx.r3.u32, source = ctx.r4.u32;
  uint32_t owned = Load32(base, slot);
  if (source == 0) {
    if (owned != 0) vel::memory::FreeUser(ctx, base, owned);
    Store32(base, slot, 0);
    return;
  }
  uint32_t n = Load32(base, source);
  if (n == 0) return;
  if (owned == 0 || Load32(base, owned) != n) {
    if (owned != 0) vel::memory::FreeUser(ctx, base, owned);
    Store32(base, slot, 0);
    owned = vel::memory::Alloc(ctx, base, n);
    if (owned == 0) {
      KILN_LOG_ERROR(vel, "[shared data] no memory for a data block of {} bytes", n);
      return;
    }
    Store32(base, slot, owned);
  }
  std::memmove(Rec<uint8_t>(base, owned), Rec<uint8_t>(base, source), n);
}

// The names other parts of the engine know these functions by.
KILN_GUEST_ALIAS(vel_GLEngineRecord_Construct, vel_SharedDataRegistry_Construct);
KILN_GUEST_ALIAS(vel_GLEngineRecord_Shutdown, vel_SharedDataRegistry_Shutdown);
KILN_GUEST_ALIAS(vel_SharedDataPool_Alloc, vel_SharedDataBlock_AllocRecord);
KILN_GUEST_ALIAS(vel_SharedDataPool_Free, vel_SharedDataBlock_FreeRecord);
