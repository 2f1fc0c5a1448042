// The renderer's render-state cache: a cached set that hits (one compare)
// and one that changes the value (the device's setter is called), against a
// plain guest call by address that stores one word, in one run so the
// ratios hold on a noisy machine.
#include <benchmark/benchmark.h>

#include <memory>

#include "d3d/d3d.h"
#include "default_image.h"
#include "kiln/function_registry.h"
#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "renderer/state_cache.h"
#include "vel/guest_call.h"

namespace {

void BenchStoreOneWord(PPCContext& ctx, uint8_t* base) { kiln::memory::Store<uint32_t>(base, ctx.r3.u32, ctx.r4.u32); }

struct RendererFixture {
  std::unique_ptr<kiln::Runtime> runtime;
  uint32_t device = 0, store_word = 0, scratch = 0;
  RendererFixture() {
    runtime = std::make_unique<kiln::Runtime>(kiln::PathConfig{});
    kiln::RuntimeConfig config;
    config.physical_heap_bytes = 4u << 20;
    runtime->Setup(PPCImageConfig, config);
    auto& heap = runtime->memory().virtual_heap();
    uint8_t* base = runtime->virtual_membase();
    PPCContext ctx{};
    const uint32_t ring = heap.Alloc(0x40000), params = heap.Alloc(0x80), slot = heap.Alloc(4);
    scratch = heap.Alloc(16);
    kiln::memory::Store<uint32_t>(base, params + 0x54, 0x40000);
    kiln::memory::Store<uint32_t>(base, params + 0x58, ring);
    vel::guest::Call(&xdk::Direct3D_CreateDevice, ctx, base, 1u, params, slot);
    device = kiln::memory::Load<uint32_t>(base, slot);
    kiln::memory::Store<uint32_t>(base, vel::renderer::kStateCacheBlock, device);
    store_word = kiln::runtime::AssignSyntheticAddress("renderer bench store one word", &BenchStoreOneWord);
  }
};

RendererFixture& SharedRenderer() {
  static RendererFixture fixture;
  return fixture;
}

constexpr uint32_t kCullMode = 56;

// The baseline: a guest call by address that stores one word.
void BM_PlainGuestCall(benchmark::State& state) {
  RendererFixture& f = SharedRenderer();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  uint32_t value = 0;
  for (auto _ : state) {
    vel::guest::CallAt(f.store_word, ctx, base, f.scratch, value);
    value ^= 2;
  }
  state.SetItemsProcessed(state.iterations());
}

// The same value every time: the cache answers, the device is not called.
void BM_CachedRenderStateHit(benchmark::State& state) {
  RendererFixture& f = SharedRenderer();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, kCullMode, 2u);
  for (auto _ : state) vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, kCullMode, 2u);
  state.SetItemsProcessed(state.iterations());
}

// Alternating values: every set calls the device's setter.
void BM_CachedRenderStateMiss(benchmark::State& state) {
  RendererFixture& f = SharedRenderer();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  uint32_t value = 0;
  for (auto _ : state) {
    vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, kCullMode, value);
    value ^= 2;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PlainGuestCall);
BENCHMARK(BM_CachedRenderStateHit);
BENCHMARK(BM_CachedRenderStateMiss);

BENCHMARK_MAIN();
