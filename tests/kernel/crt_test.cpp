// The C runtime's generator, memory and string routines, exit list and heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "guest_fixture.h"
#include "kiln/guest_function.h"
#include "kiln/system/crt_heap.h"
#include "kiln/system/xthread.h"
#include "xdk/xdk.h"

namespace {
uint32_t g_exit_log = 0;  // guest address of a byte log: count at +0, bytes from +4
void LogExit(uint8_t* base, uint8_t mark) {
  uint32_t n = kiln::memory::Load<uint32_t>(base, g_exit_log);
  kiln::memory::Store<uint8_t>(base, g_exit_log + 4 + n, mark);
  kiln::memory::Store<uint32_t>(base, g_exit_log, n + 1);
}
}  // namespace

KILN_GUEST_FUNCTION(vel_Test_KernelExitA, 0) { LogExit(base, 'A'); }
KILN_GUEST_FUNCTION(vel_Test_KernelExitB, 0) { LogExit(base, 'B'); }
KILN_GUEST_FUNCTION(vel_Test_KernelExitLate, 0) { LogExit(base, 'L'); }
// Registers another exit function while the list runs.
KILN_GUEST_FUNCTION(vel_Test_KernelExitRegisters, 0) {
  LogExit(base, 'R');
  vel::guest::Call<int32_t>(&xdk::atexit, ctx, base, vel::guest::AddressOf(&vel_Test_KernelExitLate));
}

