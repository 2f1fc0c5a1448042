#include <chrono>
#include <thread>

#include "job_fixture.h"
#include "jobs/queue_words.h"

namespace tavel::test {
namespace {

namespace words = vel::jobs::words;
constexpr uint32_t kForever = 0xFFFFFFFFu;

TEST_F(JobTest, ConstructionSetsUpRingsAndKernelObjects) {
  EXPECT_EQ(M()->rings[0].capacity, 4096u);
  EXPECT_EQ(M()->rings[1].size, 1024u);
  EXPECT_EQ(M()->rings[2].size, 512u);
  EXPECT_EQ(M()->rings[2].requested, 512u);
  EXPECT_EQ(M()->rings[0].ownsStorage, 1u);
  EXPECT_EQ(Header(M()->rings[0].data)->sizeWord & 0x3FFFFFFFu, 4096u * 4);
  EXPECT_EQ(M()->mainContext.chunkSize, 0x8000u);
  EXPECT_NE(M()->semaphore, 0u);
  EXPECT_NE(M()->completionEvent, 0u);
  EXPECT_EQ(M()->generation, 0xFFFFFFFFu);
  EXPECT_EQ(M()->batchSize, 32u);
  EXPECT_EQ(M()->mainThreadId, kMainThreadId);
  EXPECT_EQ(M()->state, 0u);
  uint32_t used = Heap(General())->used + Heap(Small())->used;
  Call(&vel_MTJobQueue_Shutdown);
  EXPECT_EQ(M()->rings[0].data, 0u);
  EXPECT_EQ(M()->rings[1].capacity, 0u);
  EXPECT_LE(Heap(General())->used + Heap(Small())->used, used - (4096u + 1024u + 512u) * 4);
}

TEST_F(JobTest, ReserveKeepsElementsOrTheOldStorage) {
  uint32_t record = Alloc(24);
  Call(&vel_PtrArray_SetCapacity, record, 4u);
  uint32_t data = Load<uint32_t>(record + 20);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(data + 4 * i, 100 + i);
  Call(&vel_PtrArray_SetCapacity, record, 2u);  // shrinking keeps the first two
  uint32_t smaller = Load<uint32_t>(record + 20);
  EXPECT_NE(smaller, data);
  EXPECT_EQ(Load<uint32_t>(smaller), 100u);
  EXPECT_EQ(Load<uint32_t>(smaller + 4), 101u);
  EXPECT_EQ(Load<uint32_t>(record), 2u);
  // When the heap gives nothing (heap tag 4: no memory) the record keeps its
  // storage; only the requested count changes.
  Call(&vel_MMMemoryMgr_PushHeapTag, 4u);
  Call(&vel_PtrArray_SetCapacity, record, 64u);
  Call(&vel_MMMemoryMgr_PopHeapTag);
  EXPECT_EQ(Load<uint32_t>(record + 20), smaller);
  EXPECT_EQ(Load<uint32_t>(record), 2u);
  EXPECT_EQ(Load<uint32_t>(record + 12), 64u);
}

// A ring without storage runs every post on the posting thread.
TEST_F(JobTest, RingWithoutStorageRunsPostsInline) {
  uint32_t items = Items(1);
  M()->rings[1].data = 0;
  Post(items, 1);
  EXPECT_EQ(Runs(items), 1u);
  EXPECT_EQ(M()->writeCounters[1], 0u);
  EXPECT_EQ(M()->state, 0u);
}

// The 4096th item posted to ring 0 with nothing taken runs at once on the
// posting thread with the main job context; the 4095 before it stay queued.
TEST_F(JobTest, PostIntoFullRingRunsInline) {
  uint32_t items = Items(4096);
  for (uint32_t i = 0; i < 4095; ++i) Post(items + i * kItemSize, 0);
  EXPECT_EQ(log_.runs.load(), 0u);
  EXPECT_EQ(M()->writeCounters[0], 4095u);
  uint32_t last = items + 4095 * kItemSize;
  Post(last, 0);
  ASSERT_EQ(log_.runs.load(), 1u);
  EXPECT_EQ(log_.order[0], last);
  EXPECT_EQ(log_.contexts[0], vel::jobs::kMainContext);
  EXPECT_EQ(Load<uint32_t>(last + 4), 0u);  // pending cleared
  EXPECT_EQ(M()->writeCounters[0], 4095u);  // the ring did not move
  // Without workers WaitAll runs everything on the calling thread, in order.
  Call(&vel_MTJobQueue_WaitAll);
  EXPECT_EQ(M()->state, 0u);
  ASSERT_EQ(log_.runs.load(), 4096u);
  for (uint32_t i = 0; i < 4095; ++i) ASSERT_EQ(log_.order[i + 1], items + i * kItemSize);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(Runs(items + i * kItemSize), 1u);
}

TEST_F(JobTest, CountersWrapWithGeneration) {
  uint32_t items = Items(520);
  uint32_t dest = Alloc(4 * 600);
  for (uint32_t i = 0; i < 511; ++i) Post(items + i * kItemSize, 2);
  EXPECT_EQ(M()->writeCounters[2], 511u);
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeFromRing, dest, 2u, 600u), 511u);
  EXPECT_EQ(M()->readCounters[2], 511u);
  EXPECT_EQ(Load<uint32_t>(dest + 4 * 510), items + 510 * kItemSize);
  // Past slot 511 the index wraps to 0 and the generation half grows.
  Post(items + 511 * kItemSize, 2);
  EXPECT_EQ(M()->writeCounters[2], 0x00010000u);
  Post(items + 512 * kItemSize, 2);
  EXPECT_EQ(M()->writeCounters[2], 0x00010001u);
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeFromRing, dest, 2u, 600u), 2u);
  EXPECT_EQ(M()->readCounters[2], 0x00010001u);
  EXPECT_EQ(Load<uint32_t>(dest), items + 511 * kItemSize);
  EXPECT_EQ(Load<uint32_t>(dest + 4), items + 512 * kItemSize);
  // A generation of 0xFFFF wraps to 0; only equality is ever compared.
  M()->writeCounters[2] = 0xFFFF01FEu;
  M()->readCounters[2] = 0xFFFF01FEu;
  Post(items + 513 * kItemSize, 2);
  Post(items + 514 * kItemSize, 2);
  EXPECT_EQ(M()->writeCounters[2], 0x00000000u);
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeFromRing, dest, 2u, 600u), 2u);
  EXPECT_EQ(M()->readCounters[2], 0x00000000u);
  EXPECT_EQ(Load<uint32_t>(dest), items + 513 * kItemSize);
  EXPECT_EQ(Load<uint32_t>(dest + 4), items + 514 * kItemSize);
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeFromRing, dest, 2u, 600u), 0u);
}

