// Tree box walks and broad-phase box queries from several guest threads at
// once on one fixed tree and one fixed broad phase: both only read them, each
// thread with its own visitor and mark array. Run under ThreadSanitizer by the
// CI's concurrent step.
#include <cstring>
#include <random>
#include <thread>

#include "broadphase_fixture.h"
#include "kiln/function_registry.h"
#include "memory/shared_pool.h"
#include "physics/queries_modules/bvtree_records.h"

namespace tavel::test {
namespace {

// Counts leaves into the visitor's own word +4.
void QsCountLeaf(PPCContext& c, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, c.r3.u32 + 4, kiln::memory::Load<uint32_t>(base, c.r3.u32 + 4) + 1);
  c.r3.u64 = 1;
}
void QsUnion(PPCContext& c, uint8_t* base) {
  for (uint32_t k = 0; k < 6; ++k) {
    const float x = kiln::memory::Load<float>(base, c.r3.u32 + 4 * k), y = kiln::memory::Load<float>(base, c.r4.u32 + 4 * k);
    kiln::memory::Store<float>(base, c.r5.u32 + 4 * k, k < 3 ? (x < y ? x : y) : (x > y ? x : y));
  }
}

class QueryStressTest : public BroadphaseTest {
 protected:
  template <typename Fn>
  static std::thread GuestThread(Fn fn) {
    return std::thread([fn] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "query stress");
      fn(th->context(), kiln::memory::VirtualMembase());
      kiln::system::XThread::UnbindCurrent();
    });
  }
};

TEST_F(QueryStressTest, TreeWalksAndBoxQueriesRunConcurrently) {
  Call(&vel_SharedPool48_Init);
  Double(vel::physics::bvtree::kBoxUnion, &QsUnion);
  const uint32_t root = Alloc(4), table = Alloc(8);
  Store<uint32_t>(table + 4, kiln::runtime::AssignSyntheticAddress("query stress visitor", &QsCountLeaf));
  std::mt19937 rng(209);
  std::uniform_real_distribution<float> pos(-500.0f, 500.0f), half(1.0f, 60.0f);
  const uint32_t object = Object();
  for (int i = 0; i < 400; ++i) {
    const float c[3] = {pos(rng), pos(rng), pos(rng)}, h = half(rng);
    const uint32_t leaf = Call<uint32_t>(&vel_SharedPool48_Alloc);
    auto* n = vel::base::Rec<PSBVNode>(base(), leaf);
    for (int k = 0; k < 3; ++k) n->boxMin[k] = c[k] - h, n->boxMax[k] = c[k] + h;
    n->child0 = 0, n->child1 = 0, n->user = 0;
    Call(&vel_PSBVTree_InsertLeaf, root, leaf);
    Add({c[0] - h, c[1] - h, c[2] - h}, {c[0] + h, c[1] + h, c[2] + h}, object);
  }
  // One query box for all threads: the whole middle of the world.
  const uint32_t box = Alloc(24);
  for (int k = 0; k < 3; ++k) Store<float>(box + 4 * k, -200.0f), Store<float>(box + 12 + 4 * k, 200.0f);
  const uint32_t n = Bp()->count;
  const uint32_t minPos = Alloc(12), maxPos = Alloc(12), qmin = Alloc(12), qmax = Alloc(12);
  Call(&vel_PSBroadphase_QuantizePoint, bp_, qmin, box, 0u);
  Call(&vel_PSBroadphase_QuantizePoint, bp_, qmax, box + 12, 1u);
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t first = 1, last = 2 * n;
    while (first < 2 * n + 1 && Axis(k)[first].value < Load<uint32_t>(qmin + 4 * k)) ++first;
    while (last > 0 && Axis(k)[last].value > Load<uint32_t>(qmax + 4 * k)) --last;
    Store<uint32_t>(minPos + 4 * k, first);
    Store<uint32_t>(maxPos + 4 * k, std::max(first, last));
  }

  constexpr int kThreads = 4, kRounds = 50;
  uint32_t visitors[kThreads], marks[kThreads], bounds[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    visitors[t] = Alloc(8);
    Store<uint32_t>(visitors[t], table);
    marks[t] = Alloc(4004);
    bounds[t] = Alloc(8);
  }
  // The single-threaded answers.
  Call(&vel_PSBVTree_QueryBox, root, box, visitors[0]);
  const uint32_t leavesOnce = Load<uint32_t>(visitors[0] + 4);
  Store<uint32_t>(visitors[0] + 4, 0);
  Store<uint32_t>(bounds[0], 0xFFFFFFFFu);
  Call(&vel_PSBroadphase_QueryBox, bp_, marks[0], minPos, maxPos, qmin, qmax, bounds[0], bounds[0] + 4);
  const std::vector<uint8_t> marksOnce(base() + marks[0], base() + marks[0] + 4001);
  ASSERT_GT(leavesOnce, 10u);

  std::vector<std::thread> threads;
  const uint32_t bp = bp_;
  for (int t = 0; t < kThreads; ++t) {
    const uint32_t visitor = visitors[t], mark = marks[t], bound = bounds[t];
    threads.push_back(GuestThread([=](PPCContext& c, uint8_t* base) {
      for (int r = 0; r < kRounds; ++r) {
        vel::guest::Call(&vel_PSBVTree_QueryBox, c, base, root, box, visitor);
        std::memset(base + mark, 0, 4001);
        kiln::memory::Store<uint32_t>(base, bound, 0xFFFFFFFFu);
        kiln::memory::Store<uint32_t>(base, bound + 4, 0u);
        vel::guest::Call(&vel_PSBroadphase_QueryBox, c, base, bp, mark, minPos, maxPos, qmin, qmax, bound, bound + 4);
      }
    }));
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(Load<uint32_t>(visitors[t] + 4), leavesOnce * kRounds);
    EXPECT_TRUE(std::equal(marksOnce.begin(), marksOnce.end(), base() + marks[t]));
  }
}

}  // namespace
}  // namespace tavel::test
