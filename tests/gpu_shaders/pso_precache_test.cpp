// Precache workers: worker counts, lane order, promotion and refusals,
// the screen token, stop with queued work, and the load token.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gpu/pipeline/pso_precache.h"
#include "gpu/pipeline/pso_records.h"
#include "pso_worker_gate.h"

namespace {

using namespace vel::gpu;
using namespace tavel::test;

class PsoPrecacheTest : public ::testing::Test {
 protected:
  void SetUp() override { UseGatedPsoWorkers(); }
  void TearDown() override { ReleaseGatedPsoWorkers(); }
  void BlockWorker() { ASSERT_TRUE(BlockPsoWorker()); }
};

TEST(PsoWorkerCount, FromPhysicalCores) {
  const struct {
    uint32_t cores, workers;
  } rows[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {9, 7}, {10, 8}, {12, 8}, {64, 8}};
  for (const auto& r : rows) EXPECT_EQ(PsoWorkerCountFor(r.cores), r.workers) << r.cores;
}

TEST_F(PsoPrecacheTest, StartsOnceWithTheWorkerCount) {
  SetPsoCoreCountForTesting(6);
  PsoPrecacheStart();
  PsoPrecacheStart();
  EXPECT_EQ(PsoPrecacheGetStats().workerCount, 4u);
}

TEST_F(PsoPrecacheTest, LowestLaneFirstFifoWithinALane) {
  BlockWorker();
  auto token = std::make_shared<CompileToken>();
  EXPECT_TRUE(PsoPrecacheEnqueue(GateRecord(0x21), PsoSource::kPredicted, PsoLane::kBg, token));
  EXPECT_TRUE(PsoPrecacheEnqueue(GateRecord(0x11), PsoSource::kPredicted, PsoLane::kPrio, token));
  EXPECT_TRUE(PsoPrecacheEnqueue(GateRecord(0x01), PsoSource::kLocalCsv, PsoLane::kRecorded, token));
  EXPECT_TRUE(PsoPrecacheEnqueue(GateRecord(0x02), PsoSource::kLocalCsv, PsoLane::kRecorded, token));
  const PsoPrecacheStats s = PsoPrecacheGetStats();
  EXPECT_EQ(s.pendingRecorded, 2u);
  EXPECT_EQ(s.pendingPrio, 1u);
  EXPECT_EQ(s.pendingBg, 1u);
  EXPECT_EQ(token->pending.load(), 4u);
  g_psoGateOpen = true;
  WaitPsoToken(token);
  EXPECT_EQ(token->pending.load(), 0u);
  EXPECT_EQ(GatedPsoBuilt(), (std::vector<uint64_t>{0xF00, 0x01, 0x02, 0x11, 0x21}));
  EXPECT_EQ(PsoPrecacheGetStats().built, 5u);
  EXPECT_EQ(PsoPrecacheGetStats().queuedTotal, 5u);
}

TEST_F(PsoPrecacheTest, PromotedKeyIsBuiltOnceFromTheUrgentItem) {
  BlockWorker();
  auto bg = std::make_shared<CompileToken>(), urgent = std::make_shared<CompileToken>();
  EXPECT_TRUE(PsoPrecacheEnqueue(GateRecord(0x55), PsoSource::kCompiledIn, PsoLane::kBg, bg));
  EXPECT_TRUE(PsoPrecacheEnqueue(GateRecord(0x55), PsoSource::kPredicted, PsoLane::kRecorded, urgent));
  PsoSource source{};
  ASSERT_TRUE(PsoPrecacheKnown(HashPipelineState(GateRecord(0x55).state), &source));
  EXPECT_EQ(source, PsoSource::kPredicted);
  EXPECT_EQ(bg->pending.load(), 1u);
  g_psoGateOpen = true;
  WaitPsoToken(bg);
  WaitPsoToken(urgent);
  EXPECT_EQ(bg->pending.load(), 0u);  // the superseded item released its token
  EXPECT_EQ(urgent->pending.load(), 0u);
  EXPECT_EQ(GatedPsoBuilt(), (std::vector<uint64_t>{0xF00, 0x55}));
}

TEST_F(PsoPrecacheTest, RefusalsLeaveTokensAlone) {
  BlockWorker();
  auto token = std::make_shared<CompileToken>();
  ASSERT_TRUE(PsoPrecacheEnqueue(GateRecord(0x66), PsoSource::kCompiledIn, PsoLane::kPrio, token));
  // Same lane, then a less urgent lane: refused.
  EXPECT_FALSE(PsoPrecacheEnqueue(GateRecord(0x66), PsoSource::kCompiledIn, PsoLane::kPrio, token));
  EXPECT_FALSE(PsoPrecacheEnqueue(GateRecord(0x66), PsoSource::kCompiledIn, PsoLane::kBg, token));
  EXPECT_EQ(token->pending.load(), 1u);
  g_psoGateOpen = true;
  WaitPsoToken(token);
  // Built: refused on every lane, the most urgent included.
  EXPECT_FALSE(PsoPrecacheEnqueue(GateRecord(0x66), PsoSource::kCompiledIn, PsoLane::kRecorded, token));
  EXPECT_EQ(token->pending.load(), 0u);
  EXPECT_EQ(PsoPrecacheGetStats().queuedTotal, 2u);
}

TEST_F(PsoPrecacheTest, ScreenTokenCountsLanesZeroAndOneOnly) {
  EXPECT_EQ(PsoPrecacheScreenToken(), nullptr);
  BlockWorker();
  PsoPrecacheSetLoading(true);
  CompileTokenRef screen = PsoPrecacheScreenToken();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->pending.load(), 0u);
  PsoPrecacheEnqueue(GateRecord(0x70), PsoSource::kCompiledIn, PsoLane::kRecorded, nullptr);
  PsoPrecacheEnqueue(GateRecord(0x71), PsoSource::kPredicted, PsoLane::kPrio, nullptr);
  PsoPrecacheEnqueue(GateRecord(0x72), PsoSource::kPredicted, PsoLane::kBg, nullptr);
  EXPECT_EQ(screen->pending.load(), 2u);
  PsoPrecacheSetLoading(false);
  EXPECT_EQ(PsoPrecacheScreenToken(), nullptr);
  g_psoGateOpen = true;
  WaitPsoToken(screen);  // queued work kept its reference
  EXPECT_EQ(screen->pending.load(), 0u);
}

