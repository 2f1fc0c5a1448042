// The pipeline cache on a device double: description from the key, the
// per-thread memo, failures cached and logged at most 32 times, two
// threads on one key, gaps and races, draw-use counts and capture, and
// building from records.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <thread>

#include "g_plain_spv15.h"
#include "g_precise_spv15.h"
#include "gpu/pipeline/pipeline_cache.h"
#include "gpu/pipeline/pipeline_state.h"
#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_precache.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/settings.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/vertex_layout.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "render_doubles.h"
#include "shader_cache_builder.h"

namespace {

using namespace vel::gpu;
using tavel::test::LogCapture;

std::atomic<int> g_cachePipelinesAlive{0};

struct CountedPipeline : plume::RenderPipeline {
  CountedPipeline() { g_cachePipelinesAlive.fetch_add(1); }
  ~CountedPipeline() override { g_cachePipelinesAlive.fetch_sub(1); }
  void setName(const std::string&) override {}
};

struct CacheTestShader : plume::RenderShader {
  void setName(const std::string&) override {}
};

template <size_t N>
std::vector<uint32_t> CacheTestWords(const uint32_t (&a)[N]) {
  return std::vector<uint32_t>(a, a + N);
}

// One POSITION0 float4 element on stream 0, as guest memory holds it.
std::vector<uint8_t> PositionDecl() {
  DeclElement e{};
  e.stream = 0;
  e.offset = 0;
  e.type = 38;  // float4
  e.usage = 0;
  std::vector<uint8_t> b(sizeof e);
  std::memcpy(b.data(), &e, sizeof e);
  return b;
}

class PipelineCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    ResetPipelineCacheForTesting();
    ResetPsoPrecacheForTesting();
    ResetShaderCacheForTesting();
    auto fake = std::make_unique<tavel::test::FakeDevice>();
    fake_ = fake.get();
    fake_->makeShader = [](const void*, uint64_t, const char*) { return std::make_unique<CacheTestShader>(); };
    fake_->makePipeline = [this](const plume::RenderGraphicsPipelineDesc& d) -> std::unique_ptr<plume::RenderPipeline> {
      ++created_;
      last_ = d;
      lastSlots_.assign(d.inputSlots, d.inputSlots + d.inputSlotsCount);
      lastSpec_ = d.specConstantsCount ? d.specConstants[0].value : 0;
      if (fail_) return nullptr;
      return std::make_unique<CountedPipeline>();
    };
    video_.device = std::move(fake);
    video_.ready = true;
    const std::vector<uint32_t> ps = CacheTestWords(g_precise_spv15), vs = CacheTestWords(g_plain_spv15);
    cache_ = tavel::test::BuildShaderCache({
        {0x100, 0x2, 0x1, {}, {ps, {}, {}, ps}},
        {0x200, 0x1, 0x1, {0x00}, {vs, vs, vs, vs}},
    });
    ASSERT_TRUE(ShaderCacheInitFrom(cache_.view(), std::filesystem::temp_directory_path() / "pipeline_cache_canon"));
    const std::vector<uint8_t> decl = PositionDecl();
    layout_ = GetInputLayoutFromRaw(0x200, {VertexInput(0)}, decl.data(), 1);
    ASSERT_NE(layout_, nullptr);
  }
  void TearDown() override {
    ResetPipelineCacheForTesting();
    ResetPsoPrecacheForTesting();
    ResetShaderCacheForTesting();
    psoLoadingMarks().lastPackage = 0;
    psoLoadingMarks().levelPackage = 0;
  }
  PipelineState Key(uint64_t vsHash) const {
    PipelineState k;
    ZeroPipelineState(k);
    k.inputLayout = layout_;
    k.vsHash = vsHash;
    k.layoutKey = layout_->key;
    k.strides[0] = 16;
    k.strides[3] = 99;
    k.rtCount = 1;
    k.rtFormats[0] = uint32_t(plume::RenderFormat::R8G8B8A8_UNORM);
    k.blend[0].writeMask = 0xF;
    k.depthEnable = 1;
    k.depthBias = 3;
    k.slopeScaledDepthBias.set(2.0f);
    k.targetScale.set(1.5f);
    return k;
  }
  VideoState video_;
  tavel::test::FakeDevice* fake_ = nullptr;
  tavel::test::BuiltShaderCache cache_;
  InputLayout* layout_ = nullptr;
  std::atomic<int> created_{0};
  bool fail_ = false;
  plume::RenderGraphicsPipelineDesc last_;
  std::vector<plume::RenderInputSlot> lastSlots_;
  uint32_t lastSpec_ = 0;
};

