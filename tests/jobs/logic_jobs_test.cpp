#include <random>
#include <thread>

#include "job_fixture.h"
#include "jobs/job_pool.h"
#include "math/constants.h"

namespace tavel::test {
namespace {

using vel::jobs::kBatchPool;
using vel::jobs::kItemPool;

class PoolJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // As the engine interface table's builder sets the pools up.
    SetUpPool(kItemPool, 16, &vel_MTJobPool_GrowItems, 64);
    SetUpPool(kBatchPool, 4, &vel_MTJobPool_GrowBatches, 16);
  }
  void SetUpPool(uint32_t pool, uint32_t grow, PPCFunc* grow_fn, uint32_t initial) {
    vel::base::InitLock(ctx(), base(), pool + 24);
    P(pool)->growCount = grow;
    Call(grow_fn, initial);
    P(pool)->live = 0;
  }
  MTJobPool* P(uint32_t pool) { return vel::base::Rec<MTJobPool>(base(), pool); }
  uint32_t TakeItem() { return Call<uint32_t>(&vel_MTJobPool_AllocItem); }
  void GiveItem(uint32_t b) { Call(&vel_MTJobPool_FreeItem, b); }
  uint32_t HeapUsed() { return Heap(General())->used + Heap(Small())->used; }
};

TEST_F(PoolJobTest, SixtyFifthItemGrowsByOneChunkOfSixteen) {
  uint32_t first = P(kItemPool)->firstChunk;
  EXPECT_EQ(P(kItemPool)->capacity, 64u);
  std::vector<uint32_t> blocks;
  for (uint32_t i = 0; i < 64; ++i) blocks.push_back(TakeItem());
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(blocks[i], first + 32 + 32 * i);
  EXPECT_EQ(P(kItemPool)->lastChunk, first);
  uint32_t b65 = TakeItem();
  uint32_t second = P(kItemPool)->lastChunk;
  EXPECT_NE(second, first);
  EXPECT_EQ(b65, second + 32);
  EXPECT_EQ(Load<uint32_t>(b65 + 16), second);  // the block knows its chunk
  EXPECT_EQ(Load<uint32_t>(second + 12), 16u);
  EXPECT_EQ(P(kItemPool)->capacity, 80u);
  EXPECT_EQ(P(kItemPool)->live, 65u);
  EXPECT_EQ(P(kItemPool)->freshCount, 15u);
  EXPECT_EQ(Load<uint32_t>(first + 8), 64u);  // in use in the first chunk
  // Batches: 288-byte blocks that keep their chunk at +272.
  uint32_t batch = Call<uint32_t>(&vel_MTJobPool_AllocBatch);
  uint32_t batch_chunk = P(kBatchPool)->firstChunk;
  EXPECT_EQ(batch, batch_chunk + 32);
  EXPECT_EQ(Load<uint32_t>(batch + 272), batch_chunk);
  EXPECT_EQ(Call<uint32_t>(&vel_MTJobPool_AllocBatch), batch + 288);
}

TEST_F(PoolJobTest, ChunksGoBackOnlyWhenTheRestCanHoldEveryLiveBlock) {
  uint32_t first = P(kItemPool)->firstChunk;
  // The first chunk is never freed, even when empty.
  GiveItem(TakeItem());
  EXPECT_EQ(P(kItemPool)->firstChunk, first);
  EXPECT_EQ(P(kItemPool)->capacity, 64u);

  std::vector<uint32_t> blocks;
  for (uint32_t i = 0; i < 65; ++i) blocks.push_back(TakeItem());
  uint32_t before = HeapUsed();
  // 64 live after this free: the first chunk alone could not hold them more
  // than full (64 is not below 80 - 16), so the second chunk stays.
  GiveItem(blocks[64]);
  EXPECT_EQ(P(kItemPool)->capacity, 80u);
  EXPECT_EQ(P(kItemPool)->currentChunk, first);
  // Its block is found again on the free list walk.
  blocks[64] = TakeItem();
  GiveItem(blocks[0]);
  GiveItem(blocks[64]);  // 63 live: below 64, the empty second chunk goes
  EXPECT_EQ(P(kItemPool)->capacity, 64u);
  EXPECT_EQ(P(kItemPool)->lastChunk, first);
  EXPECT_EQ(Load<uint32_t>(first), 0u);
  EXPECT_EQ(P(kItemPool)->freshCount, 0u);
  EXPECT_LT(HeapUsed(), before);
  EXPECT_EQ(TakeItem(), blocks[0]);  // most recently freed first
  uint32_t fresh = TakeItem();       // nothing free, no fresh run: a new chunk
  EXPECT_EQ(fresh, P(kItemPool)->lastChunk + 32);
  GiveItem(0);  // ignored
  EXPECT_EQ(P(kItemPool)->live, 65u);
}

