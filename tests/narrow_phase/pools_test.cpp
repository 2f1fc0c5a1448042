// The physics pools: reuse, page release by the count rule, the bump area
// after a release, an exhausted heap, and the request table's emptying.
#include <cstring>
#include <thread>

#include "base/record.h"
#include "base/thread_data.h"
#include "engine_fixture.h"
#include "memory/pool48.h"
#include "physics/pair_collision/pools.h"

namespace tavel::test {
namespace {

namespace pp = vel::physics::pools;
using vel::memory::BUPool;
using vel::memory::BUPoolPage;

class PhysicsPools : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    for (uint32_t pool : {pp::kColPrim.descriptor, pp::kEnvInstances, pp::kRequests}) {
      std::memset(static_cast<void*>(P(pool)), 0, sizeof(BUPool));
      P(pool)->lock.spinCount = 4000;
    }
  }
  BUPool* P(uint32_t pool) { return vel::base::Rec<BUPool>(base(), pool); }
  BUPoolPage* Page(uint32_t page) { return vel::base::Rec<BUPoolPage>(base(), page); }
  BUPool* Prims() { return P(pp::kColPrim.descriptor); }
  // World creation's set-up of the primitive pool, with small pages.
  void StartPrims(uint32_t first, uint32_t later) { vel::memory::StartUpPool(ctx(), base(), pp::kColPrim, first, later); }
  uint32_t Take() { return Call<uint32_t>(&vel_PSColPrimPool_Alloc); }
  void Give(uint32_t e) { Call(&vel_PSColPrimPool_Free, e); }
};

TEST_F(PhysicsPools, FreedElementOfTheFirstPageIsReused) {
  StartPrims(4, 2);
  const uint32_t first = Prims()->firstPage;
  const uint32_t a = Take(), b = Take(), c = Take();
  EXPECT_EQ(a, first + 32);
  EXPECT_EQ(c, first + 32 + 2 * 240);
  EXPECT_EQ(Load<uint32_t>(b + 236), first);  // the page word after the 236-byte record
  Give(b);
  EXPECT_EQ(Take(), b);
  EXPECT_EQ(Prims()->usedCount, 3u);
}

TEST_F(PhysicsPools, PageReleasedOnlyWhileTheRestHasRoom) {
  StartPrims(4, 2);
  const uint32_t first = Prims()->firstPage;
  uint32_t e[5];
  for (uint32_t& x : e) x = Take();  // the fifth opens a second page of 2
  const uint32_t second = Prims()->lastPage;
  ASSERT_NE(second, first);
  EXPECT_EQ(Prims()->capacity, 6u);
  Give(e[4]);  // used 4, capacity - 2 = 4: not below, the page stays
  EXPECT_EQ(Prims()->lastPage, second);
  EXPECT_EQ(Prims()->capacity, 6u);
  EXPECT_EQ(Take(), e[4]);
  Give(e[0]);
  Give(e[4]);  // used 3 < 4: released, with its bump area
  EXPECT_EQ(Prims()->lastPage, first);
  EXPECT_EQ(Prims()->capacity, 4u);
  EXPECT_EQ(Prims()->freshCount, 0u);
  EXPECT_EQ(Page(first)->next, 0u);
  EXPECT_EQ(Take(), e[0]);  // the freed element first
  // No freed element and bump count 0: a fresh page of the page size.
  const uint32_t fresh = Take();
  EXPECT_NE(Prims()->lastPage, first);
  EXPECT_EQ(fresh, Prims()->lastPage + 32);
  EXPECT_EQ(Page(Prims()->lastPage)->slotCount, 2u);
  EXPECT_EQ(Prims()->freshCount, 1u);
}

// Freeing 0 returns before the lock: with the lock held by another thread it
// still comes back at once.
TEST_F(PhysicsPools, FreeOfZeroTakesNoLock) {
  StartPrims(4, 2);
  Store<uint32_t>(pp::kColPrim.descriptor + 0x18, 0x7777);  // owner: another thread
  Store<uint32_t>(pp::kColPrim.descriptor + 0x18 + 4, 1);
  Call(&vel_PSColPrimPool_Free, 0u);
  Call(&vel_PSRequestPool_Free, 0u);
  EXPECT_EQ(Prims()->usedCount, 0u);
  Store<uint32_t>(pp::kColPrim.descriptor + 0x18, 0);
  Store<uint32_t>(pp::kColPrim.descriptor + 0x18 + 4, 0);
}

