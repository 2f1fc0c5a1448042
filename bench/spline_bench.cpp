// Spline position queries walking a spline of 10,001 samples forward in small
// steps: with a cursor (each query starts its search at the last sample)
// against the same walk without one (a full bisection per query), measured
// in the same run.
#include <benchmark/benchmark.h>

#include "typed_fixture.h"

namespace {

class SplineWalk : public tavel::test::TypedObjectTest {
 public:
  SplineWalk() {
    SetUp();
    // 101 nodes on a zig-zag line, 99 samples per segment: M = 10,001.
    constexpr uint32_t kNodes = 101, kPer = 99;
    spline_ = Call<uint32_t>(&vel_GOSpline_New);
    Call(&vel_GOSpline_Init, spline_, 0u);
    auto* s = Rec<GOSpline>(spline_);
    s->nodes = vel::logic::spline::AllocNodes(ctx(), base(), kNodes);
    s->nodeCount = kNodes;
    for (uint32_t k = 0; k < kNodes; ++k) {
      auto* n = Rec<GOSplineNode>(s->nodes + 44 * k);
      const float x = 3.0f * k, y = (k % 2) ? 3.0f : 0.0f;
      for (int c = 0; c < 3; ++c) n->in[c] = n->pos[c] = n->out[c] = 0.0f;
      n->in[0] = x - 1.0f;
      n->pos[0] = x;
      n->out[0] = x + 1.0f;
      n->in[1] = n->pos[1] = n->out[1] = y;
      n->data = 0;
    }
    Call(&vel_GOSpline_Rebuild, spline_, kNodes, kPer);
    Call(&vel_GOSpline_InvalidateWorldCache, spline_);
    length_ = s->length;
    out_ = Alloc(16);
    cursor_ = Alloc(16);
  }
  void TestBody() override {}
  void Query(float d, bool with_cursor) {
    Call(&vel_GOSpline_GetPos, spline_, d, out_, 0u, with_cursor ? cursor_ : 0u);
  }
  uint32_t Samples() { return Rec<GOSpline>(spline_)->sampleCount; }
  uint32_t spline_ = 0, out_ = 0, cursor_ = 0;
  float length_ = 0.0f;
};

SplineWalk& TheWalk() {
  static SplineWalk* walk = new SplineWalk;  // lives as long as the process
  return *walk;
}

void Walk(benchmark::State& state, bool with_cursor) {
  SplineWalk& w = TheWalk();
  if (w.Samples() != 10001) state.SkipWithError("the spline has the wrong sample count");
  const float step = w.length_ / 40000.0f;
  float d = 0.0f;
  for (auto _ : state) {
    w.Query(d, with_cursor);
    d += step;
    if (d >= w.length_) d = 0.0f;
    benchmark::ClobberMemory();
  }
}

void BM_GetPosWithCursor(benchmark::State& state) { Walk(state, true); }
BENCHMARK(BM_GetPosWithCursor);

void BM_GetPosWithoutCursor(benchmark::State& state) { Walk(state, false); }
BENCHMARK(BM_GetPosWithoutCursor);

}  // namespace

BENCHMARK_MAIN();