TEST_F(JobTest, TakeStopsAtTheRingEndAndContinuesFromSlotZero) {
  uint32_t items = Items(10);
  uint32_t dest = Alloc(64);
  M()->writeCounters[1] = 1020;
  M()->readCounters[1] = 1020;
  for (uint32_t i = 0; i < 6; ++i) Post(items + i * kItemSize, 1);  // slots 1021-1023, 0-2
  EXPECT_EQ(M()->writeCounters[1], 0x00010002u);
  // One call takes the run to the end and then the run from slot 0.
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeFromRing, dest, 1u, 5u), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Load<uint32_t>(dest + 4 * i), items + i * kItemSize);
  EXPECT_EQ(M()->readCounters[1], 0x00010001u);
}

// WaitAll and WaitCounter at state 0 return at once without looking at the
// rings or the counter.
TEST_F(JobTest, WaitsAtStateZeroReturnAtOnce) {
  uint32_t items = Items(1);
  Post(items, 1);
  M()->state = 0;
  Call(&vel_MTJobQueue_WaitAll);
  uint32_t counter = Alloc(4);
  Store<uint32_t>(counter, 5);
  Call(&vel_MTJobQueue_WaitCounter, counter);
  EXPECT_EQ(log_.runs.load(), 0u);
  EXPECT_NE(M()->readCounters[1], M()->writeCounters[1]);
}

// With 3 workers and 10 items in a ring, one take gets ceil(10 / 4) = 3 from
// ring 1 and ceil(10 / 3) = 4 from ring 0; ring 2 goes first, one at a time.
TEST_F(JobTest, ShareRuleLimitsOneTake) {
  M()->workerCount = 3;
  uint32_t items = Items(22);
  uint32_t dest = Alloc(4 * 32);
  for (uint32_t i = 0; i < 10; ++i) Post(items + i * kItemSize, 0);
  for (uint32_t i = 10; i < 20; ++i) Post(items + i * kItemSize, 1);
  Post(items + 20 * kItemSize, 2);
  Post(items + 21 * kItemSize, 2);
  auto take = [&] { return Call<uint32_t>(&vel_MTJobQueue_TakeSome, dest, 32u, kForever); };
  EXPECT_EQ(take(), 1u);
  EXPECT_EQ(Load<uint32_t>(dest), items + 20 * kItemSize);
  EXPECT_EQ(take(), 1u);
  EXPECT_EQ(take(), 3u);
  EXPECT_EQ(Load<uint32_t>(dest), items + 10 * kItemSize);
  EXPECT_EQ(take(), 2u);  // 7 left: ceil(7 / 4)
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeSome, dest, 1u, kForever), 1u);  // the maximum caps it
  M()->readCounters[1] = M()->writeCounters[1];
  EXPECT_EQ(take(), 4u);
  EXPECT_EQ(Load<uint32_t>(dest), items);
  EXPECT_EQ(take(), 2u);  // 6 left: ceil(6 / 3)
  // Without workers ring 0 yields all it has (up to the maximum).
  M()->workerCount = 0;
  EXPECT_EQ(take(), 4u);
  EXPECT_EQ(take(), 0u);
  EXPECT_EQ(log_.runs.load(), 0u);  // taking never runs anything
}

