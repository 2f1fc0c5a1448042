// The environment ray walk and sphere sweep against a linear scan over the
// same triangles, for environments of 10,000 and 40,000 triangles. Both
// sides hand every triangle they test to the same triangle test (a
// single-precision ray/triangle double standing in for the physics
// queries' test), so the ratio measures what the octree walk saves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

#include "env_fixture.h"
#include "physics/queries_modules/query_records.h"

namespace {

namespace pe = vel::physics::env;

// (triangle, sweep, hit, fraction, material out, out): the ray against the
// triangle, accepted below the fraction.
void EnvBenchRayTriangle(PPCContext& c, uint8_t* b) {
  uint32_t t = c.r3.u32, sweep = c.r4.u32, fraction = c.r6.u32, material = c.r7.u32;
  auto ld = [&](uint32_t a) { return kiln::memory::Load<float>(b, a); };
  float v0[3], e1[3], e2[3], s[3], d[3];
  for (int k = 0; k < 3; ++k) {
    v0[k] = ld(t + 20 + 4 * k);
    e1[k] = ld(t + 32 + 4 * k) - v0[k];
    e2[k] = ld(t + 44 + 4 * k) - v0[k];
    s[k] = ld(sweep + 4 * k) - v0[k];
    d[k] = ld(sweep + 12 + 4 * k);
  }
  auto cross = [](const float* a, const float* bb, float* o) {
    o[0] = a[1] * bb[2] - a[2] * bb[1], o[1] = a[2] * bb[0] - a[0] * bb[2], o[2] = a[0] * bb[1] - a[1] * bb[0];
  };
  auto dot = [](const float* a, const float* bb) { return a[0] * bb[0] + a[1] * bb[1] + a[2] * bb[2]; };
  float p[3], q[3];
  cross(d, e2, p);
  float det = dot(e1, p);
  c.r3.u64 = 0;
  if (std::fabs(det) < 1e-12f) return;
  float u = dot(s, p) / det;
  if (u < 0 || u > 1) return;
  cross(s, e1, q);
  float w = dot(d, q) / det;
  if (w < 0 || u + w > 1) return;
  float at = dot(e2, q) / det;
  if (at < 0 || !(at < ld(fraction))) return;
  kiln::memory::Store<float>(b, fraction, at);
  kiln::memory::Store<uint32_t>(b, material, kiln::memory::Load<uint32_t>(b, t));
  c.r3.u64 = 1;
}

class EnvBench : public tavel::test::RandomEnvTest {
 public:
  // One environment per process (the fixture's guest memory is the
  // process's and holds one environment of 40,000 triangles beside its
  // package bytes): run each size with its own --benchmark_filter.
  explicit EnvBench(uint32_t triangles) {
    env_region_ = 10u << 20;
    env_scratch_ = 128u << 10;
    SetUp();
    Double(pe::kSweepTriangle, &EnvBenchRayTriangle);
    Double(pe::kRayTriangle, &EnvBenchRayTriangle);
    Double(pe::kLeafObjects, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    std::mt19937 rng(1000 + triangles);
    envs_[triangles] = RandomEnv(rng, triangles, 0);
    tris_of_[triangles] = tris_.size();
    sweep_ = Alloc(sizeof(PSQuery));
    hit_ = Alloc(sizeof(PSQueryResult));
    fraction_ = Alloc(4);
    material_ = Alloc(16);
    std::uniform_real_distribution<float> pos(-15, 15);
    for (int k = 0; k < 256; ++k) rays_.push_back({pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng)});
  }
  void TestBody() override {}
  void Aim(int k, float radius) {
    auto* w = Rec<PSQuery>(sweep_);
    const auto& r = rays_[k % rays_.size()];
    for (int a = 0; a < 3; ++a) w->start[a] = r[a], w->displacement[a] = r[3 + a] - r[a];
    w->radius = radius;
    w->collisionMask = 7;
    Store<float>(fraction_, 1.0f);
  }
  bool Use(uint32_t triangles) {
    if (!envs_.count(triangles)) return false;
    env_ = envs_[triangles];
    count_ = uint32_t(tris_of_[triangles]);
    return true;
  }
  uint32_t Walk(bool ray) {
    uint32_t root = Rec<PSCollisionEnv>(env_)->octree;
    return ray ? Call<uint8_t>(&vel_PSCollisionEnv_RayWalk, env_, root, sweep_, hit_, fraction_)
               : Call<uint8_t>(&vel_PSCollisionEnv_SweepSphere, env_, root, sweep_, hit_, fraction_);
  }
  // Every triangle through the same test, in order.
  uint32_t Scan() {
    uint32_t found = 0;
    for (uint32_t k = 0; k < count_; ++k) {
      found |= vel::guest::CallAt<uint8_t>(pe::kRayTriangle, ctx(), base(), TriAddress(env_, k), sweep_, hit_,
                                          fraction_, material_, material_ + 4);
    }
    return found;
  }

 private:
  std::map<uint32_t, uint32_t> envs_;
  std::map<uint32_t, size_t> tris_of_;
  uint32_t env_ = 0, count_ = 0, sweep_ = 0, hit_ = 0, fraction_ = 0, material_ = 0;
  std::vector<std::array<float, 6>> rays_;
};

// The process's environment, or null (with the benchmark skipped) when an
// earlier benchmark of this process made one of another size.
EnvBench* Bench(benchmark::State& state) {
  uint32_t triangles = uint32_t(state.range(0));
  static EnvBench* bench = new EnvBench(triangles);  // lives as long as the process
  if (!bench->Use(triangles)) {
    state.SkipWithError("one environment size per process: run each size with --benchmark_filter");
    return nullptr;
  }
  return bench;
}

// One query per iteration, aimed along the next of the random segments.
template <typename Query>
void EnvBenchRun(benchmark::State& state, float radius, Query query) {
  EnvBench* bench = Bench(state);
  if (bench == nullptr) return;
  int k = 0;
  for (auto _ : state) {
    bench->Aim(k++, radius);
    benchmark::DoNotOptimize(query(*bench));
  }
}

void BM_EnvRayWalk(benchmark::State& state) {
  EnvBenchRun(state, 0.0f, [](EnvBench& b) { return b.Walk(true); });
}
void BM_EnvSphereSweep(benchmark::State& state) {
  EnvBenchRun(state, 0.5f, [](EnvBench& b) { return b.Walk(false); });
}
void BM_EnvLinearScan(benchmark::State& state) {
  EnvBenchRun(state, 0.0f, [](EnvBench& b) { return b.Scan(); });
}

BENCHMARK(BM_EnvLinearScan)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvRayWalk)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvSphereSweep)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
