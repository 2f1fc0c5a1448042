#include <random>
#include <thread>

#include "engine_fixture.h"
#include "memory/linear_alloc.h"
#include "memory/shared_pool.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using vel::memory::kSharedPool48;

class PoolTest : public EngineTest {
 protected:
  SharedPool48* P() { return vel::base::Rec<SharedPool48>(base(), kSharedPool48); }
  uint32_t Take() { return Call<uint32_t>(&vel_SharedPool48_Alloc, 40u); }
  void Give(uint32_t slot) { Call(&vel_SharedPool48_Free, slot); }
};

TEST_F(PoolTest, GrowsByPagesAndReleasesOnlyWithRoomToSpare) {
  MakeManager();
  Call(&vel_SharedPool48_Init);
  uint32_t first = P()->firstPage;
  std::vector<uint32_t> slots;
  for (int i = 0; i < 64; ++i) slots.push_back(Take());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(slots[i], first + 32 + 48 * i);  // address order
  uint32_t s65 = Take();
  uint32_t second = P()->lastPage;
  EXPECT_NE(second, first);
  EXPECT_EQ(s65, second + 32);
  EXPECT_EQ(P()->capacity, 80u);
  EXPECT_EQ(Load<uint32_t>(s65 + 40), second);
  // Every other slot in use: the later page's last slot comes back, the page stays.
  for (int i = 0; i < 15; ++i) slots.push_back(Take());
  Give(s65);
  EXPECT_EQ(P()->capacity, 80u);
  // With room to spare (a first-page slot free) the emptied page goes.
  uint32_t s = Take();  // reuses s65
  EXPECT_EQ(s, s65);
  Give(slots[0]);
  for (int i = 64; i < 79; ++i) Give(slots[i]);
  Give(s);
  EXPECT_EQ(P()->capacity, 64u);
  EXPECT_EQ(P()->lastPage, first);
  EXPECT_EQ(P()->freshCount, 0u);
  EXPECT_EQ(P()->usedCount, 63u);
  // Most recently returned slot of the first page comes first.
  Give(slots[5]);
  EXPECT_EQ(Take(), slots[5]);
  EXPECT_EQ(Take(), slots[0]);
  // No returned slot and no fresh run: a new page, not the stale pointer.
  uint32_t fresh = Take();
  EXPECT_EQ(fresh, P()->lastPage + 32);
  Give(0);  // ignored
  Call(&vel_SharedPool48_ReleaseAll, kSharedPool48);
  EXPECT_EQ(P()->capacity, 0u);
  EXPECT_EQ(P()->firstPage, 0u);
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, 512u);
}

TEST_F(PoolTest, FirstPageIsNeverReleased) {
  MakeManager();
  Call(&vel_SharedPool48_Init);
  uint32_t s = Take();
  Give(s);
  EXPECT_EQ(P()->capacity, 64u);
  EXPECT_NE(P()->firstPage, 0u);
}

// A page the engine heap cannot give (here heap tag 4, no memory): the pool
// stays as it was and answers 0; with memory again it grows as usual.
TEST_F(PoolTest, PageWithoutMemoryLeavesThePoolAndAnswersZero) {
  MakeManager();
  Call(&vel_SharedPool48_Init);
  for (int i = 0; i < 64; ++i) ASSERT_NE(Take(), 0u);
  uint8_t before[sizeof(SharedPool48)];
  std::memcpy(before, P(), sizeof before);
  Call(&vel_MMMemoryMgr_PushHeapTag, 4u);
  EXPECT_EQ(Take(), 0u);
  EXPECT_EQ(std::memcmp(before, P(), sizeof before), 0);
  Call(&vel_MMMemoryMgr_PopHeapTag);
  uint32_t s = Take();
  EXPECT_EQ(s, P()->lastPage + 32);
  EXPECT_EQ(P()->capacity, 80u);
}

class ThreadDataTest : public EngineTest {};

TEST_F(ThreadDataTest, FirstAllocationMakesPoolRecordWithTagZero) {
  MakeManager();
  uint32_t p = MMAlloc(32);
  ASSERT_NE(p, 0u);
  uint32_t record = vel::base::kThreadDataPool;
  EXPECT_EQ(Load<uint32_t>(vel::base::kThreadDataPoolCount), 1u);
  EXPECT_EQ(Load<uint32_t>(record), Call<uint32_t>(&xdk::GetCurrentThreadId));
  EXPECT_EQ(Load<uint32_t>(record + 4), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_MTThreadMgr_GetThreadData), record);
}

