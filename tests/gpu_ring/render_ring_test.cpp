// The render command ring and render thread over replay doubles: sort runs,
// sequential batches, the full ring, the present wait, the stop and the
// producers' guard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "gpu/device_objects.h"
#include "gpu/render_thread/render_ring.h"
#include "gpu/video_state.h"
#include "render_doubles.h"
#include "ring_doubles.h"

namespace {

using namespace vel::gpu;
using tavel::test::Ring;

constexpr int64_t kJoinBudget = 10'000'000'000;

uint64_t EnqueueDraw(uint32_t id, uint32_t key, bool flush = false, uint32_t depth = 0, uint32_t colour0 = 0x1000) {
  RenderEnqueue guard;
  guard.slot->kind = kRenderDraw;
  guard.slot->draw.device = id;
  guard.slot->draw.vertexCount = key;
  guard.slot->draw.primitive = depth;
  guard.slot->draw.targets = TargetWords{};
  guard.slot->draw.targets.colour[0] = colour0;
  guard.slot->draw.targets.colourCount = 1;
  return guard.commit(flush);
}

uint64_t EnqueueClear(uint32_t id, bool flush = false) {
  RenderEnqueue guard;
  guard.slot->kind = kRenderClear;
  guard.slot->clear.device = id;
  return guard.commit(flush);
}

uint64_t EnqueuePresent(uint32_t frontBuffer) {
  RenderEnqueue guard;
  guard.slot->kind = kRenderPresent;
  guard.slot->address = frontBuffer;
  return guard.commit(true);
}

class RenderRing : public ::testing::Test {
 protected:
  void SetUp() override {
    tavel::test::InstallRingDoubles();
    {
      std::lock_guard<std::mutex> lock(Ring().mutex);
      Ring().replayed.clear();
      Ring().gateClosed = false;
      Ring().unlocks = 0;
      Ring().measureLag = false;
      Ring().unlockOrderBroken = false;
      Ring().lastUnlockByProducer.assign(8, 0);
    }
    StartRenderRing();
    ASSERT_TRUE(RenderThreadActive());
  }
  void TearDown() override {
    OpenGate();
    RenderThreadStop();
    EXPECT_TRUE(RenderThreadJoin(kJoinBudget));
    EXPECT_FALSE(RenderThreadActive());
  }

  // Holds the worker inside the replay of a clear, so that what is enqueued
  // next is published before the worker looks again.
  void CloseGate() {
    {
      std::lock_guard<std::mutex> lock(Ring().mutex);
      Ring().gateClosed = true;
    }
    EnqueueClear(0, true);
    std::unique_lock<std::mutex> lock(Ring().mutex);
    ASSERT_TRUE(Ring().changed.wait_for(lock, std::chrono::seconds(10), [] { return Ring().insideGate; }));
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(Ring().mutex);
    Ring().gateClosed = false;
    Ring().changed.notify_all();
  }
  std::vector<std::string> WaitReplayed(size_t n) {
    std::unique_lock<std::mutex> lock(Ring().mutex);
    EXPECT_TRUE(Ring().changed.wait_for(lock, std::chrono::seconds(30), [&] { return Ring().replayed.size() >= n; }));
    return Ring().replayed;
  }
};

TEST_F(RenderRing, SortRunReplaysByKeyStablyAndAClearSplitsIt) {
  CloseGate();
  EnqueueDraw(1, 9);
  EnqueueDraw(2, 3);
  EnqueueDraw(3, 5);
  EnqueueDraw(4, 5);  // equal keys keep commit order
  EnqueueDraw(5, 9);
  EnqueueClear(6);
  EnqueueDraw(7, 3, true);
  OpenGate();
  const std::vector<std::string> expected = {"C0", "D2", "D3", "D4", "D1", "D5", "C6", "D7"};
  EXPECT_EQ(WaitReplayed(expected.size()), expected);
}

TEST_F(RenderRing, RunsBreakOnTargetsAndDepthFunction) {
  CloseGate();
  EnqueueDraw(1, 9);
  EnqueueDraw(2, 3);
  EnqueueDraw(3, 1, false, 0, 0x2000);  // other targets: a new run
  EnqueueDraw(4, 0);                    // not sortable
  EnqueueDraw(5, 8, false, 2);
  EnqueueDraw(6, 4, true, 3);           // other depth compare function
  OpenGate();
  // D3 is a lone sortable draw: it opens a sequential batch with D4 that ends
  // before D5, which is again a lone run.
  const std::vector<std::string> expected = {"C0", "D2", "D1", "D3", "D4", "D5", "D6"};
  EXPECT_EQ(WaitReplayed(expected.size()), expected);
}

// The sort counters before a test (test cases may share one process).
std::pair<uint32_t, uint32_t> SortCounters() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return {state().perf.sortedA, state().perf.sortedB};
}