TEST_F(JobTest, RunDeletesOrClearsPendingBits) {
  uint32_t kept = Items(1, 0x00010002u);
  uint32_t owned = Items(1, 3u);
  Call(&vel_MTJobQueue_RunOne, kept, 0x1000u);
  EXPECT_EQ(Load<uint32_t>(kept + 4), 0x00010000u);  // bits 0 and 1 cleared, the rest kept
  EXPECT_EQ(Load<uint32_t>(kept + 16), 0u);
  EXPECT_EQ(Load<uint32_t>(kept + 12), 0x1000u);
  Call(&vel_MTJobQueue_RunOne, owned, 0x1000u);
  EXPECT_EQ(Load<uint32_t>(owned + 16), 1u);  // destroyed through slot 1 with 1
  EXPECT_EQ(Load<uint32_t>(owned + 4), 3u);   // left to the destructor
  // An array runs in array order.
  uint32_t more = Items(3);
  uint32_t array = Alloc(12);
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(array + 4 * i, more + (2 - i) * kItemSize);
  log_.order.clear();
  Call(&vel_MTJobQueue_RunItems, array, 3u, 0x2000u);
  ASSERT_EQ(log_.order.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(log_.order[i], more + (2 - i) * kItemSize);
}

// The first post opens the batch and wakes every worker; a second post while
// the batch is open wakes nobody; a post after the batch was closed reopens it.
TEST_F(JobTest, OnlyThePostThatOpensTheBatchWakes) {
  M()->workerCount = 3;
  uint32_t items = Items(3);
  Call(&xdk::SetEvent, static_cast<uint32_t>(M()->completionEvent));
  Post(items, 1);
  EXPECT_EQ(M()->state, 1u);
  EXPECT_EQ(M()->activeWorkers, 3u);
  EXPECT_EQ(M()->wakeCount, 3u);
  // The event was reset: a zero wait times out.
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, static_cast<uint32_t>(M()->completionEvent), 0u), 258u);
  Post(items + kItemSize, 1);
  EXPECT_EQ(M()->wakeCount, 3u);  // no second release
  EXPECT_EQ(M()->activeWorkers, 3u);
  M()->state = 2;
  Post(items + 2 * kItemSize, 0);
  EXPECT_EQ(M()->state, 1u);
  EXPECT_EQ(M()->wakeCount, 6u);
  EXPECT_EQ(M()->activeWorkers, 6u);
}

// A take that finds nothing puts a worker to sleep only outside state 1 and
// never for wait flag -1; the last one to sleep sets the completion event.
TEST_F(JobTest, LastWorkerToSleepSignalsCompletion) {
  M()->workerCount = 1;
  uint32_t dest = Alloc(4 * 32);
  M()->state = 1;
  M()->activeWorkers = 1;
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeSome, dest, 32u, 0u), 0u);  // open: no sleep
  M()->state = 2;
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeSome, dest, 32u, kForever), 0u);  // producer: no sleep
  EXPECT_EQ(M()->activeWorkers, 1u);
  // A wake is pending, so the sleep returns at once.
  CallAt(vel::jobs::kCountedSemaphoreRelease, vel::jobs::kMainObject + 124, 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobQueue_TakeSome, dest, 32u, 0u), 0u);
  EXPECT_EQ(M()->activeWorkers, 0u);
  EXPECT_EQ(M()->wakeCount, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, static_cast<uint32_t>(M()->completionEvent), 0u), 0u);
}

// Counter items: each lowers a shared counter when it runs.
uint32_t g_counter = 0;
void CounterItemExecute(PPCContext& ctx, uint8_t* base) {
  vel::mem::AtomicAdd32(base, g_counter, -1);
  TestItemExecute(ctx, base);
}