TEST_F(PipelineCacheTest, DescribesTheKeyAndMemoisesHits) {
  PipelineState k = Key(0x200);
  plume::RenderPipeline* p = GetOrCreatePipeline(video_, k, false, PsoSource::kDraw, kNoTemplate);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(video_.perf.pipelinesCreated, 1u);
  EXPECT_FLOAT_EQ(last_.slopeScaledDepthBias, 3.0f);  // slope x target scale
  EXPECT_EQ(last_.depthBias, 3);
  EXPECT_EQ(last_.multisampling.sampleCount, 1u);  // 0 counts as 1
  EXPECT_EQ(last_.specConstantsCount, 0u);         // spec 0: no constant
  EXPECT_EQ(last_.renderTargetCount, 1u);
  EXPECT_EQ(last_.renderTargetBlend[0].renderTargetWriteMask, 0xF);
  ASSERT_EQ(lastSlots_.size(), 1u);  // stream 0 only; stride 99 of an unused stream is not a slot
  EXPECT_EQ(lastSlots_[0].stride, 16u);
  // The second draw hits this thread's memo; the cache is not asked.
  EXPECT_EQ(GetOrCreatePipeline(video_, k, false, PsoSource::kDraw, kNoTemplate), p);
  EXPECT_EQ(video_.perf.psoHot, 1u);
  EXPECT_EQ(created_, 1);
  // Another thread has its own memo and finds the entry under the lock.
  VideoState other;
  std::thread([&] { EXPECT_EQ(GetOrCreatePipeline(other, k, false, PsoSource::kDraw, kNoTemplate), p); }).join();
  EXPECT_EQ(other.perf.psoHot, 0u);
  EXPECT_EQ(created_, 1);
  // A spec value travels as specialisation constant 0.
  k.spec = 0x5;
  ASSERT_NE(GetOrCreatePipeline(video_, k, false, PsoSource::kDraw, kNoTemplate), p);
  EXPECT_EQ(last_.specConstantsCount, 1u);
  EXPECT_EQ(lastSpec_, 0x5u);
}

TEST_F(PipelineCacheTest, FailuresAreCachedAndLoggedAtMost32Times) {
  LogCapture log;
  fail_ = true;
  for (uint64_t i = 0; i < 33; ++i) {
    PipelineState k = Key(0x1000 + i);
    EXPECT_EQ(GetOrCreatePipeline(video_, k, true, PsoSource::kLocalCsv, 7), nullptr);
  }
  EXPECT_EQ(log.Count("[pso] creation failed (local csv): vs="), 32u);
  EXPECT_EQ(log.Count("[pso] creation failed (local csv): vs=0000000000001020"), 0u);  // the 33rd
  EXPECT_EQ(log.Count("[pso] creation failed (local csv): vs=000000000000101f ps=0000000000000000 elements=1 rt=1 "
                      "ds=0 topo=0"),
            1u);
  EXPECT_EQ(PipelineCacheFailures(), 33u);
  // A failed key is never retried.
  fail_ = false;
  PipelineState k = Key(0x1000);
  EXPECT_EQ(GetOrCreatePipeline(video_, k, false, PsoSource::kDraw, kNoTemplate), nullptr);
  EXPECT_EQ(created_, 33);
  uint32_t built = 9, used = 9;
  PipelineCacheCounts(&built, &used);
  EXPECT_EQ(built, 0u);
  EXPECT_EQ(used, 0u);
}

TEST_F(PipelineCacheTest, TwoThreadsOnOneKeyKeepTheFirstPipeline) {
  // Both creations are in flight before either inserts.
  std::barrier both(2);
  fake_->makePipeline = [&](const plume::RenderGraphicsPipelineDesc&) -> std::unique_ptr<plume::RenderPipeline> {
    ++created_;
    both.arrive_and_wait();
    return std::make_unique<CountedPipeline>();
  };
  const int aliveBefore = g_cachePipelinesAlive.load();
  PipelineState k = Key(0x200);
  plume::RenderPipeline* got[2] = {};
  std::thread a([&] { got[0] = GetOrCreatePipeline(video_, k, true, PsoSource::kCompiledIn, 1); });
  std::thread b([&] { got[1] = GetOrCreatePipeline(video_, k, true, PsoSource::kLocalCsv, 2); });
  a.join();
  b.join();
  EXPECT_EQ(created_, 2);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(g_cachePipelinesAlive.load(), aliveBefore + 1);  // the loser's pipeline is destroyed
}

