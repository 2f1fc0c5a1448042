// One step's proxy updates of the sweep-and-prune broad phase for N slowly
// moving boxes (vel_PSBroadphase_SetProxyBox on guest records, pair cache
// kept) against a brute-force O(N^2) overlap search of the same host boxes,
// for 500, 1000 and 4000 boxes in one run so the ratios and the cost from N
// to 4N hold on a noisy machine. Items are boxes.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "broadphase_fixture.h"

namespace {

struct BenchBox {
  std::array<float, 3> lo, hi;
};

class BroadphaseBench : public tavel::test::BroadphaseTest {
 public:
  explicit BroadphaseBench(uint32_t n) {
    SetUp();
    std::mt19937 rng(51);
    std::uniform_real_distribution<float> pos(-900.0f, 900.0f), half(2.0f, 20.0f);
    const uint32_t object = Object();
    for (uint32_t i = 0; i < n; ++i) {
      const std::array<float, 3> c{pos(rng), pos(rng), pos(rng)};
      const float h = half(rng);
      boxes_.push_back({{c[0] - h, c[1] - h, c[2] - h}, {c[0] + h, c[1] + h, c[2] + h}});
      Add(boxes_.back().lo, boxes_.back().hi, object);
    }
    lo_ = Alloc(12);
    hi_ = Alloc(12);
  }
  void TestBody() override {}
  void Finish() { TearDown(); }
  uint32_t Pairs() { return Cache()->count; }
  // Every box moves by a small step along x, back and forth.
  void Step() {
    const float d = (frame_++ & 1) != 0 ? 0.75f : -0.75f;
    for (uint32_t i = 0; i < boxes_.size(); ++i) {
      BenchBox& b = boxes_[i];
      b.lo[0] += d;
      b.hi[0] += d;
      for (int k = 0; k < 3; ++k) {
        Store<float>(lo_ + 4 * k, b.lo[k]);
        Store<float>(hi_ + 4 * k, b.hi[k]);
      }
      Call(&vel_PSBroadphase_SetProxyBox, bp_, ProxyAt(i + 1), lo_, hi_);
    }
  }
  size_t Brute() {
    size_t pairs = 0;
    for (size_t a = 0; a < boxes_.size(); ++a) {
      for (size_t b = a + 1; b < boxes_.size(); ++b) {
        const BenchBox &x = boxes_[a], &y = boxes_[b];
        pairs += x.lo[0] <= y.hi[0] && y.lo[0] <= x.hi[0] && x.lo[1] <= y.hi[1] && y.lo[1] <= x.hi[1] &&
                 x.lo[2] <= y.hi[2] && y.lo[2] <= x.hi[2];
      }
    }
    return pairs;
  }
  std::vector<BenchBox> boxes_;
  uint32_t lo_ = 0, hi_ = 0, frame_ = 0;
};

// One fixture at a time: each owns the process's guest memory.
BroadphaseBench& Bench(uint32_t n) {
  static BroadphaseBench* bench = nullptr;
  static uint32_t size = 0;
  if (size != n) {
    if (bench != nullptr) {
      bench->Finish();
      delete bench;
    }
    bench = new BroadphaseBench(n);
    size = n;
  }
  return *bench;
}

void BM_SweepAndPruneStep(benchmark::State& state) {
  BroadphaseBench& b = Bench(uint32_t(state.range(0)));
  for (auto _ : state) b.Step();
  state.counters["pairs"] = double(b.Pairs());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BruteForceOverlap(benchmark::State& state) {
  BroadphaseBench& b = Bench(uint32_t(state.range(0)));
  size_t pairs = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pairs = b.Brute());
  state.counters["pairs"] = double(pairs);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BruteForceOverlap)->Arg(500)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SweepAndPruneStep)->Arg(500)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
