// The loading thread's lists and scheduling: insertion order, the cancel
// rules, the priority map, yielding to the package being mounted, retries,
// unloads, and the real thread serving producers on other threads.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "manager_fixture.h"

#include "files/packages/packages.h"
#include "files/resources/loading_thread.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

std::atomic<uint32_t> g_lt_answer{1};  // what ProcessLoad answers
std::mutex g_lt_mutex;
std::vector<uint32_t> g_lt_served;     // resources given to ProcessLoad / ProcessRefresh
std::vector<uint32_t> g_lt_sleeps;
std::vector<uint32_t> g_lt_unloads;
uint32_t g_lt_current = 0;             // package released by the first 10 ms sleep
std::atomic<uint32_t> g_lt_idle_sweeps{0};

uint32_t LtTestWait(PPCContext& c, uint8_t* b, uint32_t semaphore, uint32_t) {
  // Bounded: a short real wait, so a test never waits a second.
  return vel::guest::Call<uint32_t>(&xdk::WaitForSingleObject, c, b, semaphore, 2u);
}
void LtTestSleep(PPCContext&, uint8_t* b, uint32_t ms) {
  std::lock_guard<std::mutex> hold(g_lt_mutex);
  g_lt_sleeps.push_back(ms);
  if (ms == 10 && g_lt_current != 0) vel::packages::OrFlags(b, g_lt_current, kPackageServable);
}
const LoaderClock kLtTestClock{&LtTestWait, &LtTestSleep};

class LoadingThreadTest : public ManagerTest {
 protected:
  static constexpr uint32_t kThread = kLoadingThread;

  void SetUp() override {
    ManagerTest::SetUp();
    Construct();
    SetLoaderClock(&kLtTestClock);
    g_lt_answer = 1;
    g_lt_served.clear();
    g_lt_sleeps.clear();
    g_lt_unloads.clear();
    g_lt_current = 0;
    g_lt_idle_sweeps = 0;
    Store<uint32_t>(kCurrentPackage, 0);
    PPCFunc* serve = +[](PPCContext& c, uint8_t* b) {
      std::lock_guard<std::mutex> hold(g_lt_mutex);
      g_lt_served.push_back(vel::base::Load32(b, c.r4.u32));
      c.r3.u64 = g_lt_answer.load();
    };
    DoubleName(kLoaderProcessLoad, serve);
    DoubleName(kLoaderProcessRefresh, serve);
    DoubleName(kLoaderCloseIdleStreams, +[](PPCContext&, uint8_t*) { ++g_lt_idle_sweeps; });
    SlotDouble(7, "may release", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
    SlotDouble(11, "unload data", +[](PPCContext& c, uint8_t*) { g_lt_unloads.push_back(c.r3.u32); });
  }
  void TearDown() override {
    SetLoaderClock(nullptr);
    ManagerTest::TearDown();
  }
  void Add(uint32_t resource, uint32_t offset, uint16_t package, uint32_t kind, uint32_t level) {
    uint32_t rec = Alloc(24);
    auto* r = vel::mem::at<RZDiscardableWorkRecord>(rec);
    std::memset(vel::mem::at<uint8_t>(rec), 0, 24);
    r->resource = resource;
    r->dataOffset = offset;
    r->package = package;
    r->kind = kind;
    r->level = 0x77;
    Call(&vel_RZDiscardableDataLoadingThread_AddResToProcess, kThread, rec, level);
  }
  std::vector<RZDiscardableWorkRecord> List(uint32_t level) {
    auto& l = M()->loader.lists[level];
    std::vector<RZDiscardableWorkRecord> out(l.size);
    if (l.size) std::memcpy(out.data(), vel::mem::at<uint8_t>(l.data), 24 * l.size);
    return out;
  }
  uint64_t Serve(uint32_t level) { return Call<uint64_t>(&vel_RZDiscardableDataLoadingThread_ProcessPriority, kThread, level); }
  uint32_t Wakes() { return M()->loader.wakeCount; }
};

// Package 5 at 100 and 300, then 200: 100, 200, 300; package 7 after all of
// package 5; an unload at the end whatever its offset. Each entry holds a
// reference and its kind's queued bit, and wakes the thread.
TEST_F(LoadingThreadTest, InsertionKeepsPackageRunsInOffsetOrder) {
  uint32_t a = Res(4, 1), b = Res(4, 2), c = Res(4, 3), d = Res(4, 4), e = Res(4, 5);
  Add(a, 100, 5, kRequestLoad, 1);
  Add(b, 300, 5, kRequestLoad, 1);
  Add(d, 50, 7, kRequestLoad, 1);
  Add(c, 200, 5, kRequestLoad, 1);
  Add(e, 0, 5, kRequestRelease, 1);
  auto l = List(1);
  ASSERT_EQ(l.size(), 5u);
  const uint32_t order[5] = {a, c, b, d, e};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(l[i].resource, order[i]) << i;
    EXPECT_EQ(l[i].level, 1u);
    EXPECT_EQ(l[i].zero, 0u);
  }
  EXPECT_EQ(R(a)->refCount, 1u);
  EXPECT_EQ(Flags(a) & kFlagQueuedAny, kFlagQueuedLoad);
  EXPECT_EQ(Flags(e) & kFlagQueuedAny, kFlagQueuedUnload);
  EXPECT_EQ(Wakes(), 5u);
}

