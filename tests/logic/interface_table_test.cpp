// The engine context's construction: family objects and tables filled
// through test InitAPIs, DLLInterfaceTable, the logic pools, the Debug
// family data; the module loader's GameLogicInterface is checked by the boot
// test's module.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "logic/families.h"
#include "logic_fixture.h"
#include "math/constants.h"

namespace tavel::test {
namespace {

using namespace vel::logic;

std::vector<uint32_t>* g_init_order = nullptr;

// A test InitAPI: the five default-only families ask slot 5 for every entry;
// Audio and Debug leave their entry 0 for the default pass; the others store
// fixed addresses (0x83000000 + family index * 0x1000 + entry).
void TestInitApi(PPCContext& ctx, uint8_t* base) {
  uint32_t object = ctx.r3.u32;
  uint32_t index = 0;
  while (kFamilies[index].offset != object - kEngineContext) ++index;
  g_init_order->push_back(index);
  std::string name = kFamilies[index].name;
  uint32_t n = kFamilies[index].entries;
  bool defaults = name == "GLAPIWindows" || name == "GLAPIWII" || name == "GLAPIPS3" ||
                  name == "GLAPIMoveRecognition" || name == "GLAPIDataMining";
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t value = 0x83000000u + index * 0x1000 + k;
    if (defaults) value = vel::guest::CallVirtual<uint32_t>(ctx, base, object, kFamilySlotDefault);
    if ((name == "GLAPIAudio" || name == "GLAPIDebug") && k == 0) value = 0;
    kiln::memory::Store<uint32_t>(base, object + 4 + 4 * k, value);
  }
}

class InterfaceTableTest : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    g_init_order = &order_;
    for (const FamilyRow& f : kFamilies) Double(f.initApi, &TestInitApi);
    // Static construction of the pools and their locks.
    for (uint32_t pool : {0x824E7004u, 0x824E703Cu, 0x824E7074u, 0x824E70ACu, 0x82542210u, 0x82542248u}) {
      std::memset(vel::mem::at<uint8_t>(pool), 0, 56);
      vel::base::InitLock(ctx(), base(), pool + 24, 4000);
    }
    Store<uint32_t>(vel::math::k::kOneA, 0x3F800000);
    Store<uint32_t>(vel::math::k::kZeroA, 0x00000000);
  }
  void TearDown() override {
    g_init_order = nullptr;
    LogicTest::TearDown();
  }
  std::vector<uint32_t> order_;
};

