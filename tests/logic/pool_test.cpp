// The logic manager's chunked pools, on the logic instance pool started with
// a first block of 4 slots and later blocks of 2.
#include <map>
#include <random>
#include <set>

#include "logic_fixture.h"

namespace tavel::test {
namespace {

namespace lp = vel::logic::pools;

class LogicPoolTest : public LogicTest {
 protected:
  vel::memory::BUPool* P() { return Pool(lp::kInstance); }
  uint32_t Take() { return Call<uint32_t>(&vel_GLLogicInstance_PoolAlloc); }
  void Give(uint32_t s) { Call(&vel_GLLogicInstance_PoolFree, s); }
};

TEST_F(LogicPoolTest, FreedSlotBeforeFreshAndABlockOfTwoWhenFull) {
  uint32_t first = P()->firstPage;
  std::vector<uint32_t> s;
  for (int i = 0; i < 3; ++i) s.push_back(Take());
  EXPECT_EQ(s[0], first + 32);
  EXPECT_EQ(s[2], first + 32 + 2 * 160);
  Give(s[1]);
  EXPECT_EQ(Take(), s[1]);  // freed before the fresh fourth slot
  s.push_back(Take());      // the fourth: the first block is full
  EXPECT_EQ(P()->capacity, 4u);
  uint32_t fifth = Take();
  uint32_t second = P()->lastPage;
  EXPECT_NE(second, first);
  EXPECT_EQ(fifth, second + 32);
  EXPECT_EQ(Page(second)->slotCount, 2u);
  EXPECT_EQ(Load<uint32_t>(fifth + 0x90), second);  // the owner word after the 144-byte record
  EXPECT_EQ(P()->capacity, 6u);
  EXPECT_EQ(P()->usedCount, 5u);
}

TEST_F(LogicPoolTest, FirstBlockKeptLaterBlockFreedOnlyUnderTheCountRule) {
  uint32_t first = P()->firstPage;
  std::vector<uint32_t> s;
  for (int i = 0; i < 5; ++i) s.push_back(Take());  // 4 in the first block, one in the second
  uint32_t second = P()->lastPage;
  Give(s[4]);  // in use 4, total 6 - 2 = 4: not below, the empty block stays
  EXPECT_EQ(P()->lastPage, second);
  EXPECT_EQ(P()->capacity, 6u);
  EXPECT_EQ(Take(), s[4]);
  Give(s[0]);
  Give(s[4]);  // in use 3 < 4: the block goes, and its fresh slot with it
  EXPECT_EQ(P()->capacity, 4u);
  EXPECT_EQ(P()->lastPage, first);
  EXPECT_EQ(P()->freshCount, 0u);
  for (int i = 1; i < 4; ++i) Give(s[i]);  // the first block empties and stays
  EXPECT_EQ(P()->firstPage, first);
  EXPECT_EQ(P()->usedCount, 0u);
  EXPECT_EQ(P()->capacity, 4u);
  Give(0);  // nothing
  EXPECT_EQ(P()->usedCount, 0u);
}

// A block the heap cannot give: allocation answers 0 and the pool is
// unchanged. Guest page 0 is never committed, so a header written through
// the missing block would fault here.
TEST_F(LogicPoolTest, ExhaustedHeapAnswersZeroAndChangesNothing) {
  for (int i = 0; i < 4; ++i) Take();
  P()->growCount = 0x04000000;  // a block of 10 GiB worth of slots: refused
  Heap(General())->flags = 0;   // refuse without the fatal assertion
  vel::memory::BUPool before;
  std::memcpy(static_cast<void*>(&before), P(), sizeof(before));
  EXPECT_EQ(Take(), 0u);
  EXPECT_EQ(std::memcmp(&before, P(), sizeof(before)), 0);
}

// The generic object pool's wrapper takes its block under heap tag 0 and
// leaves the tag stack as it was.
TEST_F(LogicPoolTest, ObjectPoolNewLeavesTheTagStackAsItWas) {
  StartUp(lp::kObject, 2, 1);
  uint32_t depth = Thread()->tagCount;
  uint32_t a = Call<uint32_t>(&vel_ObjectPool_New);
  EXPECT_EQ(a, Pool(lp::kObject)->firstPage + 32);
  EXPECT_EQ(Load<uint32_t>(a + 0x11C), Pool(lp::kObject)->firstPage);
  EXPECT_EQ(Call<uint32_t>(&vel_ObjectPool_New), a + 288);
  EXPECT_EQ(Thread()->tagCount, depth);
}

// Random allocations and frees against a host model of the pool's rules.
TEST_F(LogicPoolTest, RandomRunFollowsTheModel) {
  struct Block {
    uint32_t slots, used;
  };
  std::map<uint32_t, Block> blocks;  // by address
  std::vector<uint32_t> order{P()->firstPage};
  blocks[P()->firstPage] = {4, 0};
  std::set<uint32_t> live;
  std::mt19937 rng(7);
  uint32_t used = 0, total = 4;
  for (int step = 0; step < 2000; ++step) {
    bool take = live.empty() || rng() % 100 < 55;
    if (take) {
      uint32_t s = Take();
      ASSERT_NE(s, 0u);
      ASSERT_TRUE(live.insert(s).second);
      uint32_t block = Load<uint32_t>(s + 0x90);
      if (!blocks.count(block)) {
        blocks[block] = {2, 0};
        order.push_back(block);
        total += 2;
      }
      blocks[block].used++;
      used++;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      uint32_t s = *it;
      live.erase(it);
      uint32_t block = Load<uint32_t>(s + 0x90);
      Give(s);
      blocks[block].used--;
      used--;
      if (blocks[block].used == 0 && block != order[0] && used < total - blocks[block].slots) {
        total -= blocks[block].slots;
        blocks.erase(block);
        order.erase(std::find(order.begin(), order.end(), block));
      }
    }
    ASSERT_EQ(P()->usedCount, used) << step;
    ASSERT_EQ(P()->capacity, total) << step;
    // The chain is the model's blocks in order.
    uint32_t b = P()->firstPage;
    for (uint32_t expected : order) {
      ASSERT_EQ(b, expected) << step;
      ASSERT_EQ(Page(b)->usedCount, blocks[b].used) << step;
      b = Page(b)->next;
    }
    ASSERT_EQ(b, 0u);
  }
}

}  // namespace
}  // namespace tavel::test
