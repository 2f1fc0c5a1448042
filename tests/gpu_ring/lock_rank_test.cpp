// Lock ranks: the ring's own order passes, a producer inside the video lock
// trips the check.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <vector>

#include "gpu/render_thread/lock_rank.h"
#include "gpu/render_thread/render_ring.h"
#include "ring_doubles.h"

namespace {

using namespace vel::gpu;

std::atomic<int> g_rank_violations{0};
std::atomic<uint32_t> g_last_held{0}, g_last_taken{0};
void RecordRankViolation(LockRank held, LockRank taken) {
  g_last_held = uint32_t(held);
  g_last_taken = uint32_t(taken);
  ++g_rank_violations;
}

class LockRanks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rank_violations = 0;
    SetLockRankViolationHandler(&RecordRankViolation);
    SetLockRankChecking(true);
    tavel::test::InstallRingDoubles();
  }
  void TearDown() override {
    SetLockRankChecking(false);
    SetLockRankViolationHandler(nullptr);
  }
};

TEST_F(LockRanks, TheRingKeepsItsOrder) {
  StartRenderRing();
  for (uint32_t i = 0; i < 100; ++i) RenderThreadUnlock(i);
  uint64_t seq = 0;
  {
    RenderEnqueue present;
    present.slot->kind = kRenderPresent;
    present.slot->address = 0;
    seq = present.commit(true);
  }
  RenderThreadWait(seq);
  RenderThreadStop();
  EXPECT_TRUE(RenderThreadJoin(10'000'000'000));
  EXPECT_EQ(g_rank_violations.load(), 0);
}

TEST_F(LockRanks, AProducerInsideTheVideoLockTrips) {
  {
    RankedScope video(LockRank::kVideo);
    RenderEnqueue guard;  // the ring is not running: scratch, but the rank is still checked
  }
  EXPECT_EQ(g_rank_violations.load(), 1);
  EXPECT_EQ(g_last_held.load(), uint32_t(LockRank::kVideo));
  EXPECT_EQ(g_last_taken.load(), uint32_t(LockRank::kRingProducer));
  // Taken the right way round, nothing trips.
  {
    RenderEnqueue guard;
    RankedScope video(LockRank::kVideo);
  }
  EXPECT_EQ(g_rank_violations.load(), 1);
}

}  // namespace
