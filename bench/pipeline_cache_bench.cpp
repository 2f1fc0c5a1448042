// The pipeline cache's draw-path hit through the per-thread memo against a
// hit found under the shared lock (the path a memo miss takes).
#include <benchmark/benchmark.h>

#include "gpu/pipeline/pipeline_cache.h"
#include "gpu/pipeline/pipeline_state.h"
#include "gpu/video_state.h"
#include "render_doubles.h"

namespace {

using namespace vel::gpu;

struct BenchPipeline : plume::RenderPipeline {
  void setName(const std::string&) override {}
};

struct CacheBench {
  VideoState video;
  PipelineState key;
  CacheBench() {
    auto fake = std::make_unique<tavel::test::FakeDevice>();
    fake->makePipeline = [](const plume::RenderGraphicsPipelineDesc&) { return std::make_unique<BenchPipeline>(); };
    video.device = std::move(fake);
    ZeroPipelineState(key);
    key.vsHash = 0x1234, key.psHash = 0x5678, key.rtCount = 1, key.rtFormats[0] = 10, key.blend[0].writeMask = 15;
    GetOrCreatePipeline(video, key, false, PsoSource::kDraw, kNoTemplate);
  }
};

CacheBench& cacheBench() {
  static CacheBench b;
  return b;
}

void BM_PipelineHotMemoHit(benchmark::State& state) {
  CacheBench& b = cacheBench();
  for (auto _ : state) benchmark::DoNotOptimize(GetOrCreatePipeline(b.video, b.key, false, PsoSource::kDraw, kNoTemplate));
}
BENCHMARK(BM_PipelineHotMemoHit);

void BM_PipelineSharedLockHitBaseline(benchmark::State& state) {
  CacheBench& b = cacheBench();
  for (auto _ : state)
    benchmark::DoNotOptimize(GetOrCreatePipeline(b.video, b.key, true, PsoSource::kCompiledIn, kNoTemplate));
}
BENCHMARK(BM_PipelineSharedLockHitBaseline);

}  // namespace

BENCHMARK_MAIN();
