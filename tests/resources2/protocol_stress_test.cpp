// The protocol from two threads at once: the queue's own thread carrying out
// queued loads and releases while another thread acquires, releases and
// asks the loaded test at once, on the same resources (one pair of them a
// dependency cycle). Every count and reference returns to its start and
// each resource is loaded as often as it is unloaded.
#include <atomic>

#include "protocol_fixture.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

std::atomic<int> g_loads[3], g_unloads[3];
uint32_t g_stress_res[3];

int StressIndex(uint32_t r) {
  for (int i = 0; i < 3; ++i)
    if (g_stress_res[i] == r) return i;
  return -1;
}

class ProtocolStressTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    for (int i = 0; i < 3; ++i) g_loads[i] = 0, g_unloads[i] = 0;
    SlotDouble(3, "stress load", +[](PPCContext& c, uint8_t*) { ++g_loads[StressIndex(c.r3.u32)]; });
    SlotDouble(4, "stress unload", +[](PPCContext& c, uint8_t*) { ++g_unloads[StressIndex(c.r3.u32)]; });
    SlotDouble(5, "stress resident", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
    StartUp(pools::kRefResRequestPool, 128, 128);
    auto* q = vel::mem::at<RefResAsyncQueue>(kRequestQueue);
    std::memset(vel::mem::at<uint8_t>(kRequestQueue), 0, sizeof(RefResAsyncQueue));
    vel::base::InitThreadObject(q->thread, vel::base::kEngineThreadClass);
    vel::base::InitLock(ctx(), base(), kRequestQueue + offsetof(RefResAsyncQueue, lock));
    q->semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0u, 0x7FFFFFFFu, 0u);
    q->consumerWaits = 1;
    uint32_t cls = Alloc(16);
    Store<uint32_t>(cls + 4, vel::guest::AddressOf(&vel_RefResAsyncQueue_ThreadMain));
    q->thread.classTable = cls;
  }
};

TEST_F(ProtocolStressTest, StressQueueThreadAgainstDirectCalls) {
  constexpr int kRounds = 200;
  uint32_t a = Res(1, 0xA), b = Res(1, 0xB), c = Res(1, 0xC);
  g_stress_res[0] = a, g_stress_res[1] = b, g_stress_res[2] = c;
  DependsOn(a, {b});
  DependsOn(b, {a, c});
  Call(&vel_Thread_Create, kRequestQueue, 0u, 0x10000u, 0u);

  std::thread direct = Guest([c](PPCContext& cx, uint8_t* bs) {
    auto* data = vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(cx, bs));
    data->scratchBase = vel::memory::Alloc(cx, bs, 0x10000, 16);
    data->scratchCapacity = 0x10000;
    data->scratchUsed = 0;
    for (int i = 0; i < kRounds; ++i) {
      vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, cx, bs, c, 1u, 1u);
      vel::guest::StackFrame frame(cx, bs, 8);
      kiln::memory::Store<uint32_t>(bs, frame.local(0), 0);
      kiln::memory::Store<uint32_t>(bs, frame.local(0) + 4, c);
      vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_IsDiscardableDataLoaded, cx, bs, c + 12, frame.local(0));
      vel::guest::Call(&vel_RZResourceMgrBC_ReleaseDiscardableData, cx, bs, c, 1u);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    Call<uint32_t>(&vel_RZResourceMgrBC_AcquireDiscardableData, a, 2u, 0u);
    Call(&vel_RZResourceMgrBC_ReleaseDiscardableData, a, 0u);
  }
  direct.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto queued = [this] {
    vel::base::Lock(ctx(), base(), kRequestQueue + offsetof(RefResAsyncQueue, lock));
    uint32_t n = vel::mem::at<RefResAsyncQueue>(kRequestQueue)->count;
    vel::base::Unlock(ctx(), base(), kRequestQueue + offsetof(RefResAsyncQueue, lock));
    return n;
  };
  while (std::chrono::steady_clock::now() < deadline && queued() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Call(&vel_RefResAsyncQueue_Destruct, kRequestQueue);
  while (Call<uint32_t>(&vel_RefResAsyncQueue_ProcessOne, kRequestQueue) != 0) {
  }
  for (int i = 0; i < 3; ++i) {
    uint32_t r = g_stress_res[i];
    EXPECT_EQ(Acq(r), 0) << i;
    EXPECT_EQ(Tally(r), 0u) << i;
    EXPECT_EQ(Refs(r), 1u) << i;
    EXPECT_EQ(g_loads[i].load(), g_unloads[i].load()) << i;
    EXPECT_GT(g_loads[i].load(), 0) << i;
    EXPECT_EQ(R(r)->state.walkSlot, 0xFF) << i;
  }
  EXPECT_EQ(Load<uint32_t>(kWalkDepth), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Pool(pools::kRefResRequestPool)->usedCount), 0u);
}

}  // namespace
}  // namespace tavel::test