// The same kind again: no second entry, no wake. A load after an unload
// cancels the unload entry (resource 0, reference released); a refresh
// never cancels.
TEST_F(LoadingThreadTest, CancelRules) {
  uint32_t r = Res(4, 1);
  Add(r, 10, 5, kRequestLoad, 2);
  Add(r, 10, 5, kRequestLoad, 2);
  EXPECT_EQ(List(2).size(), 1u);
  EXPECT_EQ(Wakes(), 1u);
  EXPECT_EQ(R(r)->refCount, 1u);

  uint32_t u = Res(4, 2);
  Add(u, 0xFFFFFFFF, 0xFFFF, kRequestRelease, 0);
  Add(u, 40, 5, kRequestLoad, 3);
  ASSERT_EQ(List(0).size(), 1u);
  EXPECT_EQ(List(0)[0].resource, 0u);
  EXPECT_EQ(List(3).size(), 1u);
  EXPECT_EQ(R(u)->refCount, 1u);
  EXPECT_EQ(Flags(u) & kFlagQueuedAny, kFlagQueuedLoad);

  Add(u, 40, 5, kRequestRefresh, 3);
  EXPECT_EQ(List(3).size(), 2u);
  EXPECT_EQ(List(3)[0].resource, u);
  EXPECT_EQ(R(u)->refCount, 2u);
  EXPECT_EQ(Flags(u) & kFlagQueuedAny, kFlagQueuedRefresh);
}

TEST_F(LoadingThreadTest, MapPriority) {
  const std::pair<int32_t, int32_t> table[] = {{0, 3}, {1, 2}, {2, 1}, {3, 0}, {4, 2}, {-1, 2}, {0x7FFFFFFF, 2}};
  for (auto [in, out] : table)
    EXPECT_EQ(Call<int32_t>(&vel_RZDiscardableDataLoadingThread_MapPriority, in), out) << in;
}

// A served level: urgent levels first, finished records lose the
// in-service bit and their reference; with the stop request set a pass
// answers 0 and leaves the lists alone.
TEST_F(LoadingThreadTest, ServingDrainsUrgentLevelsFirst) {
  uint32_t low = Res(4, 1), high = Res(4, 2);
  Add(low, 10, 5, kRequestLoad, 0);
  Add(high, 10, 6, kRequestLoad, 3);
  M()->loader.thread.stop = 1;
  EXPECT_EQ(Serve(0), 0u);
  EXPECT_EQ(List(0).size(), 1u);
  M()->loader.thread.stop = 0;
  EXPECT_EQ(Serve(0), 1u);
  EXPECT_EQ(g_lt_served, (std::vector<uint32_t>{high, low}));
  for (uint32_t r : {low, high}) {
    EXPECT_EQ(Flags(r) & (kFlagQueuedAny | kFlagInService), 0u);
    EXPECT_EQ(R(r)->refCount, 0u);
  }
  EXPECT_TRUE(List(0).empty());
  EXPECT_TRUE(List(3).empty());
  EXPECT_TRUE(g_lt_sleeps.empty());
}

// A record whose package is not available comes back to its list with the
// same offset and package index; a batch without progress sleeps 1 ms; the
// package being mounted gets this level's priority when that is more urgent.
TEST_F(LoadingThreadTest, UnavailablePackageIsRetried) {
  uint32_t r = Res(4, 1);
  uint32_t lib = Library(5, 4, {r});
  vel::mem::at<RZPackageResourceEntry>(vel::mem::at<RZPackageResourceLibrary>(lib)->entries[4])->dataOffset = 640;
  uint32_t mount = Alloc(sizeof(PKPackage));
  std::memset(vel::mem::at<uint8_t>(mount), 0, sizeof(PKPackage));
  vel::mem::at<PKPackage>(mount)->index = 5;
  vel::mem::at<PKPackage>(mount)->priorityClass = 3;
  vel::packages::OrFlags(base(), mount, kPackageServable);
  Store<uint32_t>(kCurrentPackage, mount);
  g_lt_answer = 0;
  Add(r, 640, 5, kRequestLoad, 2);
  EXPECT_EQ(Serve(2), 1u);
  auto l = List(2);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].resource, r);
  EXPECT_EQ(l[0].dataOffset, 640u);
  EXPECT_EQ(l[0].package, 5);
  EXPECT_EQ(l[0].kind, kRequestLoad);
  EXPECT_EQ(R(r)->refCount, 2u);  // the library's and the list's
  EXPECT_EQ(Flags(r) & (kFlagQueuedAny | kFlagInService), kFlagQueuedLoad);
  EXPECT_EQ(g_lt_sleeps, std::vector<uint32_t>{1});
  EXPECT_EQ(vel::mem::at<PKPackage>(mount)->priorityClass, 1u);  // MapPriority(level 2)
}