TEST_F(ThreadDataTest, NinePushesKeepEightTags) {
  MakeManager();
  uint32_t record = Call<uint32_t>(&vel_MTThreadMgr_GetThreadData);
  Call(&vel_MMMemoryMgr_PopHeapTag);  // drop the initial tag
  for (uint32_t t = 1; t <= 9; ++t) Call(&vel_MMMemoryMgr_PushHeapTag, t);
  EXPECT_EQ(Load<uint32_t>(record + 4), 8u);
  EXPECT_EQ(Load<uint8_t>(record + 15), 8u);
  Call(&vel_MMMemoryMgr_PopHeapTag);
  EXPECT_EQ(Load<uint32_t>(record + 4), 7u);
  for (int i = 0; i < 10; ++i) Call(&vel_MMMemoryMgr_PopHeapTag);
  EXPECT_EQ(Load<uint32_t>(record + 4), 0u);  // a pop at 0 does nothing
}

// An engine thread: built with vel_Thread_Create, its record lives on its own
// stack with tag 0, it runs its object's virtual slot 1, and is joined.
uint32_t g_seen_record = 0, g_seen_tags = 0;
void RunMethod(PPCContext& ctx, uint8_t* base) {
  g_seen_record = vel::guest::Call<uint32_t>(&vel_MTThreadMgr_GetThreadData, ctx, base);
  g_seen_tags = kiln::memory::Load<uint32_t>(base, g_seen_record + 4);
  ctx.r3.u64 = 77;
}

TEST_F(ThreadDataTest, EngineThreadRunsBodyWithStackRecord) {
  MakeManager();
  uint32_t table = Alloc(8);
  kiln::runtime::AssignSyntheticAddress("test run method", &RunMethod);
  Store<uint32_t>(table + 4, kiln::runtime::GuestAddressOfName("test run method"));
  uint32_t thread = Alloc(28);
  Store<uint32_t>(thread, table);
  Store<uint32_t>(thread + 12, vel::base::kLogicThreadProc);
  Store<uint32_t>(thread + 20, 0xFFFFFFFFu);
  EXPECT_EQ(Call<uint32_t>(&vel_Thread_Create, thread, 0u, 0x10000u + 172, 0u), 1u);
  EXPECT_NE(Load<uint32_t>(thread + 16), 0u);
  EXPECT_NE(Load<uint32_t>(thread + 20), 0xFFFFFFFFu);
  Call(&vel_ThreadHandle_WaitAndClose, thread);
  EXPECT_EQ(Load<uint32_t>(thread + 16), 0u);
  EXPECT_EQ(Load<uint32_t>(thread + 4), 77u);
  EXPECT_EQ(Load<uint8_t>(thread + 9), 0u);
  EXPECT_EQ(g_seen_tags, 1u);
  EXPECT_GE(g_seen_record, 0x70000000u);  // on the thread's stack, not the pool
  EXPECT_LT(g_seen_record, 0x80000000u);
  // A thread that was never started (handle 0xFFFFFFFF) is neither waited for nor closed.
  uint32_t never = Alloc(28);
  Store<uint32_t>(never + 16, 0xFFFFFFFFu);
  xdk::SetLastError(0);
  Call(&vel_ThreadHandle_WaitAndClose, never);
  EXPECT_EQ(Load<uint32_t>(never + 16), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 0u) << "CloseHandle was called on 0xFFFFFFFF";
}

class LinearTest : public EngineTest {
 protected:
  MMLinearAlloc* L(uint32_t l) { return vel::base::Rec<MMLinearAlloc>(base(), l); }
};

TEST_F(LinearTest, GrowSpareAndCursorRules) {
  MakeManager();
  uint32_t l = Alloc(68);
  uint32_t first = MMAlloc(1024);
  Call(&vel_MMLinearAlloc_Init, l, first, 1024u, 4096u, 8192u);
  EXPECT_EQ(Call<uint32_t>(&vel_MMLinearAlloc_Grow, l, 1000u), first);
  EXPECT_EQ(L(l)->used, 1008u);
  uint32_t big = Call<uint32_t>(&vel_MMLinearAlloc_Grow, l, 5000u);  // above the minimum: exact size
  EXPECT_EQ(Load<uint32_t>(big - 16 + 8), 5000u);
  EXPECT_EQ(Header(big - 16)->sizeWord & 0x3FFFFFFFu, 5016u);
  // A cursor request beyond its chunk takes chunk + rounded request.
  uint32_t c = Alloc(16);
  Store<uint32_t>(c, 256u);
  Store<uint32_t>(c + 12, l);
  uint32_t piece = Call<uint32_t>(&vel_MMLinearAlloc_Alloc, c, 300u);
  EXPECT_EQ(Load<uint32_t>(c + 8), 560u - 304);  // chunk 256 + 304
  EXPECT_EQ(Load<uint32_t>(c + 4), piece + 304);
  // Reset with demand 1024 + 5000 + 560: the first block grows to 9/8 of it
  // (capped at the maximum), the extra block is freed.
  Call(&vel_MMLinearAlloc_Reset, l);
  EXPECT_EQ(L(l)->first.size, 7408u);  // 6584 + 6584 / 8, rounded up to 16 (below the maximum)
  EXPECT_EQ(L(l)->used, 0u);
  EXPECT_EQ(L(l)->current, l + 4);
  L(l)->ownsFirst = 1;
  Call(&vel_MMLinearAlloc_Destroy, l);
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, 512u + 0u);
}