TEST_F(JobTest, WaitCounterRunsItemsUntilTheCounterDrops) {
  kiln::runtime::AssignSyntheticAddress("counter item execute", &CounterItemExecute);
  Store<uint32_t>(item_class_, kiln::runtime::GuestAddressOfName("counter item execute"));
  g_counter = Alloc(4);
  Store<uint32_t>(g_counter, 2);
  uint32_t items = Items(4);
  // Three (idle) workers: the waiting producer takes ceil(p / 4) per take.
  M()->workerCount = 3;
  for (uint32_t i = 0; i < 4; ++i) Post(items + i * kItemSize, 1);
  Call(&vel_MTJobQueue_WaitCounter, g_counter);
  EXPECT_EQ(static_cast<int32_t>(Load<uint32_t>(g_counter)), 0);
  EXPECT_EQ(log_.runs.load(), 2u);  // stopped once the counter reached 0
  EXPECT_EQ(M()->state, 1u);        // the batch stays open
  M()->workerCount = 0;
  Call(&vel_MTJobQueue_WaitAll);
  EXPECT_EQ(log_.runs.load(), 4u);
  EXPECT_EQ(M()->state, 0u);
}

// Real workers: three engine threads of the worker class, the main thread as
// producer. Every item of every ring runs exactly once, whether a worker, the
// waiting producer or a post into a full ring ran it, and WaitAll returns only
// after all of a round's items have run.
using JobStressTest = JobTest;

TEST_F(JobStressTest, EveryItemRunsExactlyOnce) {
  log_.order.reserve(110000);
  log_.contexts.reserve(110000);
  StartWorkers(3);
  constexpr uint32_t kRounds = 50, kPerRound = 2000, kTotal = kRounds * kPerRound;
  uint32_t items = Items(kTotal);
  for (uint32_t i = 0; i < kTotal; i += 7) Store<uint32_t>(items + i * kItemSize + 4, 3u);  // some delete themselves
  for (uint32_t round = 0; round < kRounds; ++round) {
    for (uint32_t i = 0; i < kPerRound; ++i) {
      uint32_t n = round * kPerRound + i;
      // Mostly rings 0 and 1, bursts into ring 2 so it overflows now and then.
      uint32_t ring = (n % 11 == 0 || (round % 5 == 0 && i < 800)) ? 2 : n % 2;
      Post(items + n * kItemSize, ring);
    }
    Call(&vel_MTJobQueue_WaitAll);
    ASSERT_EQ(M()->state, 0u);
    ASSERT_EQ(log_.runs.load(), (round + 1) * kPerRound) << "round " << round;
    ASSERT_EQ(M()->activeWorkers, 0u);
  }
  uint32_t deleted = 0, wrong = 0, worker_runs = 0;
  for (uint32_t n = 0; n < kTotal; ++n) {
    uint32_t item = items + n * kItemSize;
    if (Runs(item) != 1) ++wrong;
    bool owned = n % 7 == 0;
    if (Load<uint32_t>(item + 16) != (owned ? 1u : 0u)) ++wrong;
    if (!owned && Load<uint32_t>(item + 4) != 0u) ++wrong;
    deleted += owned;
    if (Load<uint32_t>(item + 12) != vel::jobs::kMainContext) ++worker_runs;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(log_.deletes.load(), deleted);
  EXPECT_GT(worker_runs, 0u);  // the workers did take part
  for (uint32_t r = 0; r < 3; ++r) EXPECT_EQ(M()->readCounters[r], M()->writeCounters[r]);
  StopWorkers();
}

// Workers copy a newly published frame allocator into their job context.
void ContextProbeExecute(PPCContext& ctx, uint8_t* base) {
  uint32_t item = ctx.r3.u32, context = ctx.r4.u32;
  vel::mem::AtomicStore32(base, item + 16, kiln::memory::Load<uint32_t>(base, context + 12));
  TestItemExecute(ctx, base);
}

TEST_F(JobStressTest, WorkersPickUpThePublishedAllocator) {
  kiln::runtime::AssignSyntheticAddress("context probe execute", &ContextProbeExecute);
  Store<uint32_t>(item_class_, kiln::runtime::GuestAddressOfName("context probe execute"));
  StartWorkers(3);
  uint32_t items = Items(600);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    M()->publishedSource = 0x5000u + frame;
    vel::mem::AtomicAdd32(base(), vel::jobs::kMainObject + 144, 1);
    for (uint32_t i = 0; i < 200; ++i) Post(items + (frame * 200 + i) * kItemSize, 0);
    Call(&vel_MTJobQueue_WaitAll);
    for (uint32_t i = 0; i < 200; ++i) {
      uint32_t item = items + (frame * 200 + i) * kItemSize;
      ASSERT_EQ(Runs(item), 1u);
      if (Load<uint32_t>(item + 12) != vel::jobs::kMainContext) {
        ASSERT_EQ(Load<uint32_t>(item + 16), 0x5000u + frame);
        EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(item + 12)), 0x8000u);  // the worker's chunk size
      }
    }
  }
  StopWorkers();
}

}  // namespace
}  // namespace tavel::test
