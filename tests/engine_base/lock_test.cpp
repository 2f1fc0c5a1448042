#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "kiln/system/xthread.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

class LockTest : public EngineTest {
 protected:
  uint32_t NewLock(uint32_t spin = 4000) {
    uint32_t lock = Alloc(20);
    vel::base::InitLock(ctx(), base(), lock, spin);
    return lock;
  }
  BURecursiveLock* L(uint32_t lock) { return vel::base::Rec<BURecursiveLock>(base(), lock); }

  // Runs fn on a second guest thread bound to a host thread.
  template <typename Fn>
  std::thread OnGuestThread(Fn fn) {
    return std::thread([fn] {
      auto t = kiln::system::XThread::BindCurrent(0x10000, "other");
      fn(t->context());
      kiln::system::XThread::UnbindCurrent();
    });
  }
};

TEST_F(LockTest, RecursionKeepsOwnerUntilLastRelease) {
  uint32_t lock = NewLock();
  uint32_t me = Call<uint32_t>(&xdk::GetCurrentThreadId);
  EXPECT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0u), 1u);
  EXPECT_EQ(L(lock)->recursion, 2);
  Call(&vel_WorkBuf_Unlock, lock);
  EXPECT_EQ(L(lock)->owner, me);
  Call(&vel_WorkBuf_Unlock, lock);
  EXPECT_EQ(L(lock)->owner, 0u);
  EXPECT_EQ(L(lock)->recursion, 0);
  EXPECT_EQ(L(lock)->semaphore, 0u);  // never contended: no kernel object
}

TEST_F(LockTest, TryOnceOnHeldLockTouchesNothing) {
  uint32_t lock = NewLock();
  Store<uint32_t>(lock, 0x12345678u);  // held by another thread
  Store<uint32_t>(lock + 12, 3u);
  EXPECT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0u), 0u);
  EXPECT_EQ(L(lock)->waiters, 3);
  EXPECT_EQ(L(lock)->semaphore, 0u);
  EXPECT_EQ(L(lock)->recursion, 0);
}

// A finite timeout on a lock that is never released gives 0; the waiter
// count is restored and the semaphore made (spin count 0 waits at once).
TEST_F(LockTest, TimeoutRestoresWaiterCountForSpinCounts) {
  for (uint32_t spin : {0u, 50u}) {
    uint32_t lock = NewLock(spin);
    Store<uint32_t>(lock, 0x12345678u);
    EXPECT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 30u), 0u) << spin;
    EXPECT_EQ(L(lock)->waiters, 0) << spin;
    EXPECT_NE(L(lock)->semaphore, 0u) << spin;
    EXPECT_EQ(L(lock)->owner, 0x12345678u);
  }
}

TEST_F(LockTest, ReleaseWithoutWaitersMakesNoSemaphoreCall) {
  uint32_t lock = NewLock();
  Call(&vel_BURecursiveLock_CreateSemaphore, lock);
  uint32_t sem = L(lock)->semaphore;
  for (int32_t waiters : {0, -1}) {
    Store<int32_t>(lock + 12, waiters);
    ASSERT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu), 1u);
    Call(&vel_WorkBuf_Unlock, lock);
    EXPECT_EQ(L(lock)->waiters, waiters);
    EXPECT_EQ(L(lock)->owner, 0u);
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, sem, 0u), 258u) << "semaphore was released";
  }
}

TEST_F(LockTest, ReleaseWithOneWaiterSignalsOnce) {
  uint32_t lock = NewLock();
  Call(&vel_BURecursiveLock_CreateSemaphore, lock);
  uint32_t sem = L(lock)->semaphore;
  ASSERT_NE(sem, 0u);
  ASSERT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu), 1u);
  Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu);
  Store<int32_t>(lock + 12, 1);
  Call(&vel_WorkBuf_Unlock, lock);  // recursive: only the count drops
  EXPECT_EQ(L(lock)->waiters, 1);
  Call(&vel_WorkBuf_Unlock, lock);
  EXPECT_EQ(L(lock)->waiters, 0);
  EXPECT_EQ(L(lock)->owner, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, sem, 0u), 0u);    // signalled once
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, sem, 0u), 258u);  // and only once
}