TEST_F(PipelineCacheTest, GapsRacesDrawUseAndCapture) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("pipeline_cache_home_" + std::to_string(::getpid()));
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  setenv("HOME", home.c_str(), 1);
  ResetPsoCaptureForTesting();
  PsoCaptureConfigure();
  PipelineCacheSetCapture(true);
  psoLoadingMarks().levelPackage = 0x12;
  psoLoadingMarks().lastPackage = 0x34;
  video_.replay = {0x82001000, 0, "test"};
  video_.guestFrame = 77;
  LogCapture log;

  // Built by a worker: not used by a draw yet, nothing captured.
  PipelineState known = Key(0x200);
  ASSERT_NE(GetOrCreatePipeline(video_, known, true, PsoSource::kPredicted, 4), nullptr);
  uint32_t built = 0, used = 0;
  PipelineCacheCounts(&built, &used);
  EXPECT_EQ(built, 1u);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(PipelineCacheDrawnCaptures(), 0u);
  // The first draw marks it used and captures it once.
  GetOrCreatePipeline(video_, known, false, PsoSource::kDraw, kNoTemplate);
  VideoState other;
  std::thread([&] { GetOrCreatePipeline(other, known, false, PsoSource::kDraw, kNoTemplate); }).join();
  PipelineCacheCounts(&built, &used);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(PipelineCacheDrawnCaptures(), 1u);

  // A draw-path build of a key no precache knew: a gap, logged and captured.
  PipelineState gap = Key(0x201);
  ASSERT_NE(GetOrCreatePipeline(video_, gap, false, PsoSource::kDraw, kNoTemplate), nullptr);
  EXPECT_EQ(log.Count(fmt::format("[pso] #1 render-thread build (GAP, captured) key={:016x} vs=0000000000000201 "
                                  "ps=0000000000000000 spec=0x0 depth=on func0 stencil=0 cull=0 rt0fmt={} ds=0 "
                                  "topo=0 vsVa=0x82001000 psVa=0x0 nodes=none/- origin=test package=0x34",
                                  HashPipelineState(gap), uint32_t(plume::RenderFormat::R8G8B8A8_UNORM))),
            1u);
  // One a worker had been given: a race, named after its source.
  PipelineState race = Key(0x202);
  PsoPrecacheRemember(HashPipelineState(race), PsoSource::kLocalCsv);
  psoLoadingMarks().inScreen = true;
  ASSERT_NE(GetOrCreatePipeline(video_, race, false, PsoSource::kDraw, kNoTemplate), nullptr);
  psoLoadingMarks().inScreen = false;
  EXPECT_EQ(log.Count("[pso] #2 render-thread build (race with local csv)"), 1u);
  EXPECT_EQ(log.Count("package=0x34 (loading screen)"), 1u);
  uint32_t gaps = 0, races = 0;
  PipelineCacheTakeBuildCounts(&gaps, &races);
  EXPECT_EQ(gaps, 1u);
  EXPECT_EQ(races, 1u);
  PipelineCacheTakeBuildCounts(&gaps, &races);
  EXPECT_EQ(gaps + races, 0u);
  EXPECT_EQ(PipelineCacheDrawnCaptures(), 3u);

  // The captured rows: single-sample, the level package then the last one.
  PsoCaptureFlush(true, 77);
  std::vector<PsoRecord> rows;
  EXPECT_EQ(LoadPsoCsvDir((home / "tavel" / "pso").string(), rows), 3u);
  for (const PsoRecord& r : rows) {
    EXPECT_EQ(r.state.sampleCount, 1u);
    EXPECT_EQ(r.declCount, 1u);
    EXPECT_EQ(r.frame, 77u);
    ASSERT_EQ(r.packageCount, 2u);
    EXPECT_EQ(r.package[0], 0x12);
    EXPECT_EQ(r.package[1], 0x34);
  }
  PipelineCacheSetCapture(false);
  ResetPsoCaptureForTesting();
  setenv("HOME", saved.c_str(), 1);
  fs::remove_all(home);
}

