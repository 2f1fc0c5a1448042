// Teardown of the engine's globals at exit: the destructors' edge cases as
// one table of pools, then locks, per-thread records, payload pools and the
// debug file streams.
#include "../resources/resource_fixture.h"
#include "globals/globals.h"
#include "kiln/system/kernel_state.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

std::vector<uint32_t> g_stream_dtors;

class TeardownTest : public ResourceTest {
 protected:
  static constexpr uint32_t kPool = 0x82501608u;        // RZInstanceNode
  static constexpr uint32_t kPoolDtor = 0x82385830u;
  uint32_t UsedBytes() { return Heap(General())->used + Heap(Small())->used; }
  bool HandleIsOpen(uint32_t handle) { return runtime().kernel_state().LookupHandle(handle) != nullptr; }
  uint32_t NewSemaphore() { return Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0u, 1u, 0u); }
  // A page {next, free list, in use, capacity} of `bytes`.
  uint32_t NewPage(uint32_t used, uint32_t capacity, uint32_t next) {
    uint32_t p = MMAlloc(256);
    Store<uint32_t>(p, next);
    Store<uint32_t>(p + 4, 0);
    Store<uint32_t>(p + 8, used);
    Store<uint32_t>(p + 12, capacity);
    return p;
  }
};

// Pools: never used; bit 7 clear with A -> B -> C; bit 7 set with A -> B;
// bit 7 clear with a single page. Pages go in list order; the first page of
// a pool that does not own it stays allocated and counted.
TEST_F(TeardownTest, PoolTeardownCases) {
  struct Case {
    const char* name;
    uint8_t flags;
    int pages;
    uint32_t freed;  // pages freed, from the second or the first
  } cases[] = {{"never used", 0x00, 0, 0},
               {"bit 7 clear, A B C", 0x00, 3, 2},
               {"bit 7 set, A B", 0x80, 2, 2},
               {"bit 7 clear, one page", 0x00, 1, 0}};
  for (const auto& c : cases) {
    uint32_t before = UsedBytes();
    uint32_t pages[3] = {0, 0, 0};
    uint32_t used[3] = {3, 5, 7}, cap[3] = {10, 20, 30};
    uint32_t bytes[3] = {0, 0, 0};
    for (int i = c.pages - 1; i >= 0; --i) {
      uint32_t u = UsedBytes();
      pages[i] = NewPage(used[i], cap[i], i + 1 < c.pages ? pages[i + 1] : 0);
      bytes[i] = UsedBytes() - u;
    }
    auto* p = Pool({kPool, 0, 0, 0, 0, 0});
    std::memset(static_cast<void*>(p), 0, sizeof(*p));
    p->firstPage = pages[0];
    p->lastPage = c.pages ? pages[c.pages - 1] : 0;
    p->searchStart = 0x1234;
    p->freshCount = 9;
    p->flags = c.flags;
    uint32_t live = 0, capacity = 0;
    for (int i = 0; i < c.pages; ++i) live += used[i], capacity += cap[i];
    p->usedCount = live;
    p->capacity = capacity;
    uint32_t semaphore = NewSemaphore();
    p->lock.semaphore = semaphore;
    CallAt(kPoolDtor);
    EXPECT_EQ(static_cast<uint32_t>(p->firstPage), 0u) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(p->searchStart), 0u) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(p->freshCount), 9u) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(p->lastPage), c.pages ? pages[c.pages - 1] : 0u) << c.name;
    EXPECT_EQ(p->flags, c.flags) << c.name;
    EXPECT_FALSE(HandleIsOpen(semaphore)) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(p->lock.semaphore), semaphore) << c.name;  // the word is not written
    uint32_t kept = c.pages - c.freed;
    uint32_t kept_live = 0, kept_cap = 0, kept_bytes = 0;
    for (uint32_t i = 0; i < kept; ++i) kept_live += used[i], kept_cap += cap[i], kept_bytes += bytes[i];
    EXPECT_EQ(static_cast<uint32_t>(p->usedCount), kept_live) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(p->capacity), kept_cap) << c.name;
    // Kept pages are still in use; the heap gave back at least the freed
    // pages' blocks (a neighbour may absorb a small remnant).
    for (uint32_t i = 0; i < kept; ++i) EXPECT_NE(Header(pages[i])->sizeWord & 0x80000000u, 0u) << c.name;
    uint32_t freed_bytes = 0;
    for (uint32_t i = kept; i < static_cast<uint32_t>(c.pages); ++i) freed_bytes += bytes[i];
    EXPECT_LE(UsedBytes() - before, kept_bytes + 16) << c.name;
    EXPECT_GE(UsedBytes() - before, kept_bytes) << c.name;
    if (freed_bytes) EXPECT_GT(freed_bytes, 16u);
    for (uint32_t i = 0; i < kept; ++i) MMFree(pages[i]);
  }
}