TEST_F(InterfaceTableTest, ConstructionFillsEveryTableAndPublishesTheWords) {
  uint32_t depth = Thread()->tagCount;
  EXPECT_EQ(Call<uint32_t>(&vel_Engine_BuildDLLInterfaceTable, kE), kE);
  EXPECT_EQ(Thread()->tagCount, depth);  // every pushed heap tag popped again
  uint32_t total = 0;
  for (uint32_t i = 0; i < kFamilyCount; ++i) {
    const FamilyRow& f = kFamilies[i];
    uint32_t object = kE + f.offset;
    EXPECT_EQ(Load<uint32_t>(object), f.classTable) << f.name;
    // The accessors through the class table.
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), object, kFamilySlotTable), object + 4);
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), object, kFamilySlotCount), f.entries) << f.name;
    EXPECT_EQ(vel::guest::CallVirtual<uint32_t>(ctx(), base(), object, kFamilySlotDescriptor), f.descriptor);
    EXPECT_EQ(E()->familyTables[i], object + 4);
    EXPECT_EQ(E()->familyObjects[f.list], object);
    std::string name = f.name;
    bool defaults = name == "GLAPIWindows" || name == "GLAPIWII" || name == "GLAPIPS3" ||
                    name == "GLAPIMoveRecognition" || name == "GLAPIDataMining";
    for (uint32_t k = 0; k < f.entries; ++k) {
      uint32_t entry = Load<uint32_t>(object + 4 + 4 * k);
      ASSERT_NE(entry, 0u) << name << " " << k;
      uint32_t expected = 0x83000000u + i * 0x1000 + k;
      if (defaults || ((name == "GLAPIAudio" || name == "GLAPIDebug") && k == 0)) expected = kDefaultFunction;
      EXPECT_EQ(entry, expected) << name << " " << k;
    }
    total += f.entries;
    if (f.dll >= 0) EXPECT_EQ(Load<uint32_t>(kDllInterfaceTable + 4 * f.dll), object + 4) << name;
  }
  EXPECT_EQ(total, 1415u);
  EXPECT_EQ(kE + kFamilies[kFamilyCount - 1].offset + 4 + 4 * kFamilies[kFamilyCount - 1].entries, kE + 0x1890);
  // The module reads GameObj's table at E + 0x1E4.
  EXPECT_EQ(Load<uint32_t>(kDllInterfaceTable + 4 * 17), kE + 0x1E4);
  EXPECT_EQ(Load<uint32_t>(kDllInterfaceTable + 4 * 36), 0x820DC5A8u);
  EXPECT_EQ(Load<uint32_t>(kDllInterfaceTable + 4 * 37), 0x820DC5E8u);
  // InitAPI order: the object list (GameObj first, WII after Network, 3DS last).
  ASSERT_EQ(order_.size(), 37u);
  auto name_at = [&](size_t k) { return std::string(kFamilies[order_[k]].name); };
  EXPECT_EQ(name_at(0), "GLAPIGameObj");
  EXPECT_EQ(name_at(23), "GLAPINetwork");
  EXPECT_EQ(name_at(24), "GLAPIWII");
  EXPECT_EQ(name_at(25), "GLAPIOnline");
  EXPECT_EQ(name_at(36), "GLAPI3DS");
  // The default function answers 0.
  EXPECT_EQ(CallAt<uint32_t>(kDefaultFunction), 0u);
}

TEST_F(InterfaceTableTest, ContextFieldsPoolsAndDebugData) {
  Store<uint32_t>(kE + 0x30, 0x5A5A5A5A);  // not written by the construction
  Store<uint32_t>(kE + 0x38A4, 9);
  Call<uint32_t>(&vel_Engine_BuildDLLInterfaceTable, kE);
  EXPECT_EQ(Load<uint32_t>(kE + 0x30), 0x5A5A5A5Au);
  EXPECT_EQ(E()->pruneCount, 0u);
  for (uint32_t lock : {0x58u, 0x6Cu, 0x80u, 0x1890u}) EXPECT_EQ(Load<uint32_t>(kE + lock + 4), 4000u) << lock;
  const BUArray& late = E()->lateUpdates;
  EXPECT_EQ(late.capacity, 128u);
  EXPECT_EQ(late.growStep, 32u);
  EXPECT_EQ(late.minCapacity, 128u);
  EXPECT_EQ(late.ownsData, 1u);
  EXPECT_NE(late.data, 0u);
  EXPECT_EQ(Thread()->currentContext, kE + 0x40);
  struct {
    uint32_t pool, first, later, stride;
  } pools[] = {{0x824E7004u, 768, 64, 160}, {0x824E703Cu, 512, 256, 32}, {0x824E7074u, 512, 128, 48},
               {0x824E70ACu, 16, 8, 64},    {0x82542210u, 64, 16, 32},  {0x82542248u, 16, 4, 288}};
  for (auto p : pools) {
    auto* d = Rec<vel::memory::BUPool>(p.pool);
    EXPECT_EQ(d->capacity, p.first) << std::hex << p.pool;
    EXPECT_EQ(d->growCount, p.later) << std::hex << p.pool;
    EXPECT_EQ(d->flags & 0x80, 0x80) << std::hex << p.pool;
    EXPECT_EQ(d->usedCount, 0u);
    EXPECT_EQ(Page(d->firstPage)->slotCount, p.first);
  }
  // Debug rows: A = one, B = zero.
  const uint32_t A = 0x3F800000, B = 0;
  const uint32_t rows[20] = {A, A, A, A, B, B, A, A, B, A, A, A, B, A, B, A, B, B, B, B};
  for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(Load<uint32_t>(0x824E6FA0u + 4 * k), rows[k]) << k;
}

