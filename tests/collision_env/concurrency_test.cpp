// Gathers and sweeps of one environment from several guest threads at once:
// the walks read shared data, the stamps change only under the
// environment's lock. Run under ThreadSanitizer by the CI's concurrent step.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "env_fixture.h"
#include "kiln/system/xthread.h"

namespace tavel::test {
namespace {

class EnvConcurrencyTest : public RandomEnvTest {};

// Threads 0 and 1 gather, thread 2 gathers triangles in a view, thread 3
// searches nearest points (the region test answers no nearer point); every
// gather still finds its triangles, whatever the others stamp meanwhile.
TEST_F(EnvConcurrencyTest, ThreadsGatherOneEnvironmentAtOnce) {
  Double(vel::physics::env::kNearestTestTriangle, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
  uint32_t planes = Alloc(6 * 16), eye = Alloc(12), viewOut = Alloc(2 * 4 * 16384), nearest = Alloc(152 + 16);
  for (int p = 0; p < 6; ++p) {
    Store<float>(planes + 16 * p + 4 * (p / 2), p % 2 ? -1.0f : 1.0f);
    Store<float>(planes + 16 * p + 12, -10.0f);
  }
  Store<float>(nearest + 0x24, 20.0f);  // search radius
  Store<uint32_t>(nearest + 0x28, 7);   // category mask
  for (uint32_t d : {0x38u, 0x54u, 0x64u}) Store<float>(nearest + d, -100.0f);
  constexpr int kThreads = 4, kRounds = 300;
  constexpr uint32_t kThreadScratch = 160u << 10;  // the view gather takes 128 KiB
  std::mt19937 rng(9);
  uint32_t e = RandomEnv(rng, 400, 0);
  // Each thread's sphere query, outputs, counts and scratch stack.
  struct Slot {
    uint32_t query, out, counts, scratch;
    uint32_t expected = 0;
  };
  std::vector<Slot> slots(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    Slot& s = slots[t];
    s.query = Alloc(sizeof(PSEnvSphereQuery));
    s.out = Alloc(4 * 4096);
    s.counts = Alloc(12);
    s.scratch = Alloc(kThreadScratch);
    auto* q = Rec<PSEnvSphereQuery>(s.query);
    q->centre[0] = float(t * 4 - 6);
    q->radius = 6.0f;
    q->categoryMask = 7;
    q->triangles = s.out;
    q->triangleCapacity = 4096;
    Call(&vel_PSCollisionEnv_GatherSphere, e, s.query, 0u, 0u, 0u, s.counts, s.counts + 4, s.counts + 8);
    s.expected = Load<uint32_t>(s.counts);
    ASSERT_GT(s.expected, 0u);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    Slot s = slots[t];
    threads.push_back(std::thread([=, &wrong] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "environment gathers");
      PPCContext& c = th->context();
      uint8_t* base = kiln::memory::VirtualMembase();
      auto* data = vel::base::Rec<MTStaticThreadData>(base, vel::base::ThreadData(c, base));
      data->scratchBase = s.scratch;
      data->scratchCapacity = kThreadScratch;
      data->scratchUsed = 0;
      for (int r = 0; r < kRounds; ++r) {
        if (t == 2) {
          kiln::memory::Store<uint32_t>(base, s.counts, 0);
          vel::guest::Call(&vel_PSCollisionEnv_GatherInView, c, base, e, planes, eye, s.counts, viewOut,
                           viewOut + 4 * 16384, 7u);
          continue;
        }
        if (t == 3) {
          kiln::memory::Store<float>(base, s.counts, 20.0f);
          vel::guest::Call<uint8_t>(&vel_PSCollisionEnv_NearestPoint, c, base, e, nearest, s.counts, s.counts + 4);
          continue;
        }
        vel::guest::Call(&vel_PSCollisionEnv_GatherSphere, c, base, e, s.query, 0u, 0u, 0u, s.counts, s.counts + 4,
                         s.counts + 8);
        if (kiln::memory::Load<uint32_t>(base, s.counts) != s.expected) ++wrong;
      }
      kiln::system::XThread::UnbindCurrent();
    }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Rec<PSCollisionEnv>(e)->queryStamp, vel::physics::env::kStartStamp + kThreads * (kRounds + 1));
}

}  // namespace
}  // namespace tavel::test
