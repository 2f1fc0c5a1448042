// Engine heap against glibc malloc on the same mix of engine-sized requests:
// mostly 16-256 bytes, some up to 8 KiB, a few up to 64 KiB. Each iteration
// replaces one block of a working set of live blocks, so frees and
// allocations interleave the way a frame's short-lived objects do. Every
// result is kept in the working set and freed later, so nothing can be
// optimised away; benchmark::DoNotOptimize is not used on the slots: with
// GCC 12 and this library's "+m,r" constraint it lost the stored value, so
// no block was ever freed and the heap ran out.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "engine_fixture.h"

namespace {

constexpr int kWorkingSet = 512;
constexpr int kSizes = 4096;

std::vector<uint32_t> MakeSizes(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> sizes(kSizes);
  for (auto& s : sizes) {
    uint32_t r = rng() % 100;
    s = r < 90 ? 16 + rng() % 241 : r < 99 ? 257 + rng() % 8000 : 8192 + rng() % 57344;
  }
  return sizes;
}

// One engine for the whole run, set up exactly as the engine tests set it up
// (guest memory, image facts, a bound guest thread that stays bound, the
// per-thread slot, a manager over a 12 MiB region).
class Engine : public tavel::test::EngineTest {
 public:
  Engine() {
    SetUp();
    MakeManager();
  }
  void TestBody() override {}
  uint8_t* membase() { return base(); }
};

Engine& TheEngine() {
  static Engine* engine = new Engine;  // lives as long as the process
  return *engine;
}

void BM_EngineHeap(benchmark::State& state) {
  Engine& engine = TheEngine();
  std::shared_ptr<kiln::system::XThread> bound;
  if (!kiln::system::XThread::GetCurrent()) bound = kiln::system::XThread::BindCurrent(0x40000, "bench");
  PPCContext& ctx = kiln::system::XThread::GetCurrent()->context();
  uint8_t* base = engine.membase();
  auto sizes = MakeSizes(state.thread_index() + 1);
  std::vector<uint32_t> live(kWorkingSet, 0);
  size_t i = 0;
  for (auto _ : state) {
    uint32_t& slot = live[i % kWorkingSet];
    if (slot) vel::guest::Call(&vel_MMMemoryMgr_FreeArray, ctx, base, slot);
    slot = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_Alloc, ctx, base, sizes[i % kSizes], 16u, 0xFFFFFFFFu, 0u);
    ++i;
  }
  for (uint32_t p : live) vel::guest::Call(&vel_MMMemoryMgr_FreeArray, ctx, base, p);
  if (bound) kiln::system::XThread::UnbindCurrent();
}

void BM_GlibcMalloc(benchmark::State& state) {
  auto sizes = MakeSizes(state.thread_index() + 1);
  std::vector<void*> live(kWorkingSet, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    void*& slot = live[i % kWorkingSet];
    std::free(slot);
    slot = std::malloc(sizes[i % kSizes]);
    ++i;
  }
  for (void* p : live) std::free(p);
}

BENCHMARK(BM_EngineHeap)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(BM_GlibcMalloc)->Threads(1)->Threads(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
