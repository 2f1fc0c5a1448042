// The time base (tick count and performance counter) and alertable waits
// that run queued I/O completion routines.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "guest_fixture.h"
#include "kiln/guest_function.h"
#include "kiln/system/clock.h"
#include "kiln/system/xthread.h"
#include "xdk/xdk.h"

namespace {
std::atomic<uint64_t> g_fake_ns{0};
uint64_t FakeClock() { return g_fake_ns.load(); }
}  // namespace

// A completion routine: (error, bytes, request) stored at the request record.
KILN_GUEST_FUNCTION(vel_Test_KernelCompletion, 0) {
  uint32_t request = ctx.r5.u32;
  kiln::memory::Store<uint32_t>(base, request + 0, ctx.r3.u32);
  kiln::memory::Store<uint32_t>(base, request + 4, ctx.r4.u32);
  kiln::memory::Store<uint32_t>(base, request + 8, kiln::memory::Load<uint32_t>(base, request + 8) + 1);
  ctx.r31.u64 = 0xBAD;  // must not leak into the interrupted caller
}

namespace tavel::test {
namespace {

namespace clock = kiln::system::clock;

class TimeBase : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    g_fake_ns = 0;
    clock::SetSource(&FakeClock);
  }
  void TearDown() override {
    clock::SetSource(nullptr);
    clock::SetTickBias(0);
    GuestTest::TearDown();
  }
};

TEST_F(TimeBase, TickCountWrapsAndUnsignedElapsedStaysRight) {
  clock::SetTickBias(0xFFFFFFFFu - 5);
  uint32_t start = Call<uint32_t>(&xdk::GetTickCount);
  EXPECT_EQ(start, 0xFFFFFFFAu);
  g_fake_ns += 10'000'000;  // 10 ms
  uint32_t later = Call<uint32_t>(&xdk::GetTickCount);
  EXPECT_EQ(later, 4u);
  EXPECT_EQ(later - start, 10u);
}

TEST_F(TimeBase, PerformanceCounterRunsAtFiftyMegahertz) {
  uint32_t out = Alloc(8);
  EXPECT_EQ(Call<uint32_t>(&xdk::QueryPerformanceFrequency, out), 1u);
  EXPECT_EQ(Load<uint64_t>(out), 50'000'000u);
  EXPECT_EQ(Call<uint64_t>(&xdk::KeQueryPerformanceFrequency), 50'000'000u);

  g_fake_ns = 3'000'000'000ull;
  EXPECT_EQ(Call<uint32_t>(&xdk::QueryPerformanceCounter, out), 1u);
  EXPECT_EQ(Load<uint64_t>(out), 150'000'000u);
  g_fake_ns += 100'000'000'000ull;  // past 2^32 ticks: the full 64 bits are written
  Call<uint32_t>(&xdk::QueryPerformanceCounter, out);
  EXPECT_EQ(Load<uint64_t>(out), 5'150'000'000ull);
  EXPECT_EQ(Call<uint32_t>(&xdk::QueryPerformanceCounter, 0u), 0u);
}

using Alerts = GuestTest;

TEST_F(Alerts, AlertableSleepRunsAQueuedCompletionRoutine) {
  uint32_t request = Alloc(12);
  uint32_t routine = vel::guest::AddressOf(&vel_Test_KernelCompletion);
  std::thread io([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thread().QueueGuestCompletion(routine, 0, 0x8000, request);
  });
  ctx().r31.u64 = 0x1234;
  EXPECT_EQ(Call<uint32_t>(&xdk::SleepEx, 0xFFFFFFFFu, 1u), 0xC0u);
  io.join();
  EXPECT_EQ(Load<uint32_t>(request + 4), 0x8000u);
  EXPECT_EQ(Load<uint32_t>(request + 8), 1u);
  EXPECT_EQ(ctx().r31.u64, 0x1234u);
}

TEST_F(Alerts, OnlyAlertableWaitsRunRoutines) {
  uint32_t request = Alloc(12);
  thread().QueueGuestCompletion(vel::guest::AddressOf(&vel_Test_KernelCompletion), 5, 1, request);
  EXPECT_EQ(Call<uint32_t>(&xdk::SleepEx, 1u, 0u), 0u);
  uint32_t event = Call<uint32_t>(&xdk::CreateEventA, 0u, 0u, 0u, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, event, 1u), 258u);
  EXPECT_EQ(Load<uint32_t>(request + 8), 0u) << "ran outside an alertable wait";
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObjectEx, event, 0xFFFFFFFFu, 1u), 0xC0u);
  EXPECT_EQ(Load<uint32_t>(request + 0), 5u);
  EXPECT_EQ(Load<uint32_t>(request + 8), 1u);
  // Nothing left: an alertable sleep now runs its time and reports 0.
  EXPECT_EQ(Call<uint32_t>(&xdk::SleepEx, 5u, 1u), 0u);
  EXPECT_EQ(Load<uint32_t>(request + 8), 1u);
}

}  // namespace
}  // namespace tavel::test
