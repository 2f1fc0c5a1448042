// Guest memory access and guest call dispatch against their plain host forms,
// measured in one run so the ratios hold on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "default_image.h"
#include "kiln/guest_function.h"
#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "vel/guest_call.h"

// Past the end of the main image's code, inside its table: no engine function lives there.
KILN_GUEST_FUNCTION(vel_Bench_Increment, 0x8238E900) { ctx.r3.u64 = ctx.r3.u32 + 1; }

namespace {

constexpr uint32_t kWords = 4096;

struct Fixture {
  std::unique_ptr<kiln::Runtime> runtime;
  uint32_t guest = 0;
  Fixture() {
    runtime = std::make_unique<kiln::Runtime>(kiln::PathConfig{});
    kiln::RuntimeConfig config;
    config.physical_heap_bytes = 1u << 20;
    runtime->Setup(PPCImageConfig, config);
    guest = runtime->memory().virtual_heap().Alloc(kWords * 4);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Guest form: translate (one compare for the physical view) and byte swap.
void BM_GuestLoadStore(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  const uint32_t guest = f.guest;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kWords; ++i) {
      uint32_t a = guest + i * 4;
      uint32_t v = kiln::memory::Load<uint32_t>(base, a);
      kiln::memory::Store<uint32_t>(base, a, v + 1);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

// Plain form: byte-swapped host loads and stores on a host array.
void BM_HostByteSwappedLoadStore(benchmark::State& state) {
  std::vector<uint32_t> words(kWords);
  uint8_t* host = reinterpret_cast<uint8_t*>(words.data());
  benchmark::DoNotOptimize(host);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kWords; ++i) {
      uint32_t v;
      std::memcpy(&v, host + i * 4, 4);
      v = __builtin_bswap32(v);
      uint32_t w = __builtin_bswap32(v + 1);
      std::memcpy(host + i * 4, &w, 4);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

// Call by guest address through the main image's function table.
void BM_TableDispatch(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  volatile uint32_t target = 0x8238E900u;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) vel::guest::CallAddress<vel::guest::kMainImage>(ctx, base, target);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

// The same function called directly (through its weak entry, as generated code does).
void BM_DirectCall(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  PPCFunc* volatile fn = &vel_Bench_Increment;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) fn(ctx, base);
    benchmark::DoNotOptimize(ctx.r3.u64);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_HostByteSwappedLoadStore);
BENCHMARK(BM_GuestLoadStore);
BENCHMARK(BM_DirectCall);
BENCHMARK(BM_TableDispatch);

}  // namespace

BENCHMARK_MAIN();