TEST_F(PsoPrecacheTest, StopWithQueuedWorkReleasesTokensAndRefusesLaterWork) {
  BlockWorker();
  PsoPrecacheBeginLoad();
  CompileTokenRef token = PsoPrecacheCurrentToken();
  for (uint64_t i = 0; i < 100; ++i)
    ASSERT_TRUE(PsoPrecacheEnqueue(GateRecord(0x1000 + i), PsoSource::kCompiledIn, PsoLane::kBg, token));
  EXPECT_EQ(token->pending.load(), 100u);
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_psoGateOpen = true;  // the build in progress finishes first
  });
  PsoPrecacheStop();
  opener.join();
  EXPECT_EQ(token->pending.load(), 0u);
  EXPECT_TRUE(PsoPrecacheWaitLoad(0));
  EXPECT_EQ(GatedPsoBuilt(), (std::vector<uint64_t>{0xF00}));
  EXPECT_FALSE(PsoPrecacheEnqueue(GateRecord(0x2000), PsoSource::kCompiledIn, PsoLane::kRecorded, token));
  EXPECT_EQ(token->pending.load(), 0u);
  // The refused key is still known.
  EXPECT_TRUE(PsoPrecacheKnown(HashPipelineState(GateRecord(0x2000).state), nullptr));
  PsoPrecacheEndLoad();
}

TEST_F(PsoPrecacheTest, WaitLoad) {
  EXPECT_TRUE(PsoPrecacheWaitLoad(0));  // no token
  PsoPrecacheBeginLoad();
  EXPECT_TRUE(PsoPrecacheWaitLoad(0));  // nothing pending
  BlockWorker();
  ASSERT_TRUE(PsoPrecacheEnqueue(GateRecord(0x80), PsoSource::kPredicted, PsoLane::kPrio,
                                 PsoPrecacheCurrentToken()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PsoPrecacheWaitLoad(0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  g_psoGateOpen = true;
  EXPECT_TRUE(PsoPrecacheWaitLoad(5000));
  PsoPrecacheEndLoad();
  EXPECT_EQ(PsoPrecacheCurrentToken(), nullptr);
}

}  // namespace
