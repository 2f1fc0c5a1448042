// Several guest threads run narrow-phase tests at once, each with its own
// output records, while allocating and freeing primitives from the shared
// pool: results equal a single-thread run and the pool ends consistent.
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "xdk/xdk.h"
#include "memory/pool_row.h"
#include "physics/pair_collision/constants.h"
#include "physics/pair_collision/pair_collision.h"
#include "physics/pair_collision/pools.h"

namespace tavel::test {
namespace {

namespace pp = vel::physics::pools;

class NarrowConcurrency : public EngineTest {};

TEST_F(NarrowConcurrency, ThreadsMatchTheSingleThreadRun) {
  MakeManager();
  Store<float>(vel::physics::k::kSegmentParallelTau, 1e-5f);
  std::memset(static_cast<void*>(vel::base::Rec<vel::memory::BUPool>(base(), pp::kColPrim.descriptor)), 0, 56);
  vel::base::InitLock(ctx(), base(), pp::kColPrim.descriptor + 0x18);
  vel::memory::StartUpPool(ctx(), base(), pp::kColPrim, 8, 4);

  constexpr int kThreads = 4, kCases = 400;
  // Inputs: segment pairs (4 points) and sphere queries against one triangle.
  const uint32_t points = Alloc(kCases * 48);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-5, 5);
  for (uint32_t i = 0; i < kCases * 12; ++i) Store<float>(points + 4 * i, u(rng));
  // Reference: the test thread, one case after another.
  const uint32_t s = Alloc(4), t = Alloc(4);
  std::vector<float> want(kCases * 3);
  for (int n = 0; n < kCases; ++n) {
    const uint32_t p = points + 48 * n;
    want[3 * n] = Call<float>(&vel_PSShape_SqrDistSegmentSegment, s, t, p, p + 12, p + 24, p + 36);
    want[3 * n + 1] = Load<float>(s);
    want[3 * n + 2] = Load<float>(t);
  }
  std::vector<uint32_t> outs;
  for (int th = 0; th < kThreads; ++th) outs.push_back(Alloc(8));
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      auto bound = kiln::system::XThread::BindCurrent(0x10000, "narrow");
      PPCContext& c = bound->context();
      uint8_t* b = kiln::memory::VirtualMembase();
      std::vector<uint32_t> mine;
      for (int round = 0; round < 5; ++round) {
        for (int n = 0; n < kCases; ++n) {
          const uint32_t p = points + 48 * n, o = outs[th];
          const float d = vel::guest::Call<float>(&vel_PSShape_SqrDistSegmentSegment, c, b, o, o + 4, p, p + 12,
                                                  p + 24, p + 36);
          if (d != want[3 * n] || kiln::memory::Load<float>(b, o) != want[3 * n + 1] ||
              kiln::memory::Load<float>(b, o + 4) != want[3 * n + 2]) {
            ++mismatches;
          }
          if (n % 4 == 0) {
            const uint32_t prim = vel::guest::Call<uint32_t>(&vel_PSColPrim_Alloc, c, b);
            if (prim == 0) {
              ++failures;
            } else {
              kiln::memory::Store<uint32_t>(b, prim, 0x100u + th);  // owned by this thread
              mine.push_back(prim);
            }
          }
          if (n % 6 == 0 && !mine.empty()) {
            const uint32_t prim = mine.back();
            mine.pop_back();
            if (kiln::memory::Load<uint32_t>(b, prim) != 0x100u + th) ++failures;
            vel::guest::Call(&vel_PSColPrimPool_Free, c, b, prim);
          }
        }
      }
      for (uint32_t prim : mine) vel::guest::Call(&vel_PSColPrimPool_Free, c, b, prim);
      kiln::system::XThread::UnbindCurrent();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  auto* pool = vel::base::Rec<vel::memory::BUPool>(base(), pp::kColPrim.descriptor);
  EXPECT_EQ(pool->usedCount, 0u);
  // The page chain and the capacity agree (an emptied page stays only when
  // the rest had no room at that moment, which depends on the interleaving).
  uint32_t pages = 0, capacity = 0;
  for (uint32_t page = pool->firstPage; page; page = Load<uint32_t>(page)) {
    ++pages;
    capacity += Load<uint32_t>(page + 12);
  }
  EXPECT_EQ(capacity, uint32_t(pool->capacity));
  EXPECT_GE(pages, 1u);
}

}  // namespace
}  // namespace tavel::test