TEST_F(InterfaceTableTest, ShutdownReturnsFamiliesToTheBaseClassAndFreesTheLateArray) {
  Call<uint32_t>(&vel_Engine_BuildDLLInterfaceTable, kE);
  E()->queues[1].head = 0x1234;
  E()->deferred.tail = 0x1234;
  Call(&vel_GLLogicMgr_Shutdown);
  for (const FamilyRow& f : kFamilies) EXPECT_EQ(Load<uint32_t>(kE + f.offset), kFamilyBaseClass);
  EXPECT_EQ(E()->queues[1].head, 0u);
  EXPECT_EQ(E()->deferred.tail, 0u);
  EXPECT_EQ(E()->lateUpdates.data, 0u);
  EXPECT_EQ(E()->lateUpdates.capacity, 0u);
  EXPECT_TRUE(Check(General()));
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

std::atomic<uint32_t> g_work_runs{0};
std::atomic<uint32_t> g_work_last_cancel{0};

void TestWork(PPCContext& ctx, uint8_t*) {
  g_work_last_cancel = ctx.r3.u32;
  g_work_runs++;
}

class WorkerTest : public InterfaceTableTest {
 protected:
  void SetUp() override {
    InterfaceTableTest::SetUp();
    g_work_runs = 0;
    Double(0x820DFF30u, &RecordRoutine<0x820DFF30u>);  // the update pass
    work_ = Synthetic("logic test work", &TestWork);
    ASSERT_EQ(Call<uint32_t>(&vel_Engine_InitEngineContext, kE), kE);
    owner_ = MakeLogicObject();
    Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, static_cast<uint32_t>(G(owner_)->logicInstance));
  }
  void TearDown() override {
    for (uint32_t i = 0; i < 10; ++i) {
      uint32_t s = E()->workers[i];
      if (s != 0) Call(&vel_GLLogicWorker_DeletingDestructor, s, 1u);
    }
    InterfaceTableTest::TearDown();
  }
  GLLogicThreadSlot* S(uint32_t s) { return Rec<GLLogicThreadSlot>(s); }
  uint32_t Start(uint32_t arg) { return Call<uint32_t>(&vel_GLLogicMgr_StartThread, work_, arg); }
  // Bounded wait for a worker's finished byte.
  bool WaitFinished(uint32_t s) {
    for (int k = 0; k < 2000; ++k) {
      if (vel::base::AtomicLoad8(&S(s)->finished)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  uint32_t work_ = 0, owner_ = 0;
};

TEST_F(WorkerTest, TenOfElevenStartsAndEvent135WithTheArgument) {
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_NE(E()->workers[i], 0u);
    EXPECT_EQ(S(E()->workers[i])->classTable, 0x82068550u);
    EXPECT_EQ(S(E()->workers[i])->idle, 1u);
  }
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Start(0x100 + i), 1u) << i;
  EXPECT_EQ(Start(0x200), 0u);
  EXPECT_EQ(E()->busyWorkers, 10u);
  EXPECT_EQ(G(owner_)->busyWorkers, 10u);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(WaitFinished(E()->workers[i])) << i;
  EXPECT_EQ(g_work_runs.load(), 10u);
  Call(&vel_Engine_CollectAsyncResults, 0.016f);
  std::vector<uint32_t> args;
  for (const auto& e : rec_.To(kSlotEvent, true)) {
    EXPECT_EQ(e.r[1], 135u);
    args.push_back(e.r[2]);
  }
  ASSERT_EQ(args.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(args[i], 0x100 + i);
  EXPECT_EQ(G(owner_)->busyWorkers, 0u);
  EXPECT_EQ(E()->busyWorkers, 0u);
  ASSERT_EQ(rec_.To(0x820DFF30u).size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(rec_.To(0x820DFF30u)[0].f[0]), 0.016f);
  // Idle again: a new start works and the work sees its cancel byte.
  EXPECT_EQ(Start(0x300), 1u);
  ASSERT_TRUE(WaitFinished(E()->workers[0]));
  EXPECT_EQ(g_work_last_cancel.load(), E()->workers[0] + 0x24);
}

TEST_F(WorkerTest, ModuleWorkCountsOnTheOwnersObjectAndAZeroSlotIsSkipped) {
  uint32_t module = MakeObject(kObjIsModule);
  Call(&vel_GLLogicInstance_RegisterModule, static_cast<uint32_t>(G(owner_)->logicInstance), module);
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, static_cast<uint32_t>(I(G(owner_)->logicInstance)->firstModule));
  uint32_t slot0 = E()->workers[0];
  E()->workers[0] = 0;
  EXPECT_EQ(Start(7), 1u);
  EXPECT_EQ(G(owner_)->busyWorkers, 1u);
  EXPECT_EQ(S(slot0)->idle, 1u);
  EXPECT_EQ(S(E()->workers[1])->idle, 0u);
  E()->workers[0] = slot0;
  // No function, or no current instance, starts nothing.
  EXPECT_EQ(Call<uint32_t>(&vel_GLLogicMgr_StartThread, 0u, 1u), 0u);
  Thread()->logicInstanceCount = 0;
  EXPECT_EQ(Start(8), 0u);
  // An instance without an engine object is refused.
  uint32_t bare = NewInstance();
  Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, bare);
  EXPECT_EQ(Start(9), 0u);
  EXPECT_EQ(E()->busyWorkers, 1u);
  ASSERT_TRUE(WaitFinished(E()->workers[1]));
}

