// Resource object pools: the page mechanism as the resource types' rows bind
// it, on the instance pool and on a test row with tiny counts.
#include <map>
#include <random>

#include "resource_fixture.h"
#include "resource_types/pools.h"

namespace {
// A test row with tiny counts: 20-byte objects in 32-byte strides.
constexpr vel::memory::PoolRow kTinyRowBase{0x825FF000u, 20, 32, 0, 0, 0};
}  // namespace

VEL_BUPOOL_BIND(PoolTestTiny, kTinyRowBase);

namespace tavel::test {
namespace {

using vel::memory::PoolRow;
namespace pools = vel::resource_types::pools;

PoolRow TinyRow() {
  PoolRow row = kTinyRowBase;
  row.alloc = vel::guest::AddressOf(&vel_PoolTestTiny_Alloc);
  row.free = vel::guest::AddressOf(&vel_PoolTestTiny_Free);
  row.grow = vel::guest::AddressOf(&vel_PoolTestTiny_Grow);
  return row;
}

struct PoolCase {
  const char* name;
  PoolRow row;
  uint32_t initial, growth;
};

class PoolTest : public ResourceTest, public ::testing::WithParamInterface<int> {
 protected:
  PoolCase Case() {
    if (GetParam() == 0) return {"RZInstanceNode", pools::kRZInstanceNode, 1024, 192};
    return {"tiny", TinyRow(), 2, 3};
  }
};

// Fills the first page and one more: the pool grows by one page of the growth
// count (1025 instance nodes give capacity 1216), the live count follows, and
// each element's back-link names its page.
TEST_P(PoolTest, GrowsByTheGrowthCount) {
  PoolCase c = Case();
  StartUp(c.row, c.initial, c.growth);
  auto* p = Pool(c.row);
  EXPECT_EQ(p->flags & 0x80, 0x80);
  uint32_t first = p->firstPage;
  std::vector<uint32_t> e;
  for (uint32_t i = 0; i <= c.initial; ++i) e.push_back(PoolAlloc(c.row));
  EXPECT_EQ(e[0], first + 32);
  EXPECT_EQ(e[c.initial - 1], first + 32 + (c.initial - 1) * c.row.stride);
  uint32_t second = p->lastPage;
  EXPECT_NE(second, first);
  EXPECT_EQ(Page(first)->next, second);
  EXPECT_EQ(e[c.initial], second + 32);
  EXPECT_EQ(p->capacity, c.initial + c.growth);
  EXPECT_EQ(p->usedCount, c.initial + 1);
  EXPECT_EQ(p->freshCount, c.growth - 1);
  EXPECT_EQ(Page(second)->slotCount, c.growth);
  EXPECT_EQ(Page(second)->usedCount, 1u);
  EXPECT_EQ(Load<uint32_t>(e[c.initial] + c.row.backLink), second);
  EXPECT_EQ(Load<uint32_t>(e[0] + c.row.backLink), first);
}

// Last freed, first reused on its page; Free resets the scan to the first page.
TEST_P(PoolTest, LastFreedIsFirstReused) {
  PoolCase c = Case();
  StartUp(c.row, c.initial, c.growth);
  std::vector<uint32_t> e;
  for (uint32_t i = 0; i < c.initial + 2; ++i) e.push_back(PoolAlloc(c.row));
  PoolFree(c.row, e[0]);
  PoolFree(c.row, e[1]);
  PoolFree(c.row, e[c.initial]);  // on the second page
  EXPECT_EQ(PoolAlloc(c.row), e[1]);  // first page first, newest freed first
  EXPECT_EQ(PoolAlloc(c.row), e[0]);
  EXPECT_EQ(PoolAlloc(c.row), e[c.initial]);
}

// The back-link lies outside the object: writing every byte of the object
// (and the free-list word) leaves it, and Free still finds the page.
TEST_P(PoolTest, BackLinkSurvivesAnyUseOfTheObject) {
  PoolCase c = Case();
  StartUp(c.row, c.initial, c.growth);
  uint32_t page = Pool(c.row)->firstPage;
  uint32_t a = PoolAlloc(c.row);
  std::memset(vel::mem::at<uint8_t>(a), 0xA5, c.row.backLink);
  EXPECT_EQ(Load<uint32_t>(a + c.row.backLink), page);
  PoolFree(c.row, a);
  EXPECT_EQ(Page(page)->freeList, a);
  EXPECT_EQ(Load<uint32_t>(a + c.row.backLink), page);
  EXPECT_EQ(PoolAlloc(c.row), a);
}

INSTANTIATE_TEST_SUITE_P(Rows, PoolTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "RZInstanceNode" : "TinyRow"; });

class TinyPoolTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    row_ = TinyRow();
  }
  PoolRow row_{};
  vel::memory::BUPool* P() { return Pool(row_); }
  uint32_t A() { return PoolAlloc(row_); }
  void F(uint32_t e) { PoolFree(row_, e); }
};

