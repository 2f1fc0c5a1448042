// The job queue: posting into the three rings, taking items in batches with
// the share rule, running them, and the producer's waits.
//
// Ring counters are one word each: generation << 16 | slot index. A write
// counter names the slot of the last item written, a read counter the slot of
// the last item taken; a ring is empty when the two words are equal, and holds
// at most size - 1 items. One thread posts to a ring at a time; any number of
// threads take, each advancing the read counter by compare-and-swap of the
// whole word, so a taker that read a stale counter (even one a full
// generation behind) fails and retries.
#include <algorithm>

#include "base/record.h"
#include "jobs/job_queue.h"
#include "jobs/queue_words.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace words = vel::jobs::words;
using vel::base::Rec;
using vel::guest::Call;
using vel::guest::CallAt;
using vel::mem::AtomicAdd32;
using vel::mem::AtomicLoad32;
using vel::mem::AtomicStore32;

namespace {

constexpr uint32_t Index(uint32_t counter) { return counter & 0xFFFFu; }
constexpr uint32_t Generation(uint32_t counter) { return counter >> 16; }

// The counter after one more slot: past size - 1 the index wraps to 0 and the
// 16-bit generation grows.
constexpr uint32_t Step(uint32_t counter, uint32_t size) {
  uint32_t index = Index(counter) + 1;
  if (index >= size) return ((Generation(counter) + 1) & 0xFFFFu) << 16;
  return (counter & 0xFFFF0000u) | index;
}

constexpr uint32_t Pending(uint32_t read, uint32_t write, uint32_t size) {
  uint32_t ri = Index(read), wi = Index(write);
  return wi < ri ? size + wi - ri : wi - ri;
}

constexpr uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

uint32_t RingSize(uint8_t* base, uint32_t ring) { return Rec<MTJobRing>(base, words::Ring(ring))->size; }

void RunItem(PPCContext& ctx, uint8_t* base, uint32_t item, uint32_t context) {
  vel::guest::CallVirtual(ctx, base, item, 0, context);
  uint32_t flags = AtomicLoad32(base, item + 4);
  if (flags & vel::jobs::kFlagDelete) {
    vel::guest::CallVirtual(ctx, base, item, 1, 1u);
  } else {
    AtomicStore32(base, item + 4, flags & ~(vel::jobs::kFlagDelete | vel::jobs::kFlagPending));
  }
}

void RunArray(PPCContext& ctx, uint8_t* base, uint32_t items, uint32_t count, uint32_t context) {
  for (uint32_t i = 0; i < count; ++i) RunItem(ctx, base, kiln::memory::Load<uint32_t>(base, items + 4 * i), context);
}

bool AllRingsEmpty(uint8_t* base) {
  for (uint32_t r = 0; r < 3; ++r) {
    if (AtomicLoad32(base, words::ReadCounter(r)) != AtomicLoad32(base, words::WriteCounter(r))) return false;
  }
  return true;
}

uint32_t TakeSome(PPCContext& ctx, uint8_t* base, uint32_t destination, uint32_t maximum, uint32_t wait_flag) {
  return Call<uint32_t>(&vel_MTJobQueue_TakeSome, ctx, base, destination, maximum, wait_flag);
}

// The main thread's wait for the workers: nobody sets the completion event
// when the queue has no workers (the caller has run every item itself).
void WaitForWorkers(PPCContext& ctx, uint8_t* base) {
  if (kiln::memory::Load<uint32_t>(base, words::kWorkerCount) == 0) return;
  Call(&xdk::WaitForSingleObject, ctx, base, kiln::memory::Load<uint32_t>(base, words::kCompletionEvent),
       0xFFFFFFFFu);
}

bool OnEngineMainThread(uint8_t* base) {
  return kiln::memory::Load<uint32_t>(base, words::kMainThreadId) ==
         kiln::memory::Load<uint32_t>(base, vel::jobs::kMainThreadIdWord);
}

}  // namespace

