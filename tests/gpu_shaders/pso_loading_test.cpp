// Boot precache routing (MSAA copies, duplicates, held package rows),
// package loads and holds against the 60 s bound, loading screens, the
// statistics cadence and the template usage file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <memory>
#include <thread>

#include "gpu/pipeline/pipeline_cache.h"
#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_predictor.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"
#include "log_capture.h"
#include "scoped_home.h"
#include "pso_worker_gate.h"
#include "render_doubles.h"

namespace {

using namespace vel::gpu;
using namespace tavel::test;
namespace fs = std::filesystem;

std::atomic<double> g_loadingNowMs{1000.0};
double LoadingTestClock() { return g_loadingNowMs.load(); }

class PsoLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiln::SetLogCategoryLevel("vel", 1);
    home_.emplace("pso_loading");
    UseGatedPsoWorkers();
    ResetPsoLoadingForTesting();
    ResetPsoPredictorForTesting();
    ResetPsoCaptureForTesting();
    ResetPipelineCacheForTesting();
    SetPsoLoadingClockForTesting(&LoadingTestClock);
    g_loadingNowMs = 1000.0;
    VideoState& v = state();
    v.device = std::make_unique<FakeDevice>();
    v.ready = true;
    v.msaaSamples = 1;
    v.guestFrame = 0;
  }
  void TearDown() override {
    ReleaseGatedPsoWorkers();
    ResetPsoLoadingForTesting();
    ResetPsoCaptureForTesting();
    PipelineCacheSetCapture(false);
    SetPsoLoadingClockForTesting(nullptr);
    VideoState& v = state();
    v.ready = false;
    v.device.reset();
    v.msaaSamples = 1;
    v.guestFrame = 0;
    home_.reset();
  }
  // A local record file in the record folder.
  void WriteLocal(const std::string& name, const std::vector<PsoRecord>& rows) {
    fs::create_directories(PsoDir());
    std::ofstream f(fs::path(PsoDir()) / name);
    f << PsoCsvHeader() << "\n";
    for (const PsoRecord& r : rows) f << PsoRecordToCsv(r, "t") << "\n";
  }
  static PsoRecord PackageRow(uint64_t vsHash, uint16_t package) {
    PsoRecord r = GateRecord(vsHash);
    r.package[0] = package;
    r.packageCount = 1;
    return r;
  }
  std::optional<tavel::test::ScopedHome> home_;
};