TEST_F(PipelineCacheTest, BuildsFromRecords) {
  PsoRecord r;
  InitPsoRecord(r);
  r.state.vsHash = 0x200;
  r.state.psHash = 0x100;
  r.state.spec = 0xFF;
  r.state.rtCount = 1;
  r.state.rtFormats[0] = uint32_t(plume::RenderFormat::R8G8B8A8_UNORM);
  r.state.blend[0].writeMask = 0xF;
  r.state.strides[0] = 16;
  r.templateIndex = 3;
  const std::vector<uint8_t> decl = PositionDecl();
  std::memcpy(r.declRaw, decl.data(), decl.size());

  struct Row {
    uint32_t declCount;
    uint64_t vsHash;
    uint8_t velocity;
    uint32_t expected;
  };
  // Skips: declaration counts 0 and 33, unknown vertex shader, velocity
  // with motion vectors off.
  const int32_t savedMotion = settings_store::vel_motion_vectors;
  settings_store::vel_motion_vectors = 0;
  const Row skips[] = {{0, 0x200, 0, kPsoSkipped}, {33, 0x200, 0, kPsoSkipped}, {1, 0x999, 0, kPsoSkipped},
                       {1, 0x200, 1, kPsoSkipped}};
  for (const Row& row : skips) {
    PsoRecord s = r;
    s.declCount = row.declCount;
    s.state.vsHash = row.vsHash;
    s.state.velocity = row.velocity;
    EXPECT_EQ(BuildPipelineFromRecord(video_, s, PsoSource::kLocalCsv), row.expected) << row.declCount;
  }
  EXPECT_EQ(created_, 0);
  settings_store::vel_motion_vectors = savedMotion;

  video_.ready = false;
  r.declCount = 1;
  EXPECT_EQ(BuildPipelineFromRecord(video_, r, PsoSource::kLocalCsv), uint32_t(kPsoSkipped));
  video_.ready = true;
  EXPECT_EQ(BuildPipelineFromRecord(video_, r, PsoSource::kLocalCsv), uint32_t(kPsoBuilt));
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(lastSpec_, 0x3u);  // spec masked by the two entries' spec bits
  // The worker built the canonical key a draw makes for the same state: a
  // captured (canonical) record of it is already in the cache (1), and the
  // draw finds the worker's pipeline.
  PsoRecord captured = r;
  captured.state.layoutKey = layout_->key;
  CanonicalizePipelineState(captured.state, 0x3, layout_->streamMask);
  EXPECT_EQ(BuildPipelineFromRecord(video_, captured, PsoSource::kLocalCsv), uint32_t(kPsoExisting));
  PipelineState draw = captured.state;
  draw.inputLayout = layout_;
  EXPECT_NE(GetOrCreatePipeline(video_, draw, false, PsoSource::kDraw, kNoTemplate), nullptr);
  EXPECT_EQ(created_, 1);
  // A failed creation reports 3.
  fail_ = true;
  r.state.strides[0] = 20;
  EXPECT_EQ(BuildPipelineFromRecord(video_, r, PsoSource::kLocalCsv), uint32_t(kPsoFailed));
  uint32_t built[4], used[4];
  PipelineCacheCountsBySource(built, used);
  EXPECT_EQ(built[size_t(PsoSource::kLocalCsv)], 1u);
  EXPECT_EQ(used[size_t(PsoSource::kLocalCsv)], 1u);
}

// Render thread and two workers on one key while packages load (the marks
// and the draw-use flag are written concurrently).
TEST_F(PipelineCacheTest, ConcurrentDrawWorkersAndPackages) {
  fake_->makePipeline = [this](const plume::RenderGraphicsPipelineDesc&) -> std::unique_ptr<plume::RenderPipeline> {
    ++created_;
    return std::make_unique<CountedPipeline>();
  };
  PipelineCacheSetCapture(true);
  PipelineState k = Key(0x200);
  std::atomic<bool> stop{false};
  std::thread packages([&] {
    for (uint32_t p = 1; !stop.load(); ++p) psoLoadingMarks().lastPackage.store(p & 0xFFF);
  });
  plume::RenderPipeline* got[3] = {};
  std::thread workers[2];
  for (int w = 0; w < 2; ++w)
    workers[w] = std::thread([&, w] {
      for (int i = 0; i < 50; ++i) got[w] = GetOrCreatePipeline(video_, k, true, PsoSource::kCompiledIn, 0);
    });
  std::thread render([&] {
    for (int i = 0; i < 50; ++i) got[2] = GetOrCreatePipeline(video_, k, false, PsoSource::kDraw, kNoTemplate);
  });
  for (std::thread& t : workers) t.join();
  render.join();
  stop = true;
  packages.join();
  PipelineCacheSetCapture(false);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[2], got[0]);
  uint32_t built = 0, used = 0;
  PipelineCacheCounts(&built, &used);
  EXPECT_EQ(built, 1u);
  EXPECT_EQ(used, 1u);
}

}  // namespace