// A later page that empties is released only when live < capacity - its
// count (signed): at live == capacity - count it stays; one fewer live
// element and it goes. The first page never goes.
TEST_F(TinyPoolTest, LaterPageReleasedOnlyUnderTheRule) {
  StartUp(row_, 2, 3);
  uint32_t a = A(), b = A(), x = A();  // first page full, x on the second
  uint32_t first = P()->firstPage, second = P()->lastPage;
  F(x);  // live 2 == 5 - 3: kept
  EXPECT_EQ(P()->capacity, 5u);
  EXPECT_EQ(P()->lastPage, second);
  EXPECT_EQ(A(), x);
  F(a);
  F(x);  // live 1 < 2: released
  EXPECT_EQ(P()->capacity, 2u);
  EXPECT_EQ(P()->lastPage, first);
  EXPECT_EQ(Page(first)->next, 0u);
  EXPECT_EQ(P()->freshCount, 0u);
  EXPECT_EQ(P()->usedCount, 1u);
  // The first page empties and stays.
  F(b);
  EXPECT_EQ(P()->firstPage, first);
  EXPECT_EQ(P()->capacity, 2u);
  EXPECT_EQ(P()->usedCount, 0u);
}

// Releasing the newest page drops its never-used elements: the next Alloc
// grows a fresh page although the page before had never-used elements.
TEST_F(TinyPoolTest, ReleasingTheNewestPageMakesTheNextAllocGrow) {
  StartUp(row_, 1, 3);
  uint32_t a = A();
  uint32_t b = A();  // second page, two never used left
  uint32_t second = P()->lastPage;
  F(a);              // live 1
  F(b);              // second page empty, live 0 < 4 - 3: released
  EXPECT_EQ(P()->capacity, 1u);
  EXPECT_EQ(P()->freshCount, 0u);
  uint32_t c = A();  // a's slot is free on the first page
  EXPECT_EQ(c, a);
  uint32_t d = A();  // no free slot, no fresh run: a new page
  EXPECT_NE(P()->lastPage, P()->firstPage);
  EXPECT_EQ(d, P()->lastPage + 32);
  EXPECT_EQ(P()->capacity, 4u);
  EXPECT_EQ(Page(P()->firstPage)->next, P()->lastPage);
  (void)second;
}

// Growth count 0: Grow adds an empty 32-byte page and Alloc answers 0.
TEST_F(TinyPoolTest, GrowthCountZeroCannotGrow) {
  StartUp(row_, 1, 0);
  uint32_t a = A();
  EXPECT_NE(a, 0u);
  EXPECT_EQ(A(), 0u);
  EXPECT_EQ(P()->usedCount, 1u);
  EXPECT_EQ(P()->capacity, 1u);
  EXPECT_NE(P()->lastPage, P()->firstPage);  // the empty page
  EXPECT_EQ(Page(P()->lastPage)->slotCount, 0u);
}

// A memory manager that refuses: the pool stays exactly as it was and Alloc
// answers 0 (no page header is written through address 0).
TEST_F(TinyPoolTest, RefusedMemoryLeavesThePoolUnchanged) {
  StartUp(row_, 1, 0x04000000);  // a page of 2 GiB: the 12 MiB heap refuses it
  Heap(General())->flags = 0;    // refuse without the fatal assertion
  uint32_t a = A();
  vel::memory::BUPool before;
  std::memcpy(static_cast<void*>(&before), P(), sizeof(before));
  EXPECT_EQ(A(), 0u);
  EXPECT_EQ(std::memcmp(&before, P(), sizeof(before)), 0);
  EXPECT_EQ(P()->usedCount, 1u);
  F(a);
  EXPECT_EQ(A(), a);
}