TEST_F(LockTest, RacingSemaphoreCreationKeepsOneHandle) {
  for (int round = 0; round < 20; ++round) {
    uint32_t lock = NewLock();
    std::atomic<int> go{0};
    auto body = [&, lock](PPCContext& c) {
      go.fetch_add(1);
      while (go.load() < 2) {
      }
      vel::guest::Call(&vel_BURecursiveLock_CreateSemaphore, c, kiln::memory::VirtualMembase(), lock);
    };
    std::thread a = OnGuestThread(body), b = OnGuestThread(body);
    a.join();
    b.join();
    uint32_t sem = L(lock)->semaphore;
    ASSERT_NE(sem, 0u);
    // The kept handle works; the loser's was closed (no stray handle is left behind).
    EXPECT_EQ(Call<uint32_t>(&xdk::ReleaseSemaphore, sem, 1u, 0u), 1u);
  }
}

TEST_F(LockTest, SpinLockTakesFreeWordAndWaitsForHeld) {
  uint32_t record = Alloc(20);
  Call(&vel_SpinLock_Acquire, record);
  EXPECT_EQ(Load<uint32_t>(record + 16), 1u);
  std::atomic<bool> taken{false};
  std::thread t = OnGuestThread([&, record](PPCContext& c) {
    vel::guest::Call(&vel_SpinLock_Acquire, c, kiln::memory::VirtualMembase(), record);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken.load());
  vel::mem::AtomicStore32(base(), record + 16, 0);
  t.join();
  EXPECT_TRUE(taken.load());
}

// Several guest threads take one lock recursively and bump a counter that
// only the holder touches: no update is lost.
TEST_F(LockTest, ContendedLockIsExclusive) {
  uint32_t lock = NewLock(100);
  uint32_t counter = Alloc(4);
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(OnGuestThread([lock, counter](PPCContext& c) {
      uint8_t* b = kiln::memory::VirtualMembase();
      for (int r = 0; r < kRounds; ++r) {
        vel::guest::Call(&vel_WorkBuf_Lock, c, b, lock, 0xFFFFFFFFu);
        vel::guest::Call(&vel_WorkBuf_Lock, c, b, lock, 0xFFFFFFFFu);
        kiln::memory::Store<uint32_t>(b, counter, kiln::memory::Load<uint32_t>(b, counter) + 1);
        vel::guest::Call(&vel_WorkBuf_Unlock, c, b, lock);
        vel::guest::Call(&vel_WorkBuf_Unlock, c, b, lock);
      }
    }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Load<uint32_t>(counter), uint32_t(kThreads * kRounds));
  EXPECT_EQ(L(lock)->owner, 0u);
  EXPECT_EQ(L(lock)->recursion, 0);
}


// The image's own release body (every call of vel_WorkBuf_Unlock runs the
// host replacement): an inner release only counts down; the last one frees
// the owner word and signals once, and only while a waiter is counted.
TEST_F(LockTest, GuestReleaseBodyOnARealLock) {
  uint32_t me = Call<uint32_t>(&xdk::GetCurrentThreadId);
  struct Case { int32_t waiters, after; int signals; };
  for (Case c : {Case{-1, -1, 0}, {0, 0, 0}, {1, 0, 1}, {2, 1, 1}}) {
    uint32_t lock = NewLock();
    Call(&vel_BURecursiveLock_CreateSemaphore, lock);
    uint32_t sem = L(lock)->semaphore;
    ASSERT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu), 1u);
    ASSERT_EQ(Call<uint32_t>(&vel_WorkBuf_Lock, lock, 0xFFFFFFFFu), 1u);
    Store<int32_t>(lock + 12, c.waiters);
    Call(&vel_WorkBuf_Unlock_body, lock);
    EXPECT_EQ(L(lock)->owner, me) << c.waiters;
    EXPECT_EQ(L(lock)->recursion, 1) << c.waiters;
    EXPECT_EQ(L(lock)->waiters, c.waiters);
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, sem, 0u), 258u) << c.waiters;
    Call(&vel_WorkBuf_Unlock_body, lock);
    EXPECT_EQ(L(lock)->owner, 0u) << c.waiters;
    EXPECT_EQ(L(lock)->recursion, 0) << c.waiters;
    EXPECT_EQ(L(lock)->waiters, c.after) << c.waiters;
    int signals = 0;
    while (signals < 3 && Call<uint32_t>(&xdk::WaitForSingleObject, sem, 0u) == 0) ++signals;
    EXPECT_EQ(signals, c.signals) << c.waiters;
  }
}

}  // namespace
}  // namespace tavel::test