// When the memory manager yields no block (here heap tag 4), growing gives no
// piece and leaves the allocator and the cursor as they were.
TEST_F(LinearTest, GrowWithoutMemoryGivesNoPieceAndKeepsTheAllocator) {
  MakeManager();
  uint32_t l = Alloc(68);
  uint32_t first = MMAlloc(1024);
  Call(&vel_MMLinearAlloc_Init, l, first, 1024u, 4096u, 8192u);
  L(l)->heapId = 0xFFFFFFFFu;  // follow the thread's heap tag
  EXPECT_EQ(Call<uint32_t>(&vel_MMLinearAlloc_Grow, l, 1000u), first);
  Call(&vel_MMMemoryMgr_PushHeapTag, 4u);
  const uint32_t current = L(l)->current, used = L(l)->used, capacity = L(l)->capacity;
  EXPECT_EQ(Call<uint32_t>(&vel_MMLinearAlloc_Grow, l, 5000u), 0u);
  EXPECT_EQ(L(l)->current, current);
  EXPECT_EQ(L(l)->used, used);
  EXPECT_EQ(L(l)->capacity, capacity);
  uint32_t c = Alloc(16);
  Store<uint32_t>(c, 256u);
  Store<uint32_t>(c + 12, l);
  EXPECT_EQ(Call<uint32_t>(&vel_MMLinearAlloc_Alloc, c, 300u), 0u);
  EXPECT_EQ(Load<uint32_t>(c + 4), 0u);  // cursor untouched
  EXPECT_EQ(Load<uint32_t>(c + 8), 0u);  // remaining untouched
  Call(&vel_MMMemoryMgr_PopHeapTag);
  EXPECT_NE(Call<uint32_t>(&vel_MMLinearAlloc_Alloc, c, 300u), 0u);
}

TEST_F(LinearTest, ScratchStackIsLastInFirstOut) {
  MakeManager();
  uint32_t record = Call<uint32_t>(&vel_MTThreadMgr_GetThreadData);
  uint32_t buffer = Alloc(0x10000);
  Store<uint32_t>(record + 20, 0x10000u);
  Store<uint32_t>(record + 28, buffer);
  uint32_t a = Alloc(12), b = Alloc(12), empty = Alloc(12);
  Call(&vel_MMScratchStack_Alloc, a, 20u);
  Call(&vel_MMScratchStack_Alloc32K, b);
  EXPECT_EQ(Load<uint32_t>(a + 4), buffer);
  EXPECT_EQ(Load<uint32_t>(b + 4), buffer + 32);
  EXPECT_EQ(Load<uint32_t>(record + 24), 32u + 32768);
  Call(&vel_MMScratchStack_Release, empty);  // address 0: nothing
  EXPECT_DEATH(Call(&vel_MMScratchStack_Release, a), "");  // not the top piece
  Call(&vel_MMScratchStack_Release, b);
  Call(&vel_MMScratchStack_Release, a);
  EXPECT_EQ(Load<uint32_t>(record + 24), 0u);
  EXPECT_DEATH(Call(&vel_MMScratchStack_Alloc, a, 0x10001u), "");  // overflow
}

