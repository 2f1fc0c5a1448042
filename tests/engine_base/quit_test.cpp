// Quit and restart run in child processes (gtest death-test forks): each
// child ends through _Exit with the code the sequence decides.
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/quit.h"
#include "engine_fixture.h"
#include "kiln/logging.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

bool ExitedWithOneOrTwo(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 2);
}

TEST(Quit, TwoConcurrentQuittersGiveOneExitCode) {
  kiln::InitLoggingEarly();
  EXPECT_EXIT(
      {
        std::thread a([] { vel_quit_process(1); });
        std::thread b([] { vel_quit_process(2); });
        a.join();
        b.join();
      },
      ExitedWithOneOrTwo, "\\[quit\\] shutting down");
}

TEST(Quit, StalledShutdownEndsAfterThreeSeconds) {
  kiln::InitLoggingEarly();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        vel::quit::SetRendererShutdown(+[] {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        vel::QuitProcess(7);
      },
      ::testing::ExitedWithCode(7), "stalled in 'renderer' after 3000 ms; terminating anyway");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));  // not early
}

TEST(Quit, FailedRelaunchWarnsAndExitsZero) {
  kiln::InitLoggingEarly();
  EXPECT_EXIT(
      {
        vel::quit::SetRelaunch(+[] { return false; });
        vel_restart_process();
      },
      ::testing::ExitedWithCode(0), "could not start a new copy; quitting instead");
}

// The release replacement (linked into this program in place of the image's body).
class UnlockHookTest : public EngineTest {};

TEST_F(UnlockHookTest, RecursiveTwiceThenOneWaiter) {
  uint32_t lock = Alloc(20);
  vel::base::InitLock(ctx(), base(), lock);
  Call(&vel_BURecursiveLock_CreateSemaphore, lock);
  uint32_t sem = Load<uint32_t>(lock + 8);
  Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu);
  Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu);
  Store<int32_t>(lock + 12, 1);
  ctx().r20.u64 = 0x1234;
  Call(&vel_WorkBuf_Unlock, lock);
  EXPECT_EQ(Load<int32_t>(lock + 16), 1);
  EXPECT_NE(Load<uint32_t>(lock), 0u);
  Call(&vel_WorkBuf_Unlock, lock);
  EXPECT_EQ(Load<uint32_t>(lock), 0u);
  EXPECT_EQ(Load<int32_t>(lock + 12), 0);
  EXPECT_EQ(ctx().r3.u32, lock);  // the caller's registers are left as they were
  EXPECT_EQ(ctx().r20.u64, 0x1234u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, sem, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, sem, 0u), 258u);
}

TEST_F(UnlockHookTest, NegativeWaiterCountStaysAndNothingIsSignalled) {
  uint32_t lock = Alloc(20);
  vel::base::InitLock(ctx(), base(), lock);
  Call(&vel_BURecursiveLock_CreateSemaphore, lock);
  for (int32_t waiters : {0, -2}) {
    Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu);
    Store<int32_t>(lock + 12, waiters);
    Call(&vel_WorkBuf_Unlock, lock);
    EXPECT_EQ(Load<uint32_t>(lock), 0u);
    EXPECT_EQ(Load<int32_t>(lock + 12), waiters);
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, Load<uint32_t>(lock + 8), 0u), 258u);
  }
}

TEST_F(UnlockHookTest, LockInTheNullPageRunsTheImageBody) {
  // The body dereferences the null page, which is never mapped: the process
  // stops there instead of in the replacement's own path.
  EXPECT_DEATH(Call(&vel_WorkBuf_Unlock, 0x100u), "");
}

}  // namespace
}  // namespace tavel::test
