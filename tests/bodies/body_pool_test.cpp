// The rigid-body pool: slots from pages of the engine heap, freed slots
// reused before fresh ones, the page release rule, a refusing heap.
#include <cstring>
#include <vector>

#include "base/thread_data.h"
#include "engine_fixture.h"
#include "physics/bodies/body_pools.h"
#include "physics/collision/pools.h"

namespace tavel::test {
namespace {

namespace bd = vel::physics::body;

class BodyPoolTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
  }
  vel::memory::BUPool* P() { return vel::base::Rec<vel::memory::BUPool>(base(), bd::kBodyPool.descriptor); }
  vel::memory::BUPoolPage* Page(uint32_t page) { return vel::base::Rec<vel::memory::BUPoolPage>(base(), page); }
  // First page of `first` slots, later pages of `later`.
  void Start(uint32_t first, uint32_t later) {
    vel::physics::pools::StartUp(ctx(), base(), bd::kBodyPool.descriptor, &vel_BUPool1072_AddPage, first, later);
  }
  uint32_t Take() { return Call<uint32_t>(&vel_BUPool1072_Take); }
  void Free(uint32_t slot) { Call(&vel_BUPool1072_Free, slot); }
};

TEST_F(BodyPoolTest, SlotsLieOnTheirPageWithTheTrailerWord) {
  Start(3, 2);
  uint32_t first = P()->firstPage;
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t s = Take();
    EXPECT_EQ(s, first + 32 + 1072 * i);
    EXPECT_EQ(s % 16, 0u);
    EXPECT_EQ(Load<uint32_t>(s + 1064), first);
  }
  uint32_t s = Take();  // a page of two more
  EXPECT_EQ(s, P()->lastPage + 32);
  EXPECT_EQ(Page(P()->lastPage)->slotCount, 2u);
  EXPECT_EQ(P()->capacity, 5u);
  EXPECT_EQ(P()->usedCount, 4u);
  EXPECT_EQ(P()->freshCount, 1u);
}

TEST_F(BodyPoolTest, FreedSlotsAreReusedBeforeFreshOnes) {
  Start(4, 2);
  std::vector<uint32_t> s;
  for (int i = 0; i < 2; ++i) s.push_back(Take());
  Free(s[0]);
  Free(s[1]);
  uint32_t a = Take(), b = Take();
  EXPECT_TRUE((a == s[0] && b == s[1]) || (a == s[1] && b == s[0]));
  EXPECT_EQ(P()->freshCount, 2u);  // the fresh run untouched
}

// A later page whose last slot is freed goes back only while the pool keeps
// a spare slot without it; releasing the newest page ends the fresh run.
TEST_F(BodyPoolTest, PageReleasedOnlyWithASpareSlotElsewhere) {
  Start(2, 2);
  uint32_t first = P()->firstPage;
  uint32_t s0 = Take(), s1 = Take(), s2 = Take();
  uint32_t second = P()->lastPage;
  ASSERT_NE(second, first);
  Free(s2);  // live 2, total 4 - 2 = 2: no spare elsewhere, kept
  EXPECT_EQ(P()->lastPage, second);
  EXPECT_EQ(P()->capacity, 4u);
  EXPECT_EQ(Take(), s2);
  Free(s0);  // first page: never released
  EXPECT_EQ(P()->capacity, 4u);
  Free(s2);  // live 1 < 2: released
  EXPECT_EQ(P()->capacity, 2u);
  EXPECT_EQ(P()->lastPage, first);
  EXPECT_EQ(Page(first)->next, 0u);
  EXPECT_EQ(P()->freshCount, 0u);
  EXPECT_EQ(Take(), s0);  // the freed slot of the first page
  uint32_t fresh = Take();  // nothing freed, no fresh run: a new page
  EXPECT_NE(P()->lastPage, first);
  EXPECT_EQ(fresh, P()->lastPage + 32);
  EXPECT_EQ(P()->usedCount, 3u);
  (void)s1;
}

TEST_F(BodyPoolTest, FreeOfZeroChangesNothing) {
  Start(2, 2);
  Take();
  vel::memory::BUPool before = *P();
  Free(0);
  EXPECT_EQ(std::memcmp(&before, P(), sizeof before), 0);
}

TEST_F(BodyPoolTest, RefusingHeapGivesZeroAndLeavesThePoolUnchanged) {
  Start(1, 0x04000000);  // later pages far larger than the heap
  uint32_t s = Take();
  EXPECT_NE(s, 0u);
  Heap(General())->flags = 0;  // refuse without the fatal assertion
  vel::memory::BUPool before = *P();
  EXPECT_EQ(Call<uint32_t>(&vel_PSBody_Create), 0u);
  EXPECT_EQ(std::memcmp(&before, P(), sizeof before), 0);
}

TEST_F(BodyPoolTest, CreateTakesUnderHeapTagZeroAndRestoresTheDepth) {
  Start(2, 2);
  uint32_t record = vel::base::ThreadData(ctx(), base());
  uint32_t depth = vel::base::Rec<MTStaticThreadData>(base(), record)->tagCount;
  uint32_t slot = Call<uint32_t>(&vel_PSBody_Create);
  EXPECT_EQ(slot, P()->firstPage + 32);
  EXPECT_EQ(vel::base::Rec<MTStaticThreadData>(base(), record)->tagCount, depth);
}

}  // namespace
}  // namespace tavel::test