KILN_GUEST_FUNCTION(vel_MTJobQueue_RunOne, 0x821B6168) { RunItem(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(vel_MTJobQueue_RunItems, 0x821B5A48) {
  RunArray(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32);
}

KILN_GUEST_FUNCTION(vel_MTJobQueue_Post, 0x821B5F88) {
  uint32_t item = ctx.r3.u32, r = ctx.r4.u32;
  auto* ring = Rec<MTJobRing>(base, words::Ring(r));
  uint32_t size = ring->size, data = ring->data;
  uint32_t write = AtomicLoad32(base, words::WriteCounter(r));
  uint32_t next = Step(write, size);
  // A full ring (or one whose storage could not be reserved) does not fail
  // the post: the item runs here and now, and nobody is woken.
  if (data == 0 || Index(next) == Index(AtomicLoad32(base, words::ReadCounter(r)))) {
    RunItem(ctx, base, item, vel::jobs::kMainContext);
    return;
  }
  AtomicStore32(base, data + 4 * Index(next), item);
  AtomicStore32(base, words::WriteCounter(r), next);
  if (AtomicLoad32(base, words::kState) != vel::jobs::kOpen) {
    AtomicStore32(base, words::kState, vel::jobs::kOpen);
    Call(&xdk::ResetEvent, ctx, base, kiln::memory::Load<uint32_t>(base, words::kCompletionEvent));
    uint32_t n = kiln::memory::Load<uint32_t>(base, words::kWorkerCount);
    for (uint32_t i = 0; i < n; ++i) AtomicAdd32(base, words::kActiveWorkers, 1);
    if (n != 0) CallAt(vel::jobs::kCountedSemaphoreRelease, ctx, base, words::kSemaphoreRecord, n);
  }
}

KILN_GUEST_FUNCTION(vel_MTJobQueue_TakeFromRing, 0x821B5DB8) {
  uint32_t destination = ctx.r3.u32, r = ctx.r4.u32, maximum = ctx.r5.u32;
  auto* ring = Rec<MTJobRing>(base, words::Ring(r));
  uint32_t size = ring->size, data = ring->data;
  uint32_t taken = 0;
  while (maximum > 0) {
    uint32_t read = AtomicLoad32(base, words::ReadCounter(r));
    uint32_t write = AtomicLoad32(base, words::WriteCounter(r));
    if (read == write) break;
    uint32_t available = Pending(read, write, size);
    if (available == 0) continue;  // a stale pair of counters: read them again
    uint32_t first, count, next;
    if (Index(read) == size - 1) {
      first = 0;
      count = std::min(maximum, available);
      next = (((Generation(read) + 1) & 0xFFFFu) << 16) | (count - 1);
    } else {
      first = Index(read) + 1;
      count = std::min({maximum, available, size - Index(read) - 1});
      next = (read & 0xFFFF0000u) | (Index(read) + count);
    }
    for (uint32_t i = 0; i < count; ++i) {
      kiln::memory::Store<uint32_t>(base, destination + 4 * i, AtomicLoad32(base, data + 4 * (first + i)));
    }
    uint32_t expected = read;
    if (!vel::mem::CompareExchange32(base, words::ReadCounter(r), expected, next)) continue;
    taken += count;
    destination += 4 * count;
    maximum -= count;
  }
  ctx.r3.u64 = taken;
}

KILN_GUEST_FUNCTION(vel_MTJobQueue_TakeSome, 0x821B5850) {
  uint32_t destination = ctx.r3.u32, maximum = ctx.r4.u32, wait_flag = ctx.r5.u32;
  uint32_t n = kiln::memory::Load<uint32_t>(base, words::kWorkerCount);
  if (AtomicLoad32(base, words::kState) != vel::jobs::kIdle) {
    // Ring 2 first and one item at a time, so its items start early; rings 1
    // and 0 are shared out among the workers and the waiting producer.
    for (uint32_t r : {2u, 1u, 0u}) {
      uint32_t read = AtomicLoad32(base, words::ReadCounter(r));
      uint32_t write = AtomicLoad32(base, words::WriteCounter(r));
      if (read == write) continue;
      uint32_t want;
      if (r == 2) {
        want = 1;
      } else {
        uint32_t pending = Pending(read, write, RingSize(base, r));
        want = std::min(pending, maximum);
        if (r == 1) {
          want = std::min(want, CeilDiv(pending, n + 1));
        } else if (n != 0) {
          want = std::min(want, CeilDiv(pending, n));
        }
      }
      if (want == 0) continue;
      uint32_t got = Call<uint32_t>(&vel_MTJobQueue_TakeFromRing, ctx, base, destination, r, want);
      if (got != 0) {
        ctx.r3.u64 = got;
        return;
      }
    }
  }
  if (AtomicLoad32(base, words::kState) != vel::jobs::kOpen && wait_flag != 0xFFFFFFFFu && AllRingsEmpty(base)) {
    if (AtomicAdd32(base, words::kActiveWorkers, -1) == 0) {
      Call(&xdk::SetEvent, ctx, base, kiln::memory::Load<uint32_t>(base, words::kCompletionEvent));
    }
    CallAt(vel::jobs::kCountedSemaphoreWait, ctx, base, words::kSemaphoreRecord, 0xFFFFFFFFu);
  }
  ctx.r3.u64 = 0;
}

KILN_GUEST_FUNCTION(vel_MTJobQueue_WaitAll, 0x821B5C70) {
  if (AtomicLoad32(base, words::kState) == vel::jobs::kIdle) return;
  vel::guest::StackFrame frame(ctx, base, 4 * vel::jobs::kBatchSize);
  uint32_t items = frame.local(0);
  if (OnEngineMainThread(base)) {
    AtomicStore32(base, words::kState, vel::jobs::kClosing);
    while (uint32_t got = TakeSome(ctx, base, items, vel::jobs::kBatchSize, 0xFFFFFFFFu)) {
      RunArray(ctx, base, items, got, vel::jobs::kMainContext);
    }
  } else {
    for (;;) {
      uint32_t got = TakeSome(ctx, base, items, vel::jobs::kBatchSize, 0xFFFFFFFFu);
      if (got != 0) {
        RunArray(ctx, base, items, got, vel::jobs::kMainContext);
        continue;
      }
      if (AtomicLoad32(base, words::kState) == vel::jobs::kClosing) break;
      Call(&xdk::Sleep, ctx, base, 0u);
    }
  }
  WaitForWorkers(ctx, base);
  AtomicStore32(base, words::kState, vel::jobs::kIdle);
}

KILN_GUEST_FUNCTION(vel_MTJobQueue_WaitCounter, 0x821B5BC0) {
  uint32_t counter = ctx.r3.u32;
  if (AtomicLoad32(base, words::kState) == vel::jobs::kIdle) return;
  vel::guest::StackFrame frame(ctx, base, 4 * vel::jobs::kBatchSize);
  uint32_t items = frame.local(0);
  auto outstanding = [&] { return static_cast<int32_t>(AtomicLoad32(base, counter)) >= 1; };
  while (outstanding()) {
    uint32_t got = TakeSome(ctx, base, items, vel::jobs::kBatchSize, 0xFFFFFFFFu);
    if (got == 0) break;
    RunArray(ctx, base, items, got, vel::jobs::kMainContext);
  }
  if (!outstanding()) return;
  if (OnEngineMainThread(base)) AtomicStore32(base, words::kState, vel::jobs::kClosing);
  WaitForWorkers(ctx, base);
  AtomicStore32(base, words::kState, vel::jobs::kIdle);
}