// The package being mounted outranks levels up to its threshold until its
// 0x400 is set: the pass sleeps 10 ms steps; above the threshold it does not.
TEST_F(LoadingThreadTest, YieldsToTheCurrentMount) {
  uint32_t mount = Alloc(sizeof(PKPackage));
  std::memset(vel::mem::at<uint8_t>(mount), 0, sizeof(PKPackage));
  vel::mem::at<PKPackage>(mount)->priorityClass = 1;  // threshold 2
  Store<uint32_t>(kCurrentPackage, mount);
  Serve(3);
  EXPECT_TRUE(g_lt_sleeps.empty());
  g_lt_current = mount;
  uint32_t r = Res(4, 1);
  Add(r, 10, 9, kRequestLoad, 2);
  Serve(2);
  EXPECT_EQ(g_lt_sleeps, std::vector<uint32_t>{10});
  EXPECT_EQ(g_lt_served, std::vector<uint32_t>{r});
  // A priority value of -1 counts as threshold 1.
  g_lt_sleeps.clear();
  vel::mem::at<PKPackage>(mount)->flags = 0;
  vel::mem::at<PKPackage>(mount)->priorityClass = 0xFFFFFFFFu;
  Serve(2);
  EXPECT_TRUE(g_lt_sleeps.empty());
  Serve(1);
  EXPECT_EQ(g_lt_sleeps, std::vector<uint32_t>{10});
}

// Unloads: MayRelease false finishes at once; otherwise the data goes only
// once the release frame is below the counter less the keep frames, and the
// loaded bits are cleared; too early it comes back to its list.
TEST_F(LoadingThreadTest, UnloadWaitsForTheKeepFrames) {
  uint32_t r = Res(4, 1);
  R(r)->keepFrames = 3;
  R(r)->releaseFrame = 10;
  vel::resources::SetFlags(base(), r, kFlagResident | kFlagFollowsLoad | kFlagRenderOwned | kFlagLoadAttempted);
  Store<uint32_t>(kFrameCounter, 13);
  Add(r, 0xFFFFFFFF, 0xFFFF, kRequestRelease, 1);
  Serve(1);
  EXPECT_TRUE(g_lt_unloads.empty());
  ASSERT_EQ(List(1).size(), 1u);
  EXPECT_EQ(List(1)[0].dataOffset, 0xFFFFFFFFu);
  Store<uint32_t>(kFrameCounter, 14);
  Serve(1);
  EXPECT_EQ(g_lt_unloads, std::vector<uint32_t>{r});
  EXPECT_EQ(Flags(r) & (kFlagResident | kFlagFollowsLoad | kFlagRenderOwned | kFlagLoadAttempted), 0u);
  EXPECT_TRUE(List(1).empty());
}

// The real thread: three producers add loads while it serves; every
// resource is served once, and the thread ends on the stop request.
TEST_F(LoadingThreadTest, ConcurrentProducersAreAllServed) {
  constexpr uint32_t kPerProducer = 200;
  std::vector<uint32_t> resources;
  for (uint32_t i = 0; i < 3 * kPerProducer; ++i) resources.push_back(Res(4, 0x100 + i));
  std::atomic<bool> done{false};
  std::thread loader = Guest([&done](PPCContext& c, uint8_t* b) {
    vel::guest::Call(&vel_RZDiscardableDataLoadingThread_MainThreadEntryFn, c, b, kThread);
    done = true;
  });
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < 3; ++p) {
    producers.push_back(Guest([&resources, p](PPCContext& c, uint8_t* b) {
      vel::guest::StackFrame frame(c, b, 24);
      uint32_t rec = frame.local(0);
      for (uint32_t i = 0; i < kPerProducer; ++i) {
        std::memset(kiln::memory::Translate(b, rec), 0, 24);
        vel::base::Store32(b, rec, resources[p * kPerProducer + i]);
        vel::base::Store32(b, rec + 4, 16 * i);
        kiln::memory::Store<uint16_t>(b, rec + 8, static_cast<uint16_t>(p + 1));
        vel::guest::Call(&vel_RZDiscardableDataLoadingThread_AddResToProcess, c, b, kThread, rec, i % 4);
      }
    }));
  }
  for (auto& t : producers) t.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(g_lt_mutex);
      if (g_lt_served.size() >= resources.size()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the loading thread did not serve every record";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  vel::base::AtomicStore8(&M()->loader.thread.stop, 1);
  Call(&vel_RZDiscardableDataLoadingThread_Wake, kThread);
  loader.join();
  EXPECT_TRUE(done);
  std::set<uint32_t> served(g_lt_served.begin(), g_lt_served.end());
  EXPECT_EQ(served.size(), resources.size());
  EXPECT_EQ(g_lt_served.size(), resources.size());
  for (uint32_t r : resources) {
    EXPECT_EQ(vel::mem::AtomicLoad32(base(), r + offsetof(RZResource, refCount)), 0u);
    EXPECT_EQ(Flags(r) & (kFlagQueuedAny | kFlagInService), 0u);
  }
}

}  // namespace
}  // namespace tavel::test
