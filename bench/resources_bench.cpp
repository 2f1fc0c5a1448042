// Resource core against plain host baselines, in one run:
// - a pool Alloc+Free pair of 108-byte elements (the instance pool) against
//   glibc malloc+free of 108 bytes;
// - GetResourceByHandle+Release against a plain array look-up with one
//   atomic increment.
// The ratios (resource core time / baseline time) are printed at the end.
// Guest results are not passed to benchmark::DoNotOptimize: with GCC 12 its
// "+m,r" constraint can lose the value (see memory_bench.cpp); each result is
// used by the call that follows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "resource_fixture.h"
#include "resource_types/pools.h"

namespace {

namespace pools = vel::resource_types::pools;

// One engine for the whole run, set up as the resource tests set it up.
class ResourceEngine : public tavel::test::ResourceTest {
 public:
  ResourceEngine() {
    SetUp();
    InitRegistry();
    StartUp(pools::kRZInstanceNode, 1024, 192);
    resource_ = NewBase(9, vel::resources::kUnnamed);
    R(resource_)->refCount = 1;  // one holder: the loop's release never reaches 0
    handle_ = R(resource_)->handle;
  }
  void TestBody() override {}
  uint8_t* membase() { return base(); }
  PPCContext& context() { return ctx(); }
  uint32_t handle_ = 0, resource_ = 0;
};

ResourceEngine& TheResourceEngine() {
  static ResourceEngine* engine = new ResourceEngine;  // lives as long as the process
  return *engine;
}

void BM_PoolAllocFree(benchmark::State& state) {
  ResourceEngine& engine = TheResourceEngine();
  PPCContext& ctx = engine.context();
  uint8_t* base = engine.membase();
  for (auto _ : state) {
    uint32_t e = vel::guest::Call<uint32_t>(&vel_RZInstanceNode_Alloc, ctx, base);
    vel::guest::Call(&vel_RZInstanceNode_Free, ctx, base, e);
  }
}

void BM_MallocFree108(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(108);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_HandleResolveRelease(benchmark::State& state) {
  ResourceEngine& engine = TheResourceEngine();
  PPCContext& ctx = engine.context();
  uint8_t* base = engine.membase();
  uint32_t handle = engine.handle_;
  for (auto _ : state) {
    uint32_t r = vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, ctx, base, handle);
    vel::guest::Call<uint32_t>(&vel_RZResource_Release, ctx, base, r);
  }
}

struct PlainResource {
  std::atomic<uint32_t> count{0};
};
PlainResource g_plain_resources[64];
PlainResource* g_plain_table[64];

void BM_ArrayLookupIncrement(benchmark::State& state) {
  for (int i = 0; i < 64; ++i) g_plain_table[i] = &g_plain_resources[i];
  uint32_t slot = 5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(slot);
    PlainResource* r = g_plain_table[slot];
    r->count.fetch_add(1);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_PoolAllocFree);
BENCHMARK(BM_MallocFree108);
BENCHMARK(BM_HandleResolveRelease);
BENCHMARK(BM_ArrayLookupIncrement);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    if (reporter.ns.count(a) && reporter.ns.count(b) && reporter.ns[b] > 0) {
      std::printf("ratio %s / %s = %.2f\n", a, b, reporter.ns[a] / reporter.ns[b]);
    }
  };
  ratio("BM_PoolAllocFree", "BM_MallocFree108");
  ratio("BM_HandleResolveRelease", "BM_ArrayLookupIncrement");
  benchmark::Shutdown();
  return 0;
}