TEST_F(PoolJobTest, PoolWithoutMemoryReportsNoBlock) {
  for (uint32_t i = 0; i < 64; ++i) TakeItem();
  Call(&vel_MMMemoryMgr_PushHeapTag, 4u);  // allocations yield null
  EXPECT_EQ(TakeItem(), 0u);
  Call(&vel_MMMemoryMgr_PopHeapTag);
  EXPECT_EQ(P(kItemPool)->capacity, 64u);
  EXPECT_EQ(P(kItemPool)->live, 64u);
  EXPECT_NE(TakeItem(), 0u);  // with memory again it grows
}

TEST_F(PoolJobTest, ConcurrentAllocAndFreeKeepTheCounts) {
  constexpr int kThreads = 4, kOps = 4000;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "pool");
      PPCContext& c = th->context();
      uint8_t* b = kiln::memory::VirtualMembase();
      std::mt19937 rng(t);
      std::vector<uint32_t> mine;
      for (int op = 0; op < kOps; ++op) {
        if (mine.size() < 40 && (mine.empty() || rng() % 2)) {
          uint32_t block = vel::guest::Call<uint32_t>(&vel_MTJobPool_AllocItem, c, b);
          if (block == 0) { ++failures; continue; }
          kiln::memory::Store<uint32_t>(b, block + 8, 0xA000u + t);
          mine.push_back(block);
        } else {
          size_t i = rng() % mine.size();
          if (kiln::memory::Load<uint32_t>(b, mine[i] + 8) != 0xA000u + t) ++failures;
          vel::guest::Call(&vel_MTJobPool_FreeItem, c, b, mine[i]);
          mine[i] = mine.back();
          mine.pop_back();
        }
      }
      for (uint32_t block : mine) vel::guest::Call(&vel_MTJobPool_FreeItem, c, b, block);
      kiln::system::XThread::UnbindCurrent();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(P(kItemPool)->live, 0u);
  uint32_t capacity = 0;
  for (uint32_t chunk = P(kItemPool)->firstChunk; chunk; chunk = Load<uint32_t>(chunk)) {
    EXPECT_EQ(Load<uint32_t>(chunk + 8), 0u);
    capacity += Load<uint32_t>(chunk + 12);
  }
  EXPECT_EQ(P(kItemPool)->capacity, capacity);
}

// ---- Logic update items --------------------------------------------------

struct LogicCall {
  char kind;  // 'g' gate tick, 'u' update
  uint32_t instance;
  uint32_t result;
  float a, b, c;
};
std::vector<LogicCall> g_logic;
uint32_t g_rewrite_package = 0;  // a package record the first gate tick changes

void UpdateDouble(PPCContext& ctx, uint8_t*) {
  g_logic.push_back({'u', ctx.r3.u32, 0, float(ctx.f1), 0, 0});
}
void TickGateDouble(PPCContext& ctx, uint8_t* base) {
  // The result pointer follows the three floats: position 4, r7.
  uint32_t instance = ctx.r3.u32, result = ctx.r7.u32;
  g_logic.push_back({'g', instance, result, float(ctx.f1), float(ctx.f2), float(ctx.f3)});
  if (g_rewrite_package) {
    kiln::memory::Store<float>(base, g_rewrite_package + 472, 9.0f);
    g_rewrite_package = 0;
  }
  // Instances at even addresses (in 16s) are due; each writes its own time.
  kiln::memory::Store<float>(base, result, float(instance & 0xFFF));
  ctx.r3.u64 = (instance / 16) % 2 == 0 ? 1 : 0;
}

class LogicJobTest : public PoolJobTest {
 protected:
  void SetUp() override {
    PoolJobTest::SetUp();
    g_logic.clear();
    Double(vel::jobs::kLogicInstanceUpdate, &UpdateDouble);
    Double(vel::jobs::kLogicInstanceTickGate, &TickGateDouble);
    Store<float>(vel::jobs::kEngineGlobalTime, 12.5f);
  }
  // A logic instance whose object belongs to `package`.
  uint32_t Instance(uint16_t package) {
    uint32_t instance = Alloc(16, 16), object = Alloc(180, 4);
    Store<uint32_t>(instance + 4, object);
    Store<uint16_t>(object + 178, package);
    return instance;
  }
  uint32_t Package(uint32_t index, float scale) {
    uint32_t record = Alloc(480);
    Store<float>(record + 472, scale);
    Store<uint32_t>(vel::jobs::kPackageTable + 4 * index, record);
    return record;
  }
};

