// Job queue overhead: posting items to the rings and waiting for three
// workers, against running the same items inline on one thread through the
// queue's run step. Each benchmark runs one batch of items per iteration;
// items/s gives the cost per item, and the difference between the two is the
// queue's overhead per item. The work argument spins that many loop steps in
// each item (0 = the bare dispatch).
#include <benchmark/benchmark.h>

#include "job_fixture.h"

namespace {

constexpr uint32_t kWorkItemSize = 16;  // class table, flags, work steps, result
constexpr uint32_t kBatch = 1024;

void WorkItemExecute(PPCContext& ctx, uint8_t* base) {
  uint32_t item = ctx.r3.u32;
  uint32_t steps = kiln::memory::Load<uint32_t>(base, item + 8);
  float x = 1.0f;
  for (uint32_t i = 0; i < steps; ++i) x = x * 1.0000001f + 0.5f;
  kiln::memory::Store<float>(base, item + 12, x);
}

// One engine for the whole run, set up exactly as the job tests set it up,
// with three real workers.
class Engine : public tavel::test::JobTest {
 public:
  Engine() {
    SetUp();
    StartWorkers(3);
    kiln::runtime::AssignSyntheticAddress("bench work item", &WorkItemExecute);
    work_class_ = Alloc(8);
    Store<uint32_t>(work_class_, kiln::runtime::GuestAddressOfName("bench work item"));
  }
  void TestBody() override {}

  uint32_t WorkItems(uint32_t steps) {
    uint32_t items = runtime().memory().virtual_heap().Alloc(kBatch * kWorkItemSize, 16);
    for (uint32_t i = 0; i < kBatch; ++i) {
      uint32_t item = items + i * kWorkItemSize;
      Store<uint32_t>(item, work_class_);
      Store<uint32_t>(item + 4, 0);
      Store<uint32_t>(item + 8, steps);
    }
    return items;
  }
  PPCContext& context() { return ctx(); }
  uint8_t* membase() { return base(); }

 private:
  uint32_t work_class_ = 0;
};

Engine& TheEngine() {
  static Engine* engine = new Engine;  // lives as long as the process
  return *engine;
}

// One batch per iteration: posted to rings 0 and 1 and waited for, or run
// one after the other on this thread through the queue's run step.
void RunBatches(benchmark::State& state, bool queued) {
  Engine& engine = TheEngine();
  PPCContext& ctx = engine.context();
  uint8_t* base = engine.membase();
  uint32_t items = engine.WorkItems(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBatch; ++i) {
      uint32_t item = items + i * kWorkItemSize;
      kiln::memory::Store<uint32_t>(base, item + 4, vel::jobs::kFlagPending);
      if (queued) {
        vel::guest::Call(&vel_MTJobQueue_Post, ctx, base, item, i & 1);
      } else {
        vel::guest::Call(&vel_MTJobQueue_RunOne, ctx, base, item, vel::jobs::kMainContext);
      }
    }
    if (queued) vel::guest::Call(&vel_MTJobQueue_WaitAll, ctx, base);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_JobQueuePostAndWait(benchmark::State& state) { RunBatches(state, true); }
BENCHMARK(BM_JobQueuePostAndWait)->Arg(0)->Arg(2000)->UseRealTime();

void BM_InlineRun(benchmark::State& state) { RunBatches(state, false); }
BENCHMARK(BM_InlineRun)->Arg(0)->Arg(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
