// The unlock table: sequence numbers, the per-thread cache, and the three
// ways an unlock reaches the texture side (ring, inline, deferred by epoch).
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "gpu/draw/resource_unlocks.h"
#include "gpu/render_thread/render_ring.h"
#include "gpu/video_state.h"
#include "held_mutex.h"
#include "ring_doubles.h"

namespace {

using namespace vel::gpu;
using tavel::test::Ring;

uint64_t UnlocksSeen() {
  std::lock_guard<std::mutex> lock(Ring().mutex);
  return Ring().unlocks;
}

class ResourceUnlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    tavel::test::InstallRingDoubles();
    std::lock_guard<std::mutex> lock(Ring().mutex);
    Ring().unlocks = 0;
    Ring().measureLag = false;
    Ring().lastUnlockByProducer.assign(8, 0);
  }
};

TEST_F(ResourceUnlocks, SequencesGrowWithEveryUnlockAndTheCacheFollows) {
  const uint32_t a = 0x40001020, b = 0x40001040;  // different cache entries
  const uint32_t c = 0x40001120;                   // shares a's cache entry (bits 5-7)
  EXPECT_EQ(ResourceUnlockSeq(a), 0u);
  EXPECT_EQ(ResourceUnlockSeq(a), 0u);  // cached
  NotifyResourceUnlocked(a);
  const uint64_t sa = ResourceUnlockSeq(a);
  EXPECT_GT(sa, 0u);
  NotifyResourceUnlocked(b);
  EXPECT_EQ(ResourceUnlockSeq(b), sa + 1);
  EXPECT_EQ(ResourceUnlockSeq(a), sa);
  EXPECT_EQ(ResourceUnlockSeq(c), 0u);  // evicts a's entry
  NotifyResourceUnlocked(a);
  EXPECT_EQ(ResourceUnlockSeq(a), sa + 2);
  EXPECT_EQ(ResourceUnlockSeq(c), 0u);
  // Without a render thread and with the lock free, each was applied inline.
  EXPECT_EQ(UnlocksSeen(), 3u);
  // Another thread sees the same numbers through its own cache.
  uint64_t seen = 0;
  std::thread other([&] { seen = ResourceUnlockSeq(a); });
  other.join();
  EXPECT_EQ(seen, sa + 2);
}

TEST_F(ResourceUnlocks, BusyVideoLockOnlyRaisesTheEpoch) {
  tavel::test::HeldMutex holder(state().mutex);
  const uint64_t epoch = state().textureCacheEpoch.load();
  NotifyResourceUnlocked(0x40002000);
  EXPECT_EQ(state().textureCacheEpoch.load(), epoch + 1);
  EXPECT_EQ(UnlocksSeen(), 0u);
  EXPECT_NE(ResourceUnlockSeq(0x40002000), 0u);  // the next upload check still sees it
}

TEST_F(ResourceUnlocks, WithARenderThreadTheWorkerApplies) {
  StartRenderRing();
  const RenderRingCounters before = ReadRenderRingCounters();
  NotifyResourceUnlocked(0x40003000);
  EXPECT_EQ(ReadRenderRingCounters().committed, before.committed + 1);
  {
    std::unique_lock<std::mutex> lock(Ring().mutex);
    EXPECT_TRUE(Ring().changed.wait_for(lock, std::chrono::seconds(10), [] { return Ring().unlocks == 1; }));
  }
  RenderThreadStop();
  EXPECT_TRUE(RenderThreadJoin(10'000'000'000));
}

}  // namespace