// Free(0) returns at once without the pool's lock: it completes while
// another thread holds the lock.
TEST_F(TinyPoolTest, FreeOfZeroTakesNoLock) {
  StartUp(row_, 1, 1);
  std::atomic<bool> holding{false}, release{false}, freed{false};
  uint32_t lock = row_.descriptor + 24;
  std::thread holder = Guest([&](PPCContext& c, uint8_t* b) {
    vel::base::Lock(c, b, lock);
    holding = true;
    while (!release) std::this_thread::yield();
    vel::base::Unlock(c, b, lock);
  });
  while (!holding) std::this_thread::yield();
  PoolRow row = row_;
  std::thread freer = Guest([&, row](PPCContext& c, uint8_t* b) {
    vel::guest::CallAt(row.free, c, b, 0u);
    freed = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!freed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(freed.load()) << "Free(0) waited for the pool's lock";
  release = true;
  holder.join();
  freer.join();
}

// 100,000 mixed Alloc and Free against an independent model of the pages:
// which element comes back, page list, live count, capacity and fresh count.
TEST_F(TinyPoolTest, RandomizedRunMatchesAModel) {
  struct ModelPage {
    uint32_t address, count, used;
    std::vector<uint32_t> free;  // top at the back
  };
  std::vector<ModelPage> pages;
  size_t scan = 0;
  uint32_t fresh = 0, bump = 0, live = 0, capacity = 0;
  std::map<uint32_t, size_t> owner;  // element -> page address
  const uint32_t kInitial = 4, kGrowth = 3;
  StartUp(row_, kInitial, kGrowth);
  auto add_page = [&](uint32_t address, uint32_t n) {
    pages.push_back({address, n, 0, {}});
    scan = pages.size() - 1;
    fresh = n;
    bump = address + 32;
    capacity += n;
  };
  add_page(P()->firstPage, kInitial);
  auto index_of = [&](uint32_t address) {
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i].address == address) return i;
    return pages.size();
  };
  std::vector<uint32_t> held;
  std::mt19937 rng(1234);
  for (int step = 0; step < 100000; ++step) {
    bool alloc = held.empty() || (rng() % 100) < (held.size() < 40 ? 55u : 45u);
    if (alloc) {
      uint32_t expect = 0;
      size_t i = scan;
      while (i < pages.size() && pages[i].free.empty()) ++i;
      if (i < pages.size()) {
        scan = i;
        expect = pages[i].free.back();
        pages[i].free.pop_back();
        pages[i].used++;
      } else {
        if (fresh == 0) {
          uint32_t before = P()->lastPage;
          uint32_t got = A();
          ASSERT_NE(P()->lastPage, before) << "step " << step;
          add_page(P()->lastPage, kGrowth);
          expect = bump;
          fresh--;
          bump += 32;
          pages.back().used++;
          ++live;
          ASSERT_EQ(got, expect) << "step " << step;
          held.push_back(got);
          owner[got] = pages.back().address;
          continue;
        }
        expect = bump;
        fresh--;
        bump += 32;
        pages.back().used++;
      }
      ++live;
      uint32_t got = A();
      ASSERT_EQ(got, expect) << "step " << step;
      held.push_back(got);
      owner[got] = Load<uint32_t>(got + 20);
    } else {
      size_t k = rng() % held.size();
      uint32_t e = held[k];
      held[k] = held.back();
      held.pop_back();
      size_t i = index_of(owner[e]);
      ASSERT_LT(i, pages.size());
      pages[i].free.push_back(e);
      pages[i].used--;
      --live;
      if (pages[i].used == 0 && i != 0 &&
          static_cast<int32_t>(live) < static_cast<int32_t>(capacity - pages[i].count)) {
        capacity -= pages[i].count;
        if (i == pages.size() - 1) fresh = 0;
        pages.erase(pages.begin() + static_cast<long>(i));
      }
      scan = 0;
      F(e);
    }
    ASSERT_EQ(static_cast<uint32_t>(P()->usedCount), live) << "step " << step;
    ASSERT_EQ(static_cast<uint32_t>(P()->capacity), capacity) << "step " << step;
    ASSERT_EQ(static_cast<uint32_t>(P()->freshCount), fresh) << "step " << step;
    ASSERT_EQ(static_cast<uint32_t>(P()->lastPage), pages.back().address) << "step " << step;
    uint32_t pg = P()->firstPage;
    for (const auto& m : pages) {
      ASSERT_EQ(pg, m.address) << "step " << step;
      ASSERT_EQ(static_cast<uint32_t>(Page(pg)->usedCount), m.used) << "step " << step;
      pg = Page(pg)->next;
    }
    ASSERT_EQ(pg, 0u) << "step " << step;
  }
}

// Four threads allocate, write and free instance nodes at once (run under
// ThreadSanitizer by scripts/test_tsan.sh): no element is handed out twice
// and the counters come back to zero.
TEST_F(ResourceTest, PoolStressFromFourThreads) {
  StartUp(pools::kRZInstanceNode, 16, 8);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(Guest([&bad, t](PPCContext& c, uint8_t* b) {
      std::mt19937 rng(t + 1);
      std::vector<uint32_t> mine;
      for (int i = 0; i < 4000; ++i) {
        if (mine.size() < 24 && (mine.empty() || rng() % 2)) {
          uint32_t e = vel::guest::Call<uint32_t>(&vel_RZInstanceNode_Alloc, c, b);
          if (e == 0) {
            bad++;
            continue;
          }
          kiln::memory::Store<uint32_t>(b, e + 4, 0x1000u * (t + 1) + i);
          mine.push_back(e);
        } else {
          uint32_t e = mine.back();
          mine.pop_back();
          if (kiln::memory::Load<uint32_t>(b, e + 4) >> 12 != uint32_t(t + 1)) bad++;
          vel::guest::Call(&vel_RZInstanceNode_Free, c, b, e);
        }
      }
      for (uint32_t e : mine) vel::guest::Call(&vel_RZInstanceNode_Free, c, b, e);
    }));
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Pool(pools::kRZInstanceNode)->usedCount, 0u);
}

}  // namespace
}  // namespace tavel::test
