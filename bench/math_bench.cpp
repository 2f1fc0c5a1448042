// The engine's 3x3 product on guest memory against Eigen's on host floats,
// measured in one run so the ratio holds on a noisy machine.
#include <benchmark/benchmark.h>

#include <eigen3/Eigen/Dense>
#include <memory>
#include <random>
#include <vector>

#include "default_image.h"
#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "math/fused_build.h"
#include "math/math.h"
#include "vel/guest_call.h"

namespace {

constexpr uint32_t kCount = 1024;
using M3 = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;

struct Fixture {
  std::unique_ptr<kiln::Runtime> runtime;
  uint32_t a = 0, b = 0, d = 0;
  std::vector<M3> ha, hb, hd;
  Fixture() {
    runtime = std::make_unique<kiln::Runtime>(kiln::PathConfig{});
    kiln::RuntimeConfig config;
    config.physical_heap_bytes = 1u << 20;
    runtime->Setup(PPCImageConfig, config);
    auto& heap = runtime->memory().virtual_heap();
    a = heap.Alloc(kCount * 36);
    b = heap.Alloc(kCount * 36);
    d = heap.Alloc(kCount * 36);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2, 2);
    uint8_t* base = runtime->virtual_membase();
    for (uint32_t i = 0; i < kCount; ++i) {
      M3 x = M3::NullaryExpr([&] { return u(rng); }), y = M3::NullaryExpr([&] { return u(rng); });
      ha.push_back(x);
      hb.push_back(y);
      for (int k = 0; k < 9; ++k) {
        kiln::memory::Store<float>(base, a + 36 * i + 4 * k, x(k / 3, k % 3));
        kiln::memory::Store<float>(base, b + 36 * i + 4 * k, y(k / 3, k % 3));
      }
    }
    hd.resize(kCount);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// vel_BUMatrix33_Multiply through the guest calling convention, on the
// build of the maths the processor chose, then forced to the build without
// the FMA instruction (every fused step a library call on x86-64).
void BM_GuestMatrix33Multiply(benchmark::State& state) {
  Fixture& f = Shared();
  if (state.range(0) == 0) {
    vel::math::ResetBuild();
  } else {
    vel::math::ForceBuild(vel::math::Build::kPlain);
  }
  state.SetLabel(vel::math::UseFusedBuild() ? "fused build" : "plain build");
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCount; ++i) {
      vel::guest::Call(&vel_BUMatrix33_Multiply, ctx, base, f.a + 36 * i, f.d + 36 * i, f.b + 36 * i);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  vel::math::ResetBuild();
}

// The same product (B x A) by Eigen on host floats.
void BM_EigenMatrix33Multiply(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCount; ++i) f.hd[i].noalias() = f.hb[i] * f.ha[i];
    benchmark::DoNotOptimize(f.hd.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_EigenMatrix33Multiply);
BENCHMARK(BM_GuestMatrix33Multiply)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
