// Fixture for the job queue and the job items: the engine base layer (memory
// manager, per-thread records), the engine main object constructed at its
// guest address, test doubles for the counted wake semaphore, and a recording
// job item class.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "engine_fixture.h"
#include "base/record.h"
#include "base/thread.h"
#include "jobs/job_queue.h"
#include "kiln/function_registry.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace tavel::test {

// Calls seen by the doubles; reset by every test.
struct JobLog {
  std::atomic<uint32_t> runs{0};           // test item executes
  std::atomic<uint32_t> deletes{0};        // test item deleting destructors
  std::mutex mutex;
  std::vector<uint32_t> order;  // items in run order
  std::vector<uint32_t> contexts;
};
inline JobLog* g_jobs = nullptr;

// Test item: {class table, flags, run count, last job context, delete count}.
inline void TestItemExecute(PPCContext& ctx, uint8_t* base) {
  uint32_t item = ctx.r3.u32, context = ctx.r4.u32;
  vel::mem::AtomicAdd32(base, item + 8, 1);
  vel::mem::AtomicStore32(base, item + 12, context);
  if (g_jobs) {
    ++g_jobs->runs;
    std::lock_guard<std::mutex> lock(g_jobs->mutex);
    g_jobs->order.push_back(item);
    g_jobs->contexts.push_back(context);
  }
}
inline void TestItemDelete(PPCContext& ctx, uint8_t* base) {
  uint32_t item = ctx.r3.u32;
  EXPECT_EQ(ctx.r4.u32, 1u);
  vel::mem::AtomicAdd32(base, item + 16, 1);
  if (g_jobs) ++g_jobs->deletes;
  ctx.r3.u64 = item;
}

class JobTest : public EngineTest {
 protected:
  static constexpr uint32_t kItemSize = 20;
  static constexpr uint32_t kMainThreadId = 0x1234;

  void SetUp() override {
    EngineTest::SetUp();
    g_jobs = &log_;
    if (!kiln::runtime::FindFunctionByName("test item execute")) {
      kiln::runtime::AssignSyntheticAddress("test item execute", &TestItemExecute);
      kiln::runtime::AssignSyntheticAddress("test item delete", &TestItemDelete);
    }
    item_class_ = Alloc(8);
    Store<uint32_t>(item_class_, kiln::runtime::GuestAddressOfName("test item execute"));
    Store<uint32_t>(item_class_ + 4, kiln::runtime::GuestAddressOfName("test item delete"));
    MakeManager(14u << 20);  // room for three workers' scratch stacks
    Store<uint32_t>(vel::jobs::kMainThreadIdWord, kMainThreadId);
    Call(&vel_Engine_CreateMainObject, vel::jobs::kMainObject);
  }
  void TearDown() override {
    g_jobs = nullptr;
    EngineTest::TearDown();
  }

  EngineMainObject* M() { return vel::base::Rec<EngineMainObject>(base(), vel::jobs::kMainObject); }

  // Items live in the virtual heap, away from the fixture's scratch memory.
  uint32_t Items(uint32_t count, uint32_t flags = vel::jobs::kFlagPending) {
    uint32_t first = runtime().memory().virtual_heap().Alloc(count * kItemSize);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t item = first + i * kItemSize;
      Store<uint32_t>(item, item_class_);
      Store<uint32_t>(item + 4, flags);
      for (uint32_t off = 8; off < kItemSize; off += 4) Store<uint32_t>(item + off, 0);
    }
    return first;
  }
  uint32_t Runs(uint32_t item) { return Load<uint32_t>(item + 8); }
  void Post(uint32_t item, uint32_t ring) { Call(&vel_MTJobQueue_Post, item, ring); }

  // Real workers: n engine threads of the worker class; the test's thread is
  // the producer.
  void StartWorkers(uint32_t n) {
    workers_ = Alloc(32 * n);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t w = workers_ + 32 * k;
      Store<uint32_t>(w, vel::jobs::kWorkerClass);
      Store<uint32_t>(w + 12, vel::base::kLogicThreadProc);
      Store<uint32_t>(w + 20, 0xFFFFFFFFu);
      Store<uint32_t>(w + 24, k);
    }
    M()->workers = workers_;
    M()->workerCount = n;
    for (uint32_t k = 0; k < n; ++k) {
      ASSERT_EQ(Call<uint32_t>(&vel_Thread_Create, workers_ + 32 * k, 0u, 0x40000u + 172, 0u), 1u);
    }
  }
  // Raises every worker's stop flag, wakes them and joins them.
  void StopWorkers() {
    uint32_t n = M()->workerCount;
    for (uint32_t k = 0; k < n; ++k) vel::base::AtomicStore8(kiln::memory::Translate(base(), workers_ + 32 * k + 8), 1);
    CallAt(vel::jobs::kCountedSemaphoreRelease, vel::jobs::kMainObject + 124, n);
    for (uint32_t k = 0; k < n; ++k) Call(&vel_ThreadHandle_WaitAndClose, workers_ + 32 * k);
  }

  JobLog log_;
  uint32_t item_class_ = 0;
  uint32_t workers_ = 0;
};

}  // namespace tavel::test
