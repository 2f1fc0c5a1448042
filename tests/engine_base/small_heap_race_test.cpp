// The per-frame service deletes empty overflow small heaps while other
// threads allocate and free. A thread about to allocate from the current
// small heap, or still inside a heap whose last block it just freed, must
// never find that heap handed back to the general heap.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace tavel::test {
namespace {

class SmallHeapRaceTest : public EngineTest {
 protected:
  // Fills heap B until an overflow heap is current, then frees everything:
  // the overflow heap is empty and heap B has room again, so the next frame
  // service makes heap B current and may delete the overflow heap.
  uint32_t EmptyOverflowHeap() {
    MakeManager();
    std::vector<uint32_t> blocks;
    while (Mgr()->chainHead == Mgr()->currentSmall) blocks.push_back(MMAlloc(240));
    uint32_t overflow = Mgr()->currentSmall;
    for (uint32_t p : blocks) MMFree(p);
    EXPECT_EQ(Heap(overflow)->used, 256u);
    return overflow;
  }
  bool InChain(uint32_t heap) {
    for (uint32_t h = Mgr()->chainHead; h; h = Load<uint32_t>(h + 108)) {
      if (h == heap) return true;
    }
    return false;
  }
  // Runs fn on a new guest thread.
  template <typename Fn>
  std::thread Guest(Fn fn) {
    return std::thread([fn] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "race");
      fn(th->context(), kiln::memory::VirtualMembase());
      kiln::system::XThread::UnbindCurrent();
    });
  }
  bool WaitForWaiter(uint32_t lock) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<int32_t>(vel::mem::AtomicLoad32(base(), lock + 12)) < 1) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

// A thread takes the current (overflow) heap for a small allocation and
// waits for that heap's lock; meanwhile a frame service switches back to heap
// B. The overflow heap must survive and hold the thread's block.
TEST_F(SmallHeapRaceTest, AllocationFromCurrentHeapSurvivesFrameService) {
  uint32_t overflow = EmptyOverflowHeap();
  uint32_t lock = overflow + 12;
  vel::base::Lock(ctx(), base(), lock);  // the allocator will have to wait inside
  std::atomic<uint32_t> block{0};
  std::atomic<bool> allocated{false};
  std::thread allocator = Guest([&](PPCContext& c, uint8_t* b) {
    block = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_Alloc, c, b, 32u, 16u, 0xFFFFFFFFu, 0u);
    allocated = true;
  });
  ASSERT_TRUE(WaitForWaiter(lock));
  std::thread frame = Guest([&](PPCContext& c, uint8_t* b) {
    vel::guest::Call(&vel_Engine_WaitLogicThreads, c, b);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a service that does not wait
  vel::base::Unlock(ctx(), base(), lock);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!allocated && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!allocated) {
    // Deleting the heap closed the semaphore the allocator waits on: it never
    // wakes, and its thread cannot be joined.
    ADD_FAILURE() << "the allocating thread never came back: its heap was deleted under it";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  allocator.join();
  frame.join();
  ASSERT_NE(block.load(), 0u);
  uint32_t owner = Header(block)->heap;
  EXPECT_EQ(owner, overflow);
  EXPECT_TRUE(InChain(owner)) << "the block lies in a heap that was handed back";
  EXPECT_EQ(Mgr()->currentSmall, Small());
  EXPECT_TRUE(Check(General()));
  for (uint32_t h = Mgr()->chainHead; h; h = Load<uint32_t>(h + 108)) EXPECT_TRUE(Check(h));
  MMFree(block);
  Call(&vel_Engine_WaitLogicThreads);
  EXPECT_FALSE(InChain(overflow));
}

// A thread that freed an overflow heap's last block is still inside the
// heap's lock: the frame service leaves the heap for a later frame.
TEST_F(SmallHeapRaceTest, HeapWhoseLockIsHeldIsNotDeleted) {
  uint32_t overflow = EmptyOverflowHeap();
  uint32_t general_used = Heap(General())->used;
  vel::base::Lock(ctx(), base(), overflow + 12);
  std::thread frame = Guest([](PPCContext& c, uint8_t* b) { vel::guest::Call(&vel_Engine_WaitLogicThreads, c, b); });
  frame.join();
  EXPECT_EQ(Mgr()->currentSmall, Small());
  EXPECT_TRUE(InChain(overflow));
  EXPECT_EQ(Heap(General())->used, general_used);
  vel::base::Unlock(ctx(), base(), overflow + 12);
  Call(&vel_Engine_WaitLogicThreads);
  EXPECT_FALSE(InChain(overflow));
  EXPECT_EQ(Heap(General())->used, general_used - 65648 - 16);
  EXPECT_TRUE(Check(General()));
}

// Threads allocate and free small blocks across heap B and overflow heaps
// while the main thread runs the frame service: every block keeps its bytes
// and every heap stays consistent.
TEST_F(SmallHeapRaceTest, FrameServiceAgainstSmallAllocations) {
  MakeManager();
  std::vector<uint32_t> fill;  // heap B nearly full, so overflow heaps come and go
  while (Heap(Small())->used < 0x200000 - 0x4000) fill.push_back(MMAlloc(240));
  constexpr int kThreads = 3, kOps = 20000;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(Guest([&, t](PPCContext& c, uint8_t* b) {
      std::vector<std::pair<uint32_t, uint32_t>> mine;
      uint32_t seed = 77 + t;
      for (int op = 0; op < kOps; ++op) {
        seed = seed * 1664525u + 1013904223u;
        if (mine.size() < 200 && (mine.empty() || (seed >> 16) % 3 != 0)) {
          uint32_t size = 16 + (seed >> 8) % 241;
          uint32_t p = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_Alloc, c, b, size, 16u, 0xFFFFFFFFu, 0u);
          if (p == 0) { ++failures; continue; }
          std::memset(kiln::memory::Translate(b, p), t + 1, size);
          mine.emplace_back(p, size);
        } else {
          // Free in bursts so that overflow heaps empty out.
          size_t burst = (seed >> 4) % 8 == 0 ? mine.size() : 1;
          for (size_t k = 0; k < burst; ++k) {
            auto [p, size] = mine.back();
            const uint8_t* bytes = kiln::memory::Translate(b, p);
            for (uint32_t i = 0; i < size; i += 13) if (bytes[i] != t + 1) ++failures;
            vel::guest::Call(&vel_MMMemoryMgr_FreeArray, c, b, p);
            mine.pop_back();
          }
        }
      }
      for (auto [p, size] : mine) vel::guest::Call(&vel_MMMemoryMgr_FreeArray, c, b, p);
    }));
  }
  std::thread frames = Guest([&](PPCContext& c, uint8_t* b) {
    while (!stop) vel::guest::Call(&vel_Engine_WaitLogicThreads, c, b);
  });
  for (auto& th : threads) th.join();
  stop = true;
  frames.join();
  EXPECT_EQ(failures.load(), 0);
  for (uint32_t p : fill) MMFree(p);
  Call(&vel_Engine_WaitLogicThreads);
  Call(&vel_Engine_WaitLogicThreads);
  EXPECT_EQ(Mgr()->small.chainNext, 0u);
  EXPECT_EQ(Heap(Small())->used, 256u);
  EXPECT_TRUE(Check(General()));
  EXPECT_TRUE(Check(Small()));
}

}  // namespace
}  // namespace tavel::test
