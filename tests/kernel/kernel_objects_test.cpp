// Semaphores, events, waits and handles as guest code sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "guest_fixture.h"
#include "kiln/system/xthread.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kTimedOut = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

using KernelObjects = GuestTest;

struct SemaphoreCase {
  const char* what;
  int32_t initial, maximum, release;
  uint32_t release_result;  // BOOL
  int32_t previous;         // written when the release succeeds
  uint32_t error;           // GetLastError after a failed release
  int successful_waits;     // zero-timeout waits that succeed afterwards
};

TEST_F(KernelObjects, SemaphoreCountsAgainstItsMaximum) {
  const SemaphoreCase cases[] = {
      {"release one into an empty semaphore", 0, 2, 1, 1, 0, 0, 1},
      {"release up to the maximum", 1, 3, 2, 1, 1, 0, 3},
      {"release past the maximum fails", 2, 2, 1, 0, -1, 298, 2},
      {"release of 0 fails", 0, 5, 0, 0, -1, 87, 0},
      {"huge release does not wrap", 1, 0x7FFFFFFF, 0x7FFFFFFF, 0, -1, 298, 1},
      {"the lock's semaphore: 0 of 0x7FFFFFFF", 0, 0x7FFFFFFF, 1, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t h = Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, c.initial, c.maximum, 0u);
    ASSERT_NE(h, 0u);
    uint32_t previous = Alloc(4);
    Store<int32_t>(previous, -1);
    EXPECT_EQ(Call<uint32_t>(&xdk::ReleaseSemaphore, h, c.release, previous), c.release_result);
    EXPECT_EQ(Load<int32_t>(previous), c.previous);
    if (!c.release_result) {
      EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), c.error);
    }
    for (int i = 0; i < c.successful_waits; ++i) EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, h, 0u), 0u);
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, h, 0u), kTimedOut);
    EXPECT_EQ(Call<uint32_t>(&xdk::CloseHandle, h), 1u);
  }
}

TEST_F(KernelObjects, SemaphoreCreationRejectsBadCounts) {
  const int32_t bad[][2] = {{0, 0}, {3, 2}, {-1, 4}, {0, -5}};
  for (auto [initial, maximum] : bad) {
    SCOPED_TRACE(testing::Message() << initial << "/" << maximum);
    EXPECT_EQ(Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, initial, maximum, 0u), 0u);
    EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 87u);
  }
}

TEST_F(KernelObjects, ReleaseWithoutPreviousPointerWritesNothing) {
  uint32_t h = Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0, 4, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::ReleaseSemaphore, h, 1, 0u), 1u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, h, 0u), 0u);
}

// Steps on one event: 'S' set, 'R' reset, 'W' zero-timeout wait (expects
// the next result in `waits`).
struct EventCase {
  const char* what;
  bool manual, initial;
  const char* steps;
  std::vector<uint32_t> waits;
};

TEST_F(KernelObjects, AutoAndManualEvents) {
  const EventCase cases[] = {
      {"auto event lets one wait through", false, false, "SWW", {0, kTimedOut}},
      {"auto event created signalled", false, true, "WW", {0, kTimedOut}},
      {"manual event stays signalled", true, false, "SWWW", {0, 0, 0}},
      {"manual event until reset", true, true, "WRW", {0, kTimedOut}},
      {"two sets on an auto event count once", false, false, "SSWW", {0, kTimedOut}},
      {"reset clears an auto event", false, true, "RW", {kTimedOut}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t h = Call<uint32_t>(&xdk::CreateEventA, 0u, uint32_t(c.manual), uint32_t(c.initial), 0u);
    ASSERT_NE(h, 0u);
    size_t wait = 0;
    for (const char* s = c.steps; *s; ++s) {
      switch (*s) {
        case 'S': EXPECT_EQ(Call<uint32_t>(&xdk::SetEvent, h), 1u); break;
        case 'R': EXPECT_EQ(Call<uint32_t>(&xdk::ResetEvent, h), 1u); break;
        case 'W': EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, h, 0u), c.waits.at(wait++)); break;
      }
    }
    EXPECT_EQ(wait, c.waits.size());
    Call<uint32_t>(&xdk::CloseHandle, h);
  }
}

TEST_F(KernelObjects, FiniteWaitsTimeOutAfterTheirTime) {
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 0u, 0u, 0u);
  uint32_t semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0, 1, 0u);
  for (uint32_t h : {event, semaphore}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, h, 30u), kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  }
}

TEST_F(KernelObjects, InfiniteWaitEndsWhenAnotherThreadSignals) {
  uint32_t h = Call<uint32_t>(&xdk::CreateEventA, 0u, 0u, 0u, 0u);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto bound = kiln::system::XThread::BindCurrent(0x4000, "setter");
    PPCContext& c = bound->context();
    vel::guest::Call<uint32_t>(&xdk::SetEvent, c, base(), h);
    kiln::system::XThread::UnbindCurrent();
  });
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, h, kInfinite), 0u);
  setter.join();
}

TEST_F(KernelObjects, BadHandlesFailWithInvalidHandle) {
  uint32_t h = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::CloseHandle, h), 1u);
  EXPECT_EQ(Call<uint32_t>(&xdk::CloseHandle, h), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 6u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, h, 0u), kWaitFailed);
  EXPECT_EQ(Call<uint32_t>(&xdk::SetEvent, h), 0u);
  // A semaphore is not an event, nor the other way round.
  uint32_t semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0, 1, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::SetEvent, semaphore), 0u);
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 1u, 0u, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::ReleaseSemaphore, event, 1, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 6u);
}

}  // namespace
}  // namespace tavel::test
