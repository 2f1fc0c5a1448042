#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "guest_fixture.h"
#include "kiln/arch/exception_handler.h"
#include "kiln/guest_memory.h"

namespace tavel::test {
namespace {

using kiln::arch::Exception;
using kiln::arch::ExceptionHandler;

TEST(HostToGuestAddress, InvertsTheTranslation) {
  auto* base = reinterpret_cast<const uint8_t*>(0x100000000000ull);
  const uintptr_t b = 0x100000000000ull;
  struct Case {
    uint64_t offset;
    bool inside;
    uint32_t guest;
  };
  const Case cases[] = {
      {0x0, true, 0x0},
      {0xCAFECAFE, true, 0xCAFECAFE},
      {0xDFFFFFFF, true, 0xDFFFFFFF},
      {0xE0000000, false, 0},  // the page no guest address reaches
      {0xE0000FFF, false, 0},
      {0xE0001000, true, 0xE0000000},
      {0x100000FFF, true, 0xFFFFFFFF},
      {0x100001000, false, 0},
      {kiln::memory::kReservationSize, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    uint32_t guest = 0;
    ASSERT_EQ(kiln::arch::HostToGuestAddress(base, b + c.offset, guest), c.inside);
    if (c.inside) {
      EXPECT_EQ(guest, c.guest);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(kiln::memory::Translate(const_cast<uint8_t*>(base), guest)), b + c.offset);
    }
  }
  uint32_t guest = 0;
  EXPECT_FALSE(kiln::arch::HostToGuestAddress(base, b - 1, guest));
  EXPECT_FALSE(kiln::arch::HostToGuestAddress(nullptr, 0x1000, guest));
}

// Reports the fault on stderr and ends the process with status 42.
bool ReportAndExit(Exception* e, void*) {
  char line[160];
  const int n = std::snprintf(line, sizeof(line), "fault code=%u signal=%d access=%u guest=%s0x%08x\n",
                              static_cast<unsigned>(e->code), e->signal, static_cast<unsigned>(e->access),
                              e->has_guest_address ? "" : "none:", e->guest_address);
  if (write(STDERR_FILENO, line, n) < 0) _exit(41);
  _exit(42);
}

// Writes a marker and declines.
bool Decline(Exception*, void*) {
  const char marker[] = "declined\n";
  if (write(STDERR_FILENO, marker, sizeof(marker) - 1) < 0) _exit(41);
  return false;
}

using FaultHandling = GuestTest;

TEST_F(FaultHandling, FatalAssertionStoreIsReportedWithItsGuestAddress) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        ExceptionHandler::Install(ReportAndExit, nullptr);
        vel::guest::FatalAssert(base(), 0x8206118Cu);
      },
      ::testing::ExitedWithCode(42), "fault code=1 signal=11 access=2 guest=0xcafecafe");
}

TEST_F(FaultHandling, ReadFaultInThePhysicalViewGivesGuestAddress) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        ExceptionHandler::Install(ReportAndExit, nullptr);
        // Far above the physical heap: never committed.
        volatile uint32_t v = kiln::memory::Load<uint32_t>(base(), 0xF0000010u);
        (void)v;
      },
      ::testing::ExitedWithCode(42), "fault code=1 signal=11 access=1 guest=0xf0000010");
}

// Written by the signal handler, read by the faulting code after the access
// resumes: lock-free atomics, so the compiler neither caches them across the
// access nor moves the access past the reads.
struct Repair {
  std::atomic<int> calls{0};
  std::atomic<Exception::AccessViolationOperation> access{};
  std::atomic<uint32_t> guest{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free &&
              std::atomic<Exception::AccessViolationOperation>::is_always_lock_free);

// Makes the faulting guest page accessible and lets the access run again.
bool CommitAndRetry(Exception* e, void* data) {
  auto* repair = static_cast<Repair*>(data);
  if (e->code != Exception::Code::kAccessViolation || !e->has_guest_address) return false;
  repair->calls.fetch_add(1);
  repair->access.store(e->access);
  repair->guest.store(e->guest_address);
  const uintptr_t page = e->fault_address & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
  return mprotect(reinterpret_cast<void*>(page), sysconf(_SC_PAGESIZE), PROT_READ | PROT_WRITE) == 0;
}

TEST_F(FaultHandling, HandledFaultResumesTheAccess) {
  Repair repair;
  ExceptionHandler::Install(CommitAndRetry, &repair);
  ExceptionHandler::Install(CommitAndRetry, &repair);  // the same pair is kept once

  kiln::memory::Store<uint32_t>(base(), 0x6F000104u, 0x11223344u);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  EXPECT_EQ(repair.calls.load(), 1);
  EXPECT_EQ(repair.access.load(), Exception::AccessViolationOperation::kWrite);
  EXPECT_EQ(repair.guest.load(), 0x6F000104u);
  EXPECT_EQ(kiln::memory::Load<uint32_t>(base(), 0x6F000104u), 0x11223344u);

  EXPECT_EQ(kiln::memory::Load<uint32_t>(base(), 0x6E000200u), 0u);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  EXPECT_EQ(repair.calls.load(), 2);
  EXPECT_EQ(repair.access.load(), Exception::AccessViolationOperation::kRead);
  EXPECT_EQ(repair.guest.load(), 0x6E000200u);

  ExceptionHandler::Uninstall(CommitAndRetry, &repair);
}

TEST_F(FaultHandling, UnhandledFaultEndsWithTheSignalAndUninstalledHandlersAreSkipped) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        ExceptionHandler::Install(Decline, nullptr);
        ExceptionHandler::Install(ReportAndExit, nullptr);
        ExceptionHandler::Uninstall(ReportAndExit, nullptr);
        kiln::memory::Store<uint32_t>(base(), kiln::memory::Layout::kFatalAssertAddress, 1u);
      },
      ::testing::KilledBySignal(SIGSEGV), "declined");
}

TEST(FaultKinds, IllegalInstructionAndArithmeticFaults) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        ExceptionHandler::Install(ReportAndExit, nullptr);
        __builtin_trap();
      },
      ::testing::ExitedWithCode(42), "fault code=2 signal=4 access=0 guest=none:");
  EXPECT_EXIT(
      {
        ExceptionHandler::Install(ReportAndExit, nullptr);
        volatile int numerator = 7;
        volatile int zero = 0;
        volatile int r = numerator / zero;
        (void)r;
      },
      ::testing::ExitedWithCode(42), "fault code=3 signal=8 access=0 guest=none:");
}

volatile bool g_stop_recursion = false;

int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (g_stop_recursion) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

TEST(FaultKinds, StackOverflowIsHandledOnTheAlternateStack) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        ExceptionHandler::Install(ReportAndExit, nullptr);
        std::thread([] {
          ExceptionHandler::EnsureThreadSignalStack();
          Recurse(0);
        }).join();
      },
      ::testing::ExitedWithCode(42), "fault code=1 signal=11");
}

}  // namespace
}  // namespace tavel::test