TEST_F(LogicJobTest, SingleItemUpdatesItsInstanceAndReturnsToThePool) {
  uint32_t job = TakeItem();
  auto* j = vel::base::Rec<GLLogicUpdateJob>(base(), job);
  j->header.classTable = vel::jobs::kLogicUpdateJobClass;
  j->header.flags = 3;
  j->instance = 0x4440u;
  j->timeStep = 0.25f;
  Call(&vel_MTJobQueue_Post, job, 2u);
  Call(&vel_MTJobQueue_WaitAll);
  ASSERT_EQ(g_logic.size(), 1u);
  EXPECT_EQ(g_logic[0].kind, 'u');
  EXPECT_EQ(g_logic[0].instance, 0x4440u);
  EXPECT_EQ(g_logic[0].a, 0.25f);
  EXPECT_EQ(P(kItemPool)->live, 0u);
  EXPECT_EQ(TakeItem(), job);  // back on its chunk's free list
}

TEST_F(LogicJobTest, BatchTicksEachGateAndUpdatesTheDueOnes) {
  uint32_t p1 = Package(1, 2.0f);
  uint32_t a = Instance(1), b = Instance(1), c = Instance(7), d = Instance(5000), e = Instance(1);
  Store<uint32_t>(vel::jobs::kPackageTable + 4 * 7, 0);  // no record: the default scale
  g_rewrite_package = p1;  // changed by the first tick; b still uses the looked-up 2.0
  uint32_t job = Call<uint32_t>(&vel_MTJobPool_AllocBatch);
  auto* j = vel::base::Rec<GLLogicUpdateBatchJob>(base(), job);
  j->header.classTable = vel::jobs::kLogicUpdateBatchJobClass;
  j->header.flags = 3;
  j->timeStep = 0.5f;
  uint32_t list[] = {a, b, c, d, e};
  for (uint32_t i = 0; i < 5; ++i) j->instances[i] = list[i];
  j->count = 5;
  Call(&vel_MTJobQueue_Post, job, 1u);
  Call(&vel_MTJobQueue_WaitAll);
  float one = vel::math::k::F(base(), vel::math::k::kOneA);
  float expected_scale[] = {2.0f, 2.0f, one, one, 9.0f};  // e follows another package: looked up again
  size_t k = 0;
  uint32_t result = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_LT(k, g_logic.size());
    const LogicCall& g = g_logic[k++];
    EXPECT_EQ(g.kind, 'g');
    EXPECT_EQ(g.instance, list[i]);
    EXPECT_EQ(g.a, 0.5f);
    EXPECT_EQ(g.b, 12.5f);
    EXPECT_EQ(g.c, expected_scale[i]) << "instance " << i;
    if (i == 0) result = g.result;
    EXPECT_EQ(g.result, result);  // one value shared by the whole batch
    if ((list[i] / 16) % 2 == 0) {
      ASSERT_LT(k, g_logic.size());
      EXPECT_EQ(g_logic[k].kind, 'u');
      EXPECT_EQ(g_logic[k].instance, list[i]);
      EXPECT_EQ(g_logic[k].a, float(list[i] & 0xFFF));
      ++k;
    }
  }
  EXPECT_EQ(k, g_logic.size());
  EXPECT_EQ(P(kBatchPool)->live, 0u);
}

TEST_F(LogicJobTest, EmptyBatchDoesNothing) {
  uint32_t job = Call<uint32_t>(&vel_MTJobPool_AllocBatch);
  Store<uint32_t>(job + 264, 0);
  Call(&vel_GLLogicUpdateBatchJob_Execute, job, 0u);
  EXPECT_TRUE(g_logic.empty());
  // The deleting destructor without bit 0 keeps the block out of the pool.
  Call(&vel_GLLogicUpdateBatchJob_DeletingDestructor, job, 0u);
  EXPECT_EQ(Load<uint32_t>(job), vel::jobs::kJobItemClass);
  EXPECT_EQ(P(kBatchPool)->live, 1u);
}

}  // namespace
}  // namespace tavel::test
