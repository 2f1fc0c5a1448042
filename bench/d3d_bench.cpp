// The D3DX transforms through the guest call against Eigen on the same data,
// and a render-state setter reached through the device's setter table and
// the renderer's render-state cache (hit and miss) against a plain guest
// call that stores one word, and one whole material draw, measured in one
// run so the ratios hold on a noisy machine.
#include <benchmark/benchmark.h>

#include <eigen3/Eigen/Dense>
#include <memory>
#include <random>
#include <vector>

#include "d3d/d3d.h"
#include "d3d/render_states.h"
#include "d3dx/d3dx_math.h"
#include "d3dx/d3dx_transforms.h"
#include "default_image.h"
#include "kiln/function_registry.h"
#include "kiln/guest_memory.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "renderer/material.h"
#include "renderer/state_cache.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

namespace {

constexpr uint32_t kCount = 1024;
using M4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

// The baseline of the setter: a guest function that stores r4 at r3.
void StoreOneWord(PPCContext& ctx, uint8_t* base) { kiln::memory::Store<uint32_t>(base, ctx.r3.u32, ctx.r4.u32); }

struct Fixture {
  std::unique_ptr<kiln::Runtime> runtime;
  uint32_t m = 0, m2 = 0, v = 0, out = 0, device = 0, cull_setter = 0, store_word = 0;
  std::vector<M4> hm, hm2, hout;
  std::vector<Eigen::Vector3f> hv, hvout;
  Fixture() {
    runtime = std::make_unique<kiln::Runtime>(kiln::PathConfig{});
    kiln::RuntimeConfig config;
    config.physical_heap_bytes = 4u << 20;
    runtime->Setup(PPCImageConfig, config);
    auto& heap = runtime->memory().virtual_heap();
    m = heap.Alloc(kCount * 64);
    m2 = heap.Alloc(kCount * 64);
    out = heap.Alloc(kCount * 64);
    v = heap.Alloc(kCount * 12);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2, 2);
    uint8_t* base = runtime->virtual_membase();
    for (uint32_t i = 0; i < kCount; ++i) {
      M4 x = M4::NullaryExpr([&] { return u(rng); }), y = M4::NullaryExpr([&] { return u(rng); });
      x(3, 3) = 8.0f;
      Eigen::Vector3f p(u(rng), u(rng), u(rng));
      hm.push_back(x);
      hm2.push_back(y);
      hv.push_back(p);
      for (int k = 0; k < 16; ++k) {
        kiln::memory::Store<float>(base, m + 64 * i + 4 * k, x(k / 4, k % 4));
        kiln::memory::Store<float>(base, m2 + 64 * i + 4 * k, y(k / 4, k % 4));
      }
      for (int k = 0; k < 3; ++k) kiln::memory::Store<float>(base, v + 12 * i + 4 * k, p[k]);
    }
    hout.resize(kCount);
    hvout.resize(kCount);
    // A device with its setter tables, and the baseline function.
    PPCContext ctx{};
    const uint32_t ring = heap.Alloc(0x40000), params = heap.Alloc(0x80), slot = heap.Alloc(4);
    kiln::memory::Store<uint32_t>(base, params + 0x54, 0x40000);
    kiln::memory::Store<uint32_t>(base, params + 0x58, ring);
    vel::guest::Call(&xdk::Direct3D_CreateDevice, ctx, base, 1u, params, slot);
    device = kiln::memory::Load<uint32_t>(base, slot);
    cull_setter = kiln::memory::Load<uint32_t>(base, device + 0x40 + xdk::d3d::rs::kCullMode);
    store_word = kiln::runtime::AssignSyntheticAddress("bench store one word", &StoreOneWord);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_GuestVec3TransformCoord(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCount; ++i) {
      vel::guest::Call(&xdk::D3DXVec3TransformCoord, ctx, base, f.out + 16 * i, f.v + 12 * i, f.m + 64 * i);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_EigenVec3TransformCoord(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCount; ++i) {
      Eigen::RowVector4f h = Eigen::RowVector4f(f.hv[i].x(), f.hv[i].y(), f.hv[i].z(), 1.0f) * f.hm[i];
      f.hvout[i] = h.head<3>().transpose() / h(3);
    }
    benchmark::DoNotOptimize(f.hvout.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_GuestMatrixMultiply(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCount; ++i) {
      vel::guest::Call(&xdk::D3DXMatrixMultiply, ctx, base, f.out + 64 * i, f.m + 64 * i, f.m2 + 64 * i);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_EigenMatrixMultiply(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kCount; ++i) f.hout[i].noalias() = f.hm[i] * f.hm2[i];
    benchmark::DoNotOptimize(f.hout.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// CullMode through the device's setter table (the engine's state cache does
// this), alternating two values.
void BM_RenderStateThroughSetterTable(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  uint32_t value = 0;
  for (auto _ : state) {
    vel::guest::CallAt(f.cull_setter, ctx, base, f.device, value);
    value ^= 2;
  }
  state.SetItemsProcessed(state.iterations());
}

// The baseline: a guest call by address that stores one word.
void BM_PlainGuestStoreOneWord(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  uint32_t value = 0;
  for (auto _ : state) {
    vel::guest::CallAt(f.store_word, ctx, base, f.device + 0x4C00, value);
    value ^= 2;
  }
  state.SetItemsProcessed(state.iterations());
}

// The renderer's cached render state with the same value every time: the
// cache answers with one compare, the device is not called.
void BM_CachedRenderStateHit(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  kiln::memory::Store<uint32_t>(base, vel::renderer::kStateCacheBlock, f.device);
  vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, xdk::d3d::rs::kCullMode, 2u);
  for (auto _ : state) vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, xdk::d3d::rs::kCullMode, 2u);
  state.SetItemsProcessed(state.iterations());
}

// Alternating values: every cached set calls the device's setter.
void BM_CachedRenderStateMiss(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  kiln::memory::Store<uint32_t>(base, vel::renderer::kStateCacheBlock, f.device);
  uint32_t value = 0;
  for (auto _ : state) {
    vel::guest::Call(&vel_GfxDevice_SetCachedRenderState, ctx, base, xdk::d3d::rs::kCullMode, value);
    value ^= 2;
  }
  state.SetItemsProcessed(state.iterations());
}

// One material draw as the mesh commands make it: begin, the technique's
// shaders, the pass constants, one pass index, end (no textures, one
// parameter record), against the plain guest call above.
void BM_MaterialDraw(benchmark::State& state) {
  Fixture& f = Shared();
  uint8_t* base = f.runtime->virtual_membase();
  PPCContext ctx{};
  auto& heap = f.runtime->memory().virtual_heap();
  kiln::memory::Store<uint32_t>(base, vel::renderer::kStateCacheBlock, f.device);
  kiln::memory::Store<uint32_t>(base, 0x824E63D4u, f.device);
  kiln::memory::Store<uint32_t>(base, 0x824E63F4u, f.device);
  const uint32_t material = heap.Alloc(sizeof(vel::renderer::RendererMaterial));
  const uint32_t pass = heap.Alloc(40), flags = heap.Alloc(16), node = heap.Alloc(64), shader = heap.Alloc(64);
  vel::guest::Call(&vel_RendererMaterial_RendererMaterial, ctx, base, material);
  auto* m = vel::mem::at<vel::renderer::RendererMaterial>(material);
  m->passCount = 1u;
  m->parameterCount = 1u;
  kiln::memory::Store<uint32_t>(base, node + 32, shader);
  kiln::memory::Store<uint32_t>(base, node + 36, shader);
  m->techniques[0].vertex[3] = node;
  m->techniques[0].pixel[3] = node;
  kiln::memory::Store<uint32_t>(base, pass + 36, flags);
  kiln::memory::Store<uint32_t>(base, flags, 0x8u);
  for (auto _ : state) {
    const uint32_t passes = vel::guest::Call<uint32_t>(&vel_GRRenderMaterial_Begin, ctx, base, material, pass);
    vel::guest::Call(&vel_Material_SetPassShaders, ctx, base, material, 0u, 3u);
    vel::guest::Call(&vel_Material_UploadPassConstants, ctx, base, material);
    for (uint32_t i = 0; i < passes; ++i) vel::guest::Call(&vel_Material_SetPassIndexConstants, ctx, base, material, i);
    vel::guest::Call(&vel_GRRenderMaterial_End, ctx, base, material);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_EigenVec3TransformCoord);
BENCHMARK(BM_GuestVec3TransformCoord);
BENCHMARK(BM_EigenMatrixMultiply);
BENCHMARK(BM_GuestMatrixMultiply);
BENCHMARK(BM_PlainGuestStoreOneWord);
BENCHMARK(BM_RenderStateThroughSetterTable);
BENCHMARK(BM_CachedRenderStateHit);
BENCHMARK(BM_CachedRenderStateMiss);
BENCHMARK(BM_MaterialDraw);

BENCHMARK_MAIN();