TEST_F(WorkerTest, TeardownJoinsAllTen) {
  for (uint32_t i = 0; i < 10; ++i) {
    uint32_t s = E()->workers[i];
    uint32_t handle = S(s)->handle;
    ASSERT_NE(handle, 0u);
    Call(&vel_GLLogicWorker_DeletingDestructor, s, 0u);
    EXPECT_EQ(S(s)->handle, 0u) << i;  // joined and closed
    EXPECT_EQ(S(s)->classTable, 0x82061100u);
    E()->workers[i] = 0;
  }
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// The shared-data table's clear: every bucket emptied, its entries back to
// the entry pool, the count 0.
TEST_F(LogicTest, SharedDataTableClearReturnsEveryEntry) {
  std::memset(vel::mem::at<uint8_t>(0x82552970u), 0, 56);
  vel::base::InitLock(ctx(), base(), 0x82552970u + 24, 4000);
  vel::memory::pool48::AddPage(ctx(), base(), 0x82552970u, 8, {32, 16});
  auto* pool = Rec<vel::memory::BUPool>(0x82552970u);
  uint32_t buckets = Alloc(3 * 20), table = Alloc(12);
  Store<uint32_t>(table, buckets);
  Store<uint32_t>(table + 4, 3);
  Store<uint32_t>(table + 8, 3);
  std::vector<uint32_t> entries;
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t bucket = buckets + 20 * k;
    Store<uint32_t>(bucket, bucket);
    Store<uint32_t>(bucket + 4, bucket);
  }
  // Bucket 0 holds two entries, bucket 2 one, bucket 1 none.
  for (uint32_t k : {0u, 0u, 2u}) {
    uint32_t e = vel::memory::pool48::Take(ctx(), base(), 0x82552970u, nullptr, {32, 16});
    uint32_t bucket = buckets + 20 * k;
    uint32_t first = Load<uint32_t>(bucket + 4);
    Store<uint32_t>(e + 4, first);
    Store<uint32_t>(e, bucket);
    Store<uint32_t>(first, e);
    Store<uint32_t>(bucket + 4, e);
    entries.push_back(e);
  }
  EXPECT_EQ(pool->usedCount, 3u);
  Call(&vel_SharedDataTable_Clear, table);
  EXPECT_EQ(pool->usedCount, 0u);
  EXPECT_EQ(Load<uint32_t>(table + 8), 0u);
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t bucket = buckets + 20 * k;
    EXPECT_EQ(Load<uint32_t>(bucket), bucket);
    EXPECT_EQ(Load<uint32_t>(bucket + 4), bucket);
    EXPECT_EQ(Load<uint32_t>(bucket + 16), 0u);
  }
}

}  // namespace
}  // namespace tavel::test