TEST_F(RenderRing, SixHundredDrawsReplayAsRunsOf512And88) {
  const auto [sortedA, sortedB] = SortCounters();
  CloseGate();
  for (uint32_t i = 0; i < 600; ++i) EnqueueDraw(i, 600 - i, i == 599);
  OpenGate();
  const std::vector<std::string> got = WaitReplayed(601);
  ASSERT_EQ(got.size(), 601u);
  std::vector<std::string> expected = {"C0"};
  for (int i = 511; i >= 0; --i) expected.push_back("D" + std::to_string(i));
  for (int i = 599; i >= 512; --i) expected.push_back("D" + std::to_string(i));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(SortCounters(), std::make_pair(sortedA + 600, sortedB + 2));
}

TEST_F(RenderRing, LoneSortableDrawJoinsSequentialBatch) {
  const auto [sortedA, sortedB] = SortCounters();
  CloseGate();
  EnqueueDraw(1, 5);
  EnqueueClear(2);
  EnqueueDraw(3, 0);
  EnqueueDraw(4, 7);
  EnqueueDraw(5, 2, true);
  OpenGate();
  const std::vector<std::string> expected = {"C0", "D1", "C2", "D3", "D5", "D4"};
  EXPECT_EQ(WaitReplayed(expected.size()), expected);
  EXPECT_EQ(SortCounters(), std::make_pair(sortedA + 2, sortedB + 1));
}

TEST_F(RenderRing, ConsumedAdvancesAtLeastEveryEightCommands) {
  CloseGate();
  {
    std::lock_guard<std::mutex> lock(Ring().mutex);
    Ring().measureLag = true;
    Ring().unlocks = 0;
    Ring().worstConsumedLag = 0;
    Ring().firstUnlockCommand = ReadRenderRingCounters().committed;
    Ring().lastUnlockByProducer.assign(8, 0);
  }
  for (uint32_t i = 1; i <= 200; ++i) RenderThreadUnlock(i);
  OpenGate();
  std::unique_lock<std::mutex> lock(Ring().mutex);
  ASSERT_TRUE(Ring().changed.wait_for(lock, std::chrono::seconds(10), [] { return Ring().unlocks == 200; }));
  EXPECT_LE(Ring().worstConsumedLag, 7u);
  EXPECT_GE(Ring().worstConsumedLag, 1u);  // consumed is not stored after every command
  EXPECT_FALSE(Ring().unlockOrderBroken);
  Ring().measureLag = false;
}