namespace tavel::test {
namespace {

using Crt = GuestTest;

TEST_F(Crt, RandAfterSrandOneFollowsTheConsoleGenerator) {
  // First values of state = state * 214013 + 2531011, bits 16..30, from 1.
  const uint32_t expected[] = {41, 18467, 6334, 26500, 19169};
  for (int round = 0; round < 2; ++round) {
    Call(&xdk::srand, 1u);
    for (uint32_t value : expected) EXPECT_EQ(Call<uint32_t>(&xdk::rand), value);
  }
}

// Each thread has its own generator: a new thread starts from seed 1 whatever
// other threads seeded or drew, and srand on one thread leaves the others be.
TEST_F(Crt, EveryThreadHasItsOwnSequence) {
  const uint32_t from_one[] = {41, 18467, 6334, 26500, 19169};
  Call(&xdk::srand, 7u);
  const uint32_t first_after_seven = Call<uint32_t>(&xdk::rand);
  std::vector<uint32_t> drawn[2];
  std::thread workers[2];
  for (int t = 0; t < 2; ++t) {
    workers[t] = std::thread([&, t] {
      auto bound = kiln::system::XThread::BindCurrent(0x4000, "drawer");
      if (t == 1) vel::guest::Call(&xdk::srand, bound->context(), base(), 1u);
      for (int i = 0; i < 5; ++i) {
        drawn[t].push_back(vel::guest::Call<uint32_t>(&xdk::rand, bound->context(), base()));
      }
      kiln::system::XThread::UnbindCurrent();
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < 2; ++t) EXPECT_EQ(drawn[t], std::vector<uint32_t>(std::begin(from_one), std::end(from_one)));
  // The test thread's own sequence went on from seed 7, untouched by the others.
  Call(&xdk::srand, 7u);
  EXPECT_EQ(Call<uint32_t>(&xdk::rand), first_after_seven);
}

TEST_F(Crt, MemoryAndStringRoutines) {
  uint32_t a = Alloc(64);
  EXPECT_EQ(Call<uint32_t>(&xdk::memset, a, 0x1AB, 16u), a);  // only the low byte counts
  EXPECT_EQ(Load<uint32_t>(a + 12), 0xABABABABu);
  EXPECT_EQ(Load<uint8_t>(a + 16), 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XMemSet, a, 0x11, 4u), a);
  EXPECT_EQ(Load<uint32_t>(a), 0x11111111u);

  for (uint32_t i = 0; i < 8; ++i) Store<uint8_t>(a + 32 + i, uint8_t(i + 1));
  EXPECT_EQ(Call<uint32_t>(&xdk::memcpy, a + 34, a + 32, 6u), a + 34);  // overlapping, forward
  const uint8_t shifted[] = {1, 2, 1, 2, 3, 4, 5, 6};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Load<uint8_t>(a + 32 + i), shifted[i]) << i;

  struct Case {
    const char* a;
    const char* b;
    uint32_t n;
    int sign;
  } cases[] = {
      {"abc", "abd", 3, -1}, {"abc", "abd", 2, 0}, {"abc", "abc", 10, 0}, {"ab", "abc", 3, -1},
      {"\xC0", "A", 1, 1},  // bytes compare unsigned
      {"x", "y", 0, 0},
  };
  for (const auto& c : cases) {
    int32_t r = Call<int32_t>(&xdk::strncmp, AllocString(c.a), AllocString(c.b), c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " n=" << c.n;
  }
}

TEST_F(Crt, FillAndCopyCrossIntoThePhysicalView) {
  // The guest bytes just below 0xE0000000 and from it on are not adjacent in
  // host memory; the routines must follow the guest addresses.
  ASSERT_TRUE(runtime().memory().Commit(0xDFFFF000u, 0x1000));
  ASSERT_TRUE(runtime().memory().Commit(0xE0000000u, 0x1000));
  Call<uint32_t>(&xdk::memset, 0xDFFFFFF0u, 0x5C, 32u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(Load<uint8_t>(0xDFFFFFF0u + i), 0x5C) << i;
  EXPECT_EQ(Load<uint8_t>(0xE0000010u), 0u);

  uint32_t src = Alloc(32);
  for (uint32_t i = 0; i < 32; ++i) Store<uint8_t>(src + i, uint8_t(0x80 + i));
  Call<uint32_t>(&xdk::memcpy, 0xDFFFFFF8u, src, 32u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(Load<uint8_t>(0xDFFFFFF8u + i), 0x80 + i) << i;
}

TEST_F(Crt, ExitListRunsLastRegisteredFirstAndOnce) {
  g_exit_log = Alloc(16);
  for (PPCFunc* fn : {&vel_Test_KernelExitA, &vel_Test_KernelExitRegisters, &vel_Test_KernelExitB}) {
    EXPECT_EQ(Call<int32_t>(&xdk::atexit, vel::guest::AddressOf(fn)), 0);
  }
  EXPECT_EQ(Call<int32_t>(&xdk::atexit, 0u), -1);
  xdk::crt::RunExitList(ctx(), base());
  ASSERT_EQ(Load<uint32_t>(g_exit_log), 4u);
  std::string order;
  for (uint32_t i = 0; i < 4; ++i) order.push_back(char(Load<uint8_t>(g_exit_log + 4 + i)));
  EXPECT_EQ(order, "BRLA");
  xdk::crt::RunExitList(ctx(), base());
  EXPECT_EQ(Load<uint32_t>(g_exit_log), 4u);
}

TEST_F(Crt, HeapHandsOutAlignedBlocksAfterInit) {
  EXPECT_EQ(Call<uint32_t>(&xdk::malloc, 16u), 0u) << "no heap before InitHeap";
  ASSERT_TRUE(kiln::kernel::crt::InitHeap(1, runtime().memory()));
  EXPECT_FALSE(kiln::kernel::crt::InitHeap(1, runtime().memory()));
  uint32_t a = Call<uint32_t>(&xdk::malloc, 10u);
  uint32_t b = Call<uint32_t>(&xdk::malloc, 0u);
  uint32_t c = Call<uint32_t>(&xdk::malloc, 100u);
  for (uint32_t p : {a, b, c}) {
    EXPECT_NE(p, 0u);
    EXPECT_EQ(p % 16, 0u);
  }
  EXPECT_NE(a, b);
  EXPECT_GE(c, b + 16);
  Store<uint32_t>(a, 0x12345678);  // committed guest memory
  Call(&xdk::free, b);
  EXPECT_EQ(Call<uint32_t>(&xdk::malloc, 16u), b) << "a freed block is reused";
  EXPECT_EQ(Call<uint32_t>(&xdk::malloc, 2u << 20), 0u) << "larger than the heap";
  Call(&xdk::free, 0u);
  Call(&xdk::free, a + 4);
  EXPECT_TRUE(logs_.Contains("not a block of the C-runtime heap"));
}

}  // namespace
}  // namespace tavel::test
