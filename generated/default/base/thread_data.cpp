// Per-thread records: the thread-local slot, the static pool for threads the
// engine did not start, the engine threads' stack records and the heap-tag stack.
#include "base/thread_data.h"

#include <cstring>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

using vel::base::Load32;
using vel::base::Rec;
using vel::base::Store32;
using vel::guest::Call;

KILN_IMAGE_ZERO("thread-local slot index", vel::base::kTlsSlotWord, 4);
KILN_IMAGE_ZERO("main thread record", vel::base::kMainThreadData, vel::base::kThreadDataSize);
KILN_IMAGE_ZERO("thread record pool lock", vel::base::kThreadDataPoolLock, 20);
KILN_IMAGE_ZERO("thread record pool", vel::base::kThreadDataPool,
                vel::base::kThreadDataPoolSize* vel::base::kThreadDataSize);
KILN_IMAGE_ZERO("thread record pool count", vel::base::kThreadDataPoolCount, 4);
KILN_IMAGE_ZERO("memory manager", vel::base::kMemoryMgrWord, 4);
KILN_IMAGE_STRING("thread record name format", vel::base::kThreadNameFormat, "StaticThread%d");

namespace vel::base {

// The body of vel_MTThreadMgr_GetThreadData, which every engine allocation
// runs (the heap-tag stack): the thread-local slot's value, else a record of
// the static pool.
uint32_t ThreadData(PPCContext& ctx, uint8_t* base) {
  uint32_t record = Call<uint32_t>(&xdk::KeTlsGetValue, ctx, base, Load32(base, kTlsSlotWord));
  if (record == 0) record = Call<uint32_t>(&vel_MTThreadMgr_GetStaticThreadData, ctx, base);
  return record;
}

void PushTag(uint8_t* base, uint32_t record, uint8_t tag) {
  auto* r = Rec<MTStaticThreadData>(base, record);
  uint32_t count = r->tagCount;
  if (count >= kMaxHeapTags) return;  // a ninth tag is ignored
  r->tags[count] = tag;
  r->tagCount = count + 1;
}

void PopTag(uint8_t* base, uint32_t record) {
  auto* r = Rec<MTStaticThreadData>(base, record);
  uint32_t count = r->tagCount;
  if (count != 0) r->tagCount = count - 1;
}

}  // namespace vel::base

namespace {

// A record for a thread beyond the four of the static pool. The pool's count
// is not bounded by the image; running past it would hand out memory that
// belongs to the next static. Such a thread gets a record of its own from the
// runtime's general guest heap instead (kept for the run, like pool records).
uint32_t OverflowRecord(uint8_t* base, uint32_t index) {
  kiln::Runtime* runtime = kiln::Runtime::instance();
  uint32_t record = runtime ? runtime->memory().virtual_heap().Alloc(vel::base::kThreadDataSize, 16) : 0;
  if (record == 0) {
    KILN_LOG_CRITICAL(vel, "[thread] no memory for the per-thread record of thread {}", index);
    kiln::FlushLogging();
    std::abort();
  }
  std::memset(Rec<uint8_t>(base, record), 0, vel::base::kThreadDataSize);
  KILN_LOG_WARN(vel, "[thread] per-thread record pool exhausted; thread {} gets a heap record", index);
  return record;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_PopHeapTag, 0x82081BF8) {
  vel::base::PopTag(base, vel::base::ThreadData(ctx, base));
}

KILN_GUEST_FUNCTION(vel_MTThreadMgr_GetThreadData, 0x82081C40) { ctx.r3.u64 = vel::base::ThreadData(ctx, base); }

KILN_GUEST_FUNCTION(vel_MMMemoryMgr_PushHeapTag, 0x82081C78) {
  auto tag = static_cast<uint8_t>(ctx.r3.u32);
  vel::base::PushTag(base, vel::base::ThreadData(ctx, base), tag);
}

KILN_GUEST_FUNCTION(vel_MTThreadMgr_FreeStaticThreadData, 0x821B2DC8) {
  uint32_t thread = ctx.r3.u32;
  vel::guest::StackFrame frame(ctx, base, vel::base::kThreadDataSize);
  uint32_t record = frame.local(0);
  auto* r = Rec<MTStaticThreadData>(base, record);
  std::memset(r, 0, vel::base::kThreadDataSize);
  r->threadId = Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base);
  Call(&xdk::KeTlsSetValue, ctx, base, Load32(base, vel::base::kTlsSlotWord), record);
  if (Load32(base, vel::base::kMemoryMgrWord) != 0) vel::base::PushTag(base, record, 0);

  uint32_t procedure = Load32(base, thread + 12);
  uint32_t result = vel::guest::CallAt<uint32_t>(procedure, ctx, base, thread);

  vel::base::PopTag(base, record);
  uint32_t scratch = r->scratchBase;
  if (r->scratchNotOwned == 0 && scratch != 0) {
    // Free through the block header in front of the buffer.
    vel::memory::FreeUser(ctx, base, scratch);
  }
  ctx.r3.u64 = result;
}

KILN_GUEST_FUNCTION(vel_MTThreadMgr_GetStaticThreadData, 0x821B2EC8) {
  vel::base::Lock(ctx, base, vel::base::kThreadDataPoolLock);
  vel::guest::StackFrame frame(ctx, base, 64);
  uint32_t count = Load32(base, vel::base::kThreadDataPoolCount);
  // The thread's name is formatted as the engine does, and not kept.
  vel::guest::CallByName("sprintf", ctx, base, frame.local(0), vel::base::kThreadNameFormat, count);
  uint32_t record = count < vel::base::kThreadDataPoolSize
                        ? vel::base::kThreadDataPool + count * vel::base::kThreadDataSize
                        : OverflowRecord(base, count);
  Store32(base, vel::base::kThreadDataPoolCount, count + 1);
  Rec<MTStaticThreadData>(base, record)->threadId = Call<uint32_t>(&xdk::GetCurrentThreadId, ctx, base);
  Call(&xdk::KeTlsSetValue, ctx, base, Load32(base, vel::base::kTlsSlotWord), record);
  if (Load32(base, vel::base::kMemoryMgrWord) != 0) vel::base::PushTag(base, record, 0);
  vel::base::Unlock(ctx, base, vel::base::kThreadDataPoolLock);
  ctx.r3.u64 = record;
}

KILN_GUEST_FUNCTION(vel_MTThreadMgr_AllocTlsSlot, 0x82305610) {
  Store32(base, vel::base::kTlsSlotWord, Call<uint32_t>(&xdk::KeTlsAlloc, ctx, base));
}
