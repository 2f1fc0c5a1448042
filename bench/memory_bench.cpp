// Engine heap (vel_MMMemoryMgr_Alloc + vel_MMMemoryMgr_Free) against glibc
// malloc + free, on the same requests, measured in one run so the ratios
// hold on a noisy machine:
// - Small: 16-256 bytes (the small-block heap);
// - Large: 257 bytes to 8 KiB (the general heap);
// - Mix: mostly small, some up to 8 KiB, a few up to 64 KiB;
// - MixWithWork: the mix with work between allocations (the block is filled
//   and a few hundred nanoseconds of arithmetic run), so several threads meet
//   on the heap locks as often as the engine's threads do, not on every
//   instruction.
// Each iteration replaces one block of a working set of live blocks, so frees
// and allocations interleave the way a frame's short-lived objects do. Every
// result is kept in the working set and freed later, so nothing can be
// optimised away; benchmark::DoNotOptimize is not used on the slots: with
// GCC 12 and this library's "+m,r" constraint it lost the stored value, so
// no block was ever freed and the heap ran out.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine_fixture.h"

namespace {

constexpr int kWorkingSet = 512;
constexpr int kSizes = 4096;

enum Mix { kSmall, kLarge, kMixed, kMixedWithWork };

std::vector<uint32_t> MakeSizes(Mix mix, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> sizes(kSizes);
  for (auto& s : sizes) {
    if (mix == kSmall) {
      s = 16 + rng() % 241;
    } else if (mix == kLarge) {
      s = 257 + rng() % 7936;
    } else {
      uint32_t r = rng() % 100;
      s = r < 90 ? 16 + rng() % 241 : r < 99 ? 257 + rng() % 8000 : 8192 + rng() % 57344;
    }
  }
  return sizes;
}

// The work between two allocations: writes the first bytes of the block and
// runs a short dependent chain of arithmetic (a few hundred nanoseconds).
inline uint32_t Work(uint8_t* block, uint32_t size, uint32_t seed) {
  std::memset(block, static_cast<int>(seed), size < 64 ? size : 64);
  for (int i = 0; i < 200; ++i) seed = seed * 1664525u + 1013904223u;
  return seed;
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

void EngineFree(PPCContext& ctx, uint8_t* base, uint32_t user) {
  const uint32_t heap = kiln::memory::Load<uint32_t>(base, user - 8);
  vel::guest::Call(&vel_MMMemoryMgr_Free, ctx, base, heap, user - 16);
}

void BM_EngineHeap(benchmark::State& state) {
  const Mix mix = static_cast<Mix>(state.range(0));
  Engine& engine = TheEngine();
  std::shared_ptr<kiln::system::XThread> bound;
  if (!kiln::system::XThread::GetCurrent()) bound = kiln::system::XThread::BindCurrent(0x40000, "bench");
  PPCContext& ctx = kiln::system::XThread::GetCurrent()->context();
  uint8_t* base = engine.membase();
  auto sizes = MakeSizes(mix, state.thread_index() + 1);
  std::vector<uint32_t> live(kWorkingSet, 0);
  size_t i = 0;
  uint32_t seed = 1;
  for (auto _ : state) {
    uint32_t& slot = live[i % kWorkingSet];
    if (slot) EngineFree(ctx, base, slot);
    const uint32_t size = sizes[i % kSizes];
    slot = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_Alloc, ctx, base, size, 16u, 0xFFFFFFFFu, 0u);
    if (mix == kMixedWithWork) seed = Work(kiln::memory::Translate(base, slot), size, seed);
    ++i;
  }
  benchmark::DoNotOptimize(seed);
  for (uint32_t p : live) {
    if (p) EngineFree(ctx, base, p);
  }
  if (bound) kiln::system::XThread::UnbindCurrent();
}

void BM_GlibcMalloc(benchmark::State& state) {
  const Mix mix = static_cast<Mix>(state.range(0));
  auto sizes = MakeSizes(mix, state.thread_index() + 1);
  std::vector<void*> live(kWorkingSet, nullptr);
  size_t i = 0;
  uint32_t seed = 1;
  for (auto _ : state) {
    void*& slot = live[i % kWorkingSet];
    std::free(slot);
    const uint32_t size = sizes[i % kSizes];
    slot = std::malloc(size);
    if (mix == kMixedWithWork) seed = Work(static_cast<uint8_t*>(slot), size, seed);
    ++i;
  }
  benchmark::DoNotOptimize(seed);
  for (void* p : live) std::free(p);
}

void Mixes(benchmark::internal::Benchmark* b) {
  b->ArgName("mix");
  for (int mix : {kSmall, kLarge, kMixed, kMixedWithWork}) b->Arg(mix);
}

// Glibc first in each pair, so a ratio reads engine / glibc down the table.
BENCHMARK(BM_GlibcMalloc)->Apply(Mixes)->Threads(1)->UseRealTime();
BENCHMARK(BM_EngineHeap)->Apply(Mixes)->Threads(1)->UseRealTime();
BENCHMARK(BM_GlibcMalloc)->Arg(kMixed)->Arg(kMixedWithWork)->Threads(3)->UseRealTime();
BENCHMARK(BM_EngineHeap)->Arg(kMixed)->Arg(kMixedWithWork)->Threads(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