TEST_F(RenderRing, FullRingBlocksTheNextProducerUntilOneFinishes) {
  CloseGate();  // one command in flight
  for (uint32_t i = 1; i < kQueueSlots; ++i) RenderThreadUnlock(i);
  std::atomic<bool> done{false};
  std::thread late([&] {
    RenderThreadUnlock(kQueueSlots);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  OpenGate();
  late.join();
  EXPECT_TRUE(done.load());
  std::unique_lock<std::mutex> lock(Ring().mutex);
  EXPECT_TRUE(Ring().changed.wait_for(lock, std::chrono::seconds(10), [] { return Ring().unlocks == kQueueSlots; }));
}

TEST_F(RenderRing, AfterTheStopProducersTakeScratchAndQueuedCommandsAreDropped) {
  CloseGate();
  for (uint32_t i = 1; i < kQueueSlots; ++i) EnqueueDraw(i, 0);
  RenderThreadStop();
  const RenderRingCounters before = ReadRenderRingCounters();
  {
    RenderEnqueue guard;  // the ring is full, yet this returns at once
    EXPECT_TRUE(guard.dropped());
    EXPECT_EQ(guard.slot, RenderRingScratch());
    EXPECT_EQ(guard.commit(true), before.nextSequence);
  }
  const RenderRingCounters after = ReadRenderRingCounters();
  EXPECT_EQ(after.committed, before.committed);
  // The full-ring path showed the worker what was pending before it looked at the stop.
  EXPECT_EQ(after.published, before.committed);
  EXPECT_EQ(after.nextSequence, before.nextSequence + 1);
  RenderThreadWait(after.nextSequence + 100);  // returns at once after the stop
  OpenGate();
  EXPECT_TRUE(RenderThreadJoin(kJoinBudget));
  EXPECT_EQ(WaitReplayed(1), std::vector<std::string>{"C0"});
}

TEST_F(RenderRing, WaitForADrawReturnsAfterTheNextPresent) {
  const uint64_t drawSeq = EnqueueDraw(1, 0, true);
  WaitReplayed(1);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    RenderThreadWait(drawSeq);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  const uint64_t presentSeq = EnqueuePresent(0xA0001000);
  waiter.join();
  EXPECT_GE(ReadRenderRingCounters().presented, presentSeq);
  RenderThreadWait(presentSeq);  // already replayed: at once
  EXPECT_EQ(WaitReplayed(2), (std::vector<std::string>{"D1", "P2684358656"}));
}

TEST_F(RenderRing, UncommittedGuardLeavesItsSlotToTheNextProducer) {
  const RenderRingCounters before = ReadRenderRingCounters();
  RenderCommand* first = nullptr;
  {
    RenderEnqueue guard;
    first = guard.slot;
    guard.slot->kind = kRenderDraw;
  }
  EXPECT_EQ(ReadRenderRingCounters().committed, before.committed);
  RenderEnqueue next;
  EXPECT_EQ(next.slot, first);
  EXPECT_FALSE(next.dropped());
}

TEST_F(RenderRing, RetireParksTheBufferAndNullEnqueuesNothing) {
  const RenderRingCounters before = ReadRenderRingCounters();
  RenderThreadRetire(nullptr);
  EXPECT_EQ(ReadRenderRingCounters().committed, before.committed);
  auto buffer = std::make_unique<tavel::test::FakeBuffer>(plume::RenderBufferDesc{});
  plume::RenderBuffer* raw = buffer.get();
  RenderThreadRetire(std::move(buffer));
  RenderThreadWait(EnqueuePresent(0));
  std::lock_guard<std::mutex> lock(state().mutex);
  const auto& parked = state().parking[state().currentSlot].buffers;
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0].get(), raw);
}

TEST_F(RenderRing, RetireAfterTheStopKeepsTheBufferUntilExit) {
  RenderThreadStop();
  const int destroyedBefore = tavel::test::DestroyedObjects();
  RenderThreadRetire(std::make_unique<tavel::test::FakeBuffer>(plume::RenderBufferDesc{}));
  EXPECT_EQ(tavel::test::DestroyedObjects(), destroyedBefore);  // neither lost nor destroyed under the GPU
}

TEST_F(RenderRing, FourProducersKeepTheirOrder) {
  {
    std::lock_guard<std::mutex> lock(Ring().mutex);
    Ring().unlocks = 0;
    Ring().lastUnlockByProducer.assign(8, 0);
    Ring().unlockOrderBroken = false;
  }
  constexpr uint32_t kPerProducer = 100000;
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < 4; ++p) {
    producers.emplace_back([p] {
      for (uint32_t k = 1; k <= kPerProducer; ++k) RenderThreadUnlock((p << 24) | k);
    });
  }
  for (auto& t : producers) t.join();
  std::unique_lock<std::mutex> lock(Ring().mutex);
  ASSERT_TRUE(
      Ring().changed.wait_for(lock, std::chrono::seconds(120), [] { return Ring().unlocks == 4 * kPerProducer; }));
  EXPECT_FALSE(Ring().unlockOrderBroken);
  for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(Ring().lastUnlockByProducer[p], kPerProducer);
}

TEST_F(RenderRing, StartStopJoinLoop) {
  for (int i = 0; i < 20; ++i) {
    RenderThreadWait(EnqueuePresent(i));
    RenderThreadStop();
    ASSERT_TRUE(RenderThreadJoin(kJoinBudget));
    EXPECT_FALSE(RenderThreadActive());
    StartRenderRing();
    StartRenderRing();  // a second start while running does nothing
    ASSERT_TRUE(RenderThreadActive());
  }
}

}  // namespace
