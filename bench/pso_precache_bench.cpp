// How long a package's recorded pipelines keep a loading screen up, by the
// number of precache workers: 64 rows under one token, each build a fixed
// 2 ms (a stand-in for pipeline creation), timed until the token's pending
// count is 0. The baseline is the largest pool (12 physical cores: 8
// workers); the one-worker case is what machines under four cores get.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "gpu/pipeline/pso_precache.h"
#include "gpu/pipeline/pso_records.h"

namespace {

using namespace vel::gpu;

constexpr int kPackageRows = 64;

uint32_t FixedCostBuild(VideoState&, const PsoRecord&, PsoSource) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return kPsoBuilt;
}

void RunPackage(benchmark::State& state, uint32_t cores) {
  SetPsoBuildFunctionForTesting(&FixedCostBuild);
  SetPsoCoreCountForTesting(cores);
  PsoRecord record;
  InitPsoRecord(record);
  for (auto _ : state) {
    state.PauseTiming();
    ResetPsoPrecacheForTesting();
    PsoPrecacheStart();
    auto token = std::make_shared<CompileToken>();
    state.ResumeTiming();
    for (int i = 0; i < kPackageRows; ++i) {
      record.state.vsHash = uint64_t(i + 1);
      PsoPrecacheEnqueue(record, PsoSource::kCompiledIn, PsoLane::kRecorded, token);
    }
    while (token->pending.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  state.counters["workers"] = PsoPrecacheGetStats().workerCount;
  ResetPsoPrecacheForTesting();
  SetPsoBuildFunctionForTesting(nullptr);
  SetPsoCoreCountForTesting(0);
}

void BM_PackageHoldBaseline8Workers(benchmark::State& state) { RunPackage(state, 12); }
BENCHMARK(BM_PackageHoldBaseline8Workers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PackageHold(benchmark::State& state) { RunPackage(state, uint32_t(state.range(0))); }
BENCHMARK(BM_PackageHold)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