// Several guest threads allocate, free and take a shared engine lock at once;
// the heaps stay consistent and every block keeps its own bytes.
TEST_F(ThreadDataTest, ConcurrentHeapsAndLocksStayConsistent) {
  MakeManager();
  uint32_t lock = Alloc(20);
  vel::base::InitLock(ctx(), base(), lock);
  uint32_t counter = Alloc(4);
  constexpr int kThreads = 4, kOps = 20000;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "stress");
      PPCContext& c = th->context();
      uint8_t* b = kiln::memory::VirtualMembase();
      std::mt19937 rng(t);
      std::vector<std::pair<uint32_t, uint32_t>> mine;
      for (int op = 0; op < kOps; ++op) {
        if (mine.size() < 64 && (mine.empty() || rng() % 2)) {
          uint32_t size = rng() % 10 ? 1 + rng() % 256 : 300 + rng() % 5000;
          uint32_t p = vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_Alloc, c, b, size, 16u, 0xFFFFFFFFu, 0u);
          if (p == 0) { ++failures; continue; }
          std::memset(kiln::memory::Translate(b, p), t + 1, size);
          mine.emplace_back(p, size);
        } else {
          size_t i = rng() % mine.size();
          auto [p, size] = mine[i];
          const uint8_t* bytes = kiln::memory::Translate(b, p);
          for (uint32_t k = 0; k < size; k += 17) if (bytes[k] != t + 1) ++failures;
          vel::guest::Call(&vel_MMMemoryMgr_FreeArray, c, b, p);
          mine[i] = mine.back();
          mine.pop_back();
        }
        if (op % 8 == 0) {
          vel::guest::Call(&vel_WorkBuf_Lock, c, b, lock, 0xFFFFFFFFu);
          kiln::memory::Store<uint32_t>(b, counter, kiln::memory::Load<uint32_t>(b, counter) + 1);
          vel::guest::Call(&vel_WorkBuf_Unlock, c, b, lock);
        }
      }
      for (auto [p, size] : mine) vel::guest::Call(&vel_MMMemoryMgr_FreeArray, c, b, p);
      kiln::system::XThread::UnbindCurrent();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Load<uint32_t>(counter), uint32_t(kThreads * kOps / 8));
  EXPECT_TRUE(Check(General()));
  for (uint32_t heap = Mgr()->chainHead; heap; heap = Load<uint32_t>(heap + 108)) EXPECT_TRUE(Check(heap));
  EXPECT_EQ(Heap(Small())->used, 256u);
}


// Reset keeps spare blocks until the kept total reaches demand + minimum / 4:
// a block that brings it there exactly is kept and the next one is freed.
// First block 4096 (kept: demand 3840 lies in [3072, 4096]), minimum 2048.
TEST_F(LinearTest, ResetKeepsSparesUpToDemandPlusAQuarterMinimum) {
  MakeManager();
  for (uint32_t first_spare : {256u, 240u}) {  // kept 4096 + 256 = 3840 + 512 exactly; 16 short
    uint32_t l = Alloc(68);
    Call(&vel_MMLinearAlloc_Init, l, MMAlloc(4096), 4096u, 2048u, 8192u);
    ASSERT_EQ(Call<uint32_t>(&vel_MMLinearAlloc_Grow, l, 3840u), L(l)->first.base);
    auto block = [&](uint32_t size) {
      uint32_t d = MMAlloc(size + 16);
      Store<uint32_t>(d, d + 16);
      Store<uint32_t>(d + 8, size);
      return d;
    };
    uint32_t a = block(first_spare), b = block(1024);
    Store<uint32_t>(a + 4, b);
    Store<uint32_t>(b + 4, 0u);
    L(l)->spare = a;
    Call(&vel_MMLinearAlloc_Reset, l);
    EXPECT_EQ(L(l)->first.size, 4096u);
    if (first_spare == 256) {
      EXPECT_EQ(L(l)->spare, a);  // b was freed
      EXPECT_EQ(Load<uint32_t>(a + 4), 0u);
    } else {
      EXPECT_EQ(L(l)->spare, b);  // both kept, the later one in front
      EXPECT_EQ(Load<uint32_t>(b + 4), a);
    }
    L(l)->ownsFirst = 1;
    Call(&vel_MMLinearAlloc_Destroy, l);
  }
  EXPECT_EQ(Heap(General())->used + Heap(Small())->used, 512u);  // b freed once, nothing lost
  EXPECT_TRUE(Check(General()));
}

// A cursor request of exactly the chunk size takes a chunk of that size.
TEST_F(LinearTest, CursorRequestOfTheChunkSizeTakesOneChunk) {
  MakeManager();
  uint32_t l = Alloc(68);
  Call(&vel_MMLinearAlloc_Init, l, MMAlloc(4096), 4096u, 4096u, 8192u);
  for (uint32_t n : {256u, 250u}) {  // both round to 256
    uint32_t c = Alloc(16);
    Store<uint32_t>(c, 256u);
    Store<uint32_t>(c + 12, l);
    uint32_t used = L(l)->used;
    uint32_t piece = Call<uint32_t>(&vel_MMLinearAlloc_Alloc, c, n);
    EXPECT_EQ(piece, L(l)->first.base + used) << n;
    EXPECT_EQ(L(l)->used, used + 256) << n;
    EXPECT_EQ(Load<uint32_t>(c + 8), 0u) << n;
    EXPECT_EQ(Load<uint32_t>(c + 4), piece + 256) << n;
  }
}

}  // namespace
}  // namespace tavel::test