// Locks and handle tables close their semaphore only when one was made
// (a CloseHandle of 0 would set the last error); nothing else is written.
TEST_F(TeardownTest, LockOnlyDestructors) {
  struct Case {
    uint32_t dtor, lock;
  } cases[] = {{0x823868D0, 0x82501AEC}, {0x82386910, 0x82501B18}, {0x82387FF0, 0x8254D1F4}, {0x82388018, 0x8254D208}};
  for (const auto& c : cases) {
    Store<uint32_t>(c.lock + 8, 0);
    xdk::SetLastError(0);
    CallAt(c.dtor);
    EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 0u) << std::hex << c.dtor;
    uint32_t semaphore = NewSemaphore();
    Store<uint32_t>(c.lock + 8, semaphore);
    CallAt(c.dtor);
    EXPECT_FALSE(HandleIsOpen(semaphore)) << std::hex << c.dtor;
    EXPECT_EQ(Load<uint32_t>(c.lock + 8), semaphore);
  }
}

// Per-thread records: a block freed only when owned and set; the slots'
// destructor takes all four.
TEST_F(TeardownTest, PerThreadRecords) {
  uint32_t before = UsedBytes();
  uint32_t owned[4];
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t r = 0x82541F60 + 172 * k;
    owned[k] = MMAlloc(0x100);
    Store<uint32_t>(r + 0x1C, owned[k]);
    Store<uint8_t>(r + 0x20, k == 1 ? 1 : 0);  // record 1 does not own its block
  }
  Store<uint32_t>(0x82541F60 + 172 * 2 + 0x1C, 0);  // record 2 has none
  uint32_t all = UsedBytes();
  CallAt(0x823875A0);
  EXPECT_LT(UsedBytes(), all);
  MMFree(owned[1]);
  MMFree(owned[2]);
  EXPECT_EQ(UsedBytes(), before);
  // The main thread's record: owned and set, freed.
  uint32_t b = MMAlloc(0x100);
  Store<uint32_t>(0x82552850 + 0x1C, b);
  Store<uint8_t>(0x82552850 + 0x20, 0);
  CallAt(0x82387570);
  EXPECT_EQ(UsedBytes(), before);
}

// Header and microcode pools: the slot buffer freed when made (the word
// stays), the semaphore read at +0x1C up to class 4096 and at +0x18 for 6144
// and 8192; a pool that never allocated only closes its lock.
TEST_F(TeardownTest, PayloadPools) {
  struct Case {
    uint32_t pool, dtor, semaphoreAt;
  } cases[] = {{0x82500AE4, 0x82385240, 0x1C}, {0x82500B94, 0x823853A0, 0x18}, {0x82500BBC, 0x823853F8, 0x18},
               {0x82500BE4, 0x82385450, 0x1C}, {0x82500C68, 0x82385480, 0x1C}, {0x82500C94, 0x82385490, 0x18},
               {0x82500CBC, 0x823854A0, 0x18}};
  for (const auto& c : cases) {
    for (bool with_buffer : {false, true}) {
      uint32_t before = UsedBytes();
      uint32_t buffer = with_buffer ? MMAlloc(0x8000) : 0;
      std::memset(vel::mem::at<uint8_t>(c.pool), 0, 44);
      Store<uint32_t>(c.pool, buffer);
      uint32_t semaphore = NewSemaphore();
      Store<uint32_t>(c.pool + c.semaphoreAt, semaphore);
      CallAt(c.dtor);
      EXPECT_EQ(UsedBytes(), before) << std::hex << c.pool;
      EXPECT_EQ(Load<uint32_t>(c.pool), buffer);
      EXPECT_FALSE(HandleIsOpen(semaphore)) << std::hex << c.pool;
      if (!HandleIsOpen(semaphore)) continue;
      Call(&xdk::CloseHandle, semaphore);
    }
  }
}

// The ten debug file streams are destroyed last first.
TEST_F(TeardownTest, DebugFileStreamsLastFirst) {
  Double(0x82308BA8, +[](PPCContext& c, uint8_t*) { g_stream_dtors.push_back(c.r3.u32); });
  g_stream_dtors.clear();
  CallAt(0x823841A0);
  ASSERT_EQ(g_stream_dtors.size(), 10u);
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(g_stream_dtors[k], 0x824E68C0u + 176 * (9 - k));
  EXPECT_EQ(g_stream_dtors[0], 0x824E6EF0u);
}

}  // namespace
}  // namespace tavel::test