// The test tables hold three rows of frame 5, sample count 1: a1 (package
// 0x12), a2 and a3 (no package). The local file repeats a2.
TEST_F(PsoLoadingTest, BootRoutesRowsWithMsaaCopiesAndCountsDuplicates) {
  const struct {
    uint32_t samples;
    const char* line;
  } rows[] = {
      {1, "[pso] boot: 3 compiled-in + 1 local rows -> 2 queued on the recorded lane, 1 held for 1 level package(s) "
          "(1 duplicate); templates: 5;"},
      {4, "[pso] boot: 3 compiled-in + 1 local rows -> 4 queued on the recorded lane, 2 held for 1 level package(s) "
          "(2 duplicate); templates: 5;"},
  };
  for (const auto& r : rows) {
    UseGatedPsoWorkers();
    ResetPsoLoadingForTesting();
    ASSERT_TRUE(BlockPsoWorker());
    state().msaaSamples = r.samples;
    ASSERT_EQ(CompiledInPipelines().size(), 3u);
    WriteLocal("pso_drawn_t_local.csv", {CompiledInPipelines()[1]});
    LogCapture logs;
    PsoCachePrecache();
    EXPECT_TRUE(logs.Contains(r.line)) << r.samples;
    EXPECT_TRUE(logs.Contains("capturing every pipeline drawn to " + PsoDir() + "/ as '" + PsoSessionTag() + "'"));
    const PsoPrecacheStats s = PsoPrecacheGetStats();
    EXPECT_EQ(s.pendingRecorded, r.samples > 1 ? 4u : 2u);
    EXPECT_EQ(s.pendingBg, r.samples > 1 ? 2u : 1u);
    // The multisampled copy of a single-sample row goes first.
    if (r.samples > 1) {
      g_psoGateOpen = true;
      for (int i = 0; i < 2000 && PsoPrecacheGetStats().built < 7; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(GatedPsoBuilt(), (std::vector<uint64_t>{0xF00, 0xA2, 0xA2, 0xA3, 0xA3, 0xA1, 0xA1}));
    }
  }
}

TEST_F(PsoLoadingTest, NothingWithoutADevice) {
  state().ready = false;
  LogCapture logs;
  PsoCachePrecache();
  EXPECT_FALSE(logs.Contains("[pso] boot:"));
  EXPECT_EQ(PsoPrecacheGetStats().workerCount, 0u);
}

TEST_F(PsoLoadingTest, PackageHoldsUntilItsRowsAreBuiltOrSixtySeconds) {
  ASSERT_TRUE(BlockPsoWorker());
  PsoCachePrecache();
  // No loading screen: never held (the load promotes a1 to the recorded lane).
  PsoCacheOnPackageLoad(0x12, false);
  EXPECT_FALSE(PsoCacheHoldPackage(0x12));

  LogCapture logs;
  PsoCacheSetLoadingScreen(true);
  EXPECT_TRUE(PsoCacheInLoadingScreen());
  EXPECT_TRUE(logs.Contains("[pso] loading screen up at frame 0 (pool pending recorded 3 prio 0 bg 1)"));
  EXPECT_TRUE(PsoCacheHoldPackage(0x12));
  EXPECT_TRUE(logs.Contains("[pso] package 0x12 reported loading: holding the screen for 1 pipelines (1 its own)"));
  // A package without rows: released unless the screen token has rows pending.
  PsoCacheOnPackageLoad(0x30, false);
  EXPECT_FALSE(PsoCacheHoldPackage(0x30));
  PsoCacheOnPackageLoad(0x30, false);
  ASSERT_TRUE(PsoPrecacheEnqueue(GateRecord(0x99), PsoSource::kPredicted, PsoLane::kPrio, nullptr));
  EXPECT_TRUE(PsoCacheHoldPackage(0x30));
  EXPECT_FALSE(PsoCacheHoldPackage(0x31));  // never loaded: no hold

  g_loadingNowMs = 1000.0 + 59999.0;
  EXPECT_TRUE(PsoCacheHoldPackage(0x12));
  g_loadingNowMs = 1000.0 + 60000.0;
  EXPECT_FALSE(PsoCacheHoldPackage(0x12));
  EXPECT_TRUE(logs.Contains("[pso] package 0x12 released after 60000 ms (bounded, 2 still building)"));
  EXPECT_FALSE(PsoCacheHoldPackage(0x12));  // the hold is gone

  // Rows built: released at the next query.
  PsoCacheOnPackageLoad(0x12, false);
  g_psoGateOpen = true;
  for (int i = 0; i < 2000 && PsoPrecacheGetStats().pendingRecorded + PsoPrecacheGetStats().pendingBg; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  WaitPsoToken(PsoPrecacheScreenToken());
  EXPECT_FALSE(PsoCacheHoldPackage(0x30));
  PsoCacheSetLoadingScreen(false);
  EXPECT_TRUE(logs.Contains("[pso] loading screen down at frame 0 after 0 frames"));
  EXPECT_FALSE(PsoCacheHoldPackage(0x12));
}

TEST_F(PsoLoadingTest, PackageWithoutRowsIsReleasedAtOnceWhenTheScreenHasNothingPending) {
  PsoCachePrecache();
  PsoCacheSetLoadingScreen(true);
  PsoCacheOnPackageLoad(0x30, false);
  LogCapture logs;
  EXPECT_FALSE(PsoCacheHoldPackage(0x30));
  EXPECT_FALSE(logs.Contains("released after"));  // never reported, so not logged
  PsoCacheOnPackageLoad(0, false);
  PsoCacheOnPackageLoad(4096, false);
  EXPECT_EQ(psoLoadingMarks().lastPackage.load(), 0x30u);
  PsoCacheSetLoadingScreen(false);
}

TEST_F(PsoLoadingTest, LevelKnownFromThirtyTwoRecordedRows) {
  std::vector<PsoRecord> rows;
  for (uint64_t i = 0; i < 32; ++i) rows.push_back(PackageRow(0x5000 + i, 0x40));
  for (uint64_t i = 0; i < 31; ++i) rows.push_back(PackageRow(0x6000 + i, 0x41));
  WriteLocal("pso_drawn_t_levels.csv", rows);
  PsoCachePrecache();
  LogCapture logs;
  PsoCacheOnPackageLoad(0x41, true);
  EXPECT_FALSE(PsoCacheLevelKnown());
  EXPECT_EQ(psoLoadingMarks().levelPackage.load(), 0x41u);
  EXPECT_TRUE(logs.Contains("[pso] package 0x41 (level):"));
  EXPECT_TRUE(logs.Contains("of 31 recorded pipelines queued on the recorded lane"));
  PsoCacheOnPackageLoad(0x40, true);
  EXPECT_TRUE(PsoCacheLevelKnown());
  PsoCacheOnPackageLoad(0x41, false);  // not a level: levelKnown kept
  EXPECT_TRUE(PsoCacheLevelKnown());
  EXPECT_EQ(psoLoadingMarks().levelPackage.load(), 0x40u);
}

TEST_F(PsoLoadingTest, StatisticsAtMostOncePerSixHundredFramesAndTheTemplateFile) {
  PsoCachePrecache();
  LogCapture logs;
  const std::string stats = "[pso] 0 pipelines: draw 0 | compiled-in 0 (0 used)";
  for (uint64_t frame : {0, 599, 600, 601, 1199, 1200}) {
    state().guestFrame = frame;
    PsoCacheFlushIfDirty(false);
  }
  EXPECT_EQ(logs.Count(stats), 2u);
  state().guestFrame = 1201;
  PsoCacheFlushIfDirty(true);
  EXPECT_EQ(logs.Count(stats), 3u);
  EXPECT_TRUE(logs.Contains("[pso] templates: 0 of 5 produced a pipeline a draw used"));
  std::ifstream f(fs::path(PsoDir()) / ("pso_templates_" + PsoSessionTag() + "_" + PsoSessionStamp() + ".csv"));
  ASSERT_TRUE(f.good());
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(f, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "# vel-pso-templates-used v4");
  EXPECT_EQ(lines[1].rfind("technique,pass,class,biasKind,predicted,used,vsHash,psHash,", 0), 0u);
  EXPECT_EQ(lines[2].rfind("0,0,d,0,0,0,0000000000000000,", 0), 0u);
  EXPECT_EQ(lines[5].rfind("255,0,0,0,0,0,", 0), 0u);
  EXPECT_NE(lines[2].find(",template,"), std::string::npos);
}

// Package hooks on two guest threads, the loading-screen switch and the
// workers at once (ThreadSanitizer).
TEST_F(PsoLoadingTest, ConcurrentPackageLoadsScreensAndWorkers) {
  std::vector<PsoRecord> rows;
  for (uint64_t i = 0; i < 64; ++i) rows.push_back(PackageRow(0x7000 + i, uint16_t(0x50 + i % 4)));
  WriteLocal("pso_drawn_t_many.csv", rows);
  PsoCachePrecache();
  std::atomic<bool> stop{false};
  std::thread screen([&] {
    for (int i = 0; i < 200; ++i) PsoCacheSetLoadingScreen(i % 2 == 0);
  });
  auto loader = [&](uint32_t first) {
    for (int i = 0; i < 200; ++i) {
      PsoCacheOnPackageLoad(first + i % 4, i % 3 == 0);
      PsoCacheHoldPackage(first + (i + 1) % 4);
    }
  };
  std::thread a(loader, 0x50), b(loader, 0x52);
  std::thread reader([&] {
    while (!stop.load()) {
      (void)PsoCacheLevelKnown();
      (void)psoLoadingMarks().lastPackage.load(std::memory_order_relaxed);
      (void)PsoPrecacheGetStats();
    }
  });
  screen.join();
  a.join();
  b.join();
  stop = true;
  reader.join();
  PsoPrecacheStop();
  EXPECT_NE(psoLoadingMarks().lastPackage.load(), 0u);
}

}  // namespace