// The heap refuses the page: the allocation answers 0, the pool record is
// unchanged, and nothing is written at guest page 0 (never committed, so a
// page header written there would fault). The wrapper leaves the thread's
// heap-tag stack as it was.
TEST_F(PhysicsPools, ExhaustedHeapAnswersZeroAndChangesNothing) {
  StartPrims(2, 2);
  Take(), Take();
  Prims()->growCount = 0x04000000;  // a page far beyond the heap: refused
  Heap(General())->flags = 0;       // refuse without the fatal assertion
  BUPool before;
  std::memcpy(static_cast<void*>(&before), Prims(), sizeof(before));
  const uint32_t thread = vel::base::ThreadData(ctx(), base());
  const uint32_t tags = Load<uint32_t>(thread + 4);
  EXPECT_EQ(Call<uint32_t>(&vel_PSColPrim_Alloc), 0u);
  EXPECT_EQ(std::memcmp(&before, Prims(), sizeof(before)), 0);
  EXPECT_EQ(Load<uint32_t>(thread + 4), tags);
}

TEST_F(PhysicsPools, FixedCountPagesOfTheOtherTwoPools) {
  Call(&vel_PSEnvColPrimInstances_AddPage);
  Call(&vel_PSRequestPool_AddPage);
  const uint32_t env = P(pp::kEnvInstances)->firstPage, req = P(pp::kRequests)->firstPage;
  EXPECT_EQ(P(pp::kEnvInstances)->capacity, 24u);
  EXPECT_EQ(P(pp::kEnvInstances)->freshCount, 24u);
  EXPECT_EQ(Load<uint32_t>(env + 32 + 23 * 96 + 88), env);
  EXPECT_EQ(P(pp::kRequests)->capacity, 16u);
  EXPECT_EQ(Load<uint32_t>(req + 32 + 15 * 304 + 292), req);
  EXPECT_EQ(env % 16, 0u);
  EXPECT_EQ(req % 16, 0u);
}

TEST_F(PhysicsPools, EmptyingTheRequestTableFreesEveryChainTwiceSafely) {
  Call(&vel_PSRequestPool_AddPage);
  auto take = [&] {
    return vel::memory::pool48::Take(
        ctx(), base(), pp::kRequests, [](PPCContext&, uint8_t*, uint32_t, uint32_t) {}, pp::kRequestItems);
  };
  const uint32_t r1 = take(), r2 = take(), r3 = take();
  const uint32_t table = Alloc(40), buckets = Alloc(12);
  Store<uint32_t>(table + 4, 3);
  Store<uint32_t>(table + 20, buckets);
  Store<uint32_t>(buckets, r1);
  Store<uint32_t>(buckets + 4, 0);
  Store<uint32_t>(buckets + 8, r3);
  Store<uint32_t>(r1 + 284, r2);
  Store<uint32_t>(r2 + 284, 0);
  Store<uint32_t>(r3 + 284, 0);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(table + 24 + 4 * i, 9);
  Call(&vel_PSRequestTable_Clear, table);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Load<uint32_t>(buckets + 4 * i), 0u);
  EXPECT_EQ(P(pp::kRequests)->usedCount, 0u);
  // Freed in chain order r1, r2, then r3: r3 heads the free list, then r2, r1.
  const uint32_t page = P(pp::kRequests)->firstPage;
  EXPECT_EQ(Page(page)->freeList, r3);
  EXPECT_EQ(Load<uint32_t>(r3), r2);
  EXPECT_EQ(Load<uint32_t>(r2), r1);
  const uint32_t want[4] = {1, 1, 0, 0};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Load<uint32_t>(table + 24 + 4 * i), want[i]);
  // The second emptying finds empty buckets and only resets the counters.
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(table + 24 + 4 * i, 9);
  Call(&vel_PSRequestTable_Clear, table);
  EXPECT_EQ(Page(page)->freeList, r3);
  EXPECT_EQ(P(pp::kRequests)->usedCount, 0u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Load<uint32_t>(table + 24 + 4 * i), want[i]);
}

}  // namespace
}  // namespace tavel::test
