// Logic services used from several guest threads at once: posting, pool
// slots, engine handles and worker claims, while the main thread delivers.
// Run under ThreadSanitizer by the CI's concurrent step.
#include <atomic>
#include <thread>

#include "logic/messages.h"
#include "logic_fixture.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using namespace logic_test;
using namespace vel::logic;

std::atomic<uint32_t> g_stress_heard{0};

class LogicStressTest : public LogicTest {
 protected:
  template <typename Fn>
  static std::thread Guest(Fn fn) {
    return std::thread([fn] {
      auto th = kiln::system::XThread::BindCurrent(0x10000, "logic stress");
      fn(th->context(), kiln::memory::VirtualMembase());
      kiln::system::XThread::UnbindCurrent();
    });
  }
};

TEST_F(LogicStressTest, ThreadsPostAllocateAndClaimWhileTheMainThreadDelivers) {
  constexpr uint32_t kThreads = 4, kRounds = 300;
  g_stress_heard = 0;
  rec_.slot_effects.clear();
  // The event handler counts without the recorder (it is not shared between threads).
  Store<uint32_t>(class_table_ + 4 * kSlotEvent, Synthetic("logic stress event", +[](PPCContext& c, uint8_t*) {
                    ++g_stress_heard;
                    c.r3.u64 = 1;
                  }));
  uint32_t target = MakeLogicObject();
  uint32_t handle = HandleOf(target);
  // Ten idle worker slots with real events and no threads: claims only.
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t s = Alloc(48);
    Rec<GLLogicThreadSlot>(s)->idle = 1;
    Rec<GLLogicThreadSlot>(s)->startEvent = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
    Rec<GLLogicThreadSlot>(s)->doneEvent = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
    E()->workers[k] = s;
  }
  std::vector<uint32_t> senders;
  for (uint32_t t = 0; t < kThreads; ++t) senders.push_back(G(MakeLogicObject())->logicInstance);
  std::atomic<uint32_t> claims{0}, running{kThreads};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    uint32_t sender = senders[t];
    threads.push_back(Guest([&, sender](PPCContext& c, uint8_t* b) {
      vel::guest::Call(&vel_GLLogicMgrBC_PushCurrentLogicInstance, c, b, sender);
      for (uint32_t r = 0; r < kRounds; ++r) {
        vel::guest::Call(&vel_GLLogicMgrBC_PostMessage, c, b, 0u, handle, 0u, 7u, 0u, 0u, 0u);
        uint32_t slot = vel::guest::Call<uint32_t>(&vel_GLLogicInstance_PoolAlloc, c, b);
        uint32_t h = vel::guest::Call<uint32_t>(&vel_Handle_Alloc, c, b, 0x1000u + r);
        if (h != 0) FreeEngineHandle(c, b, h);
        vel::guest::Call(&vel_GLLogicInstance_PoolFree, c, b, slot);
        if (vel::guest::Call<uint32_t>(&vel_GLLogicMgr_StartThread, c, b, 0x82000000u, r) & 0xFF) ++claims;
      }
      --running;
    }));
  }
  while (running.load() != 0) Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  for (auto& th : threads) th.join();
  Call(&vel_GLLogicMgr_DeliverMessages, 0u);
  EXPECT_EQ(g_stress_heard.load(), kThreads * kRounds);
  EXPECT_EQ(claims.load(), 10u);
  EXPECT_EQ(E()->busyWorkers, 10u);
  EXPECT_EQ(Pool(pools::kInstance)->usedCount, 1u + kThreads);  // the fixture's instances only
  EXPECT_EQ(Pool(pools::kMessage)->usedCount, 0u);
  EXPECT_EQ(Load<uint32_t>(kHandleFree), 8192u - 1);
}

}  // namespace
}  // namespace tavel::test
