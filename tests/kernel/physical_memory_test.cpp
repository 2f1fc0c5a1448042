// XPhysicalAlloc, XPhysicalProtect and GlobalMemoryStatus over the physical heap.
#include <gtest/gtest.h>

#include "guest_fixture.h"
#include "kiln/memory.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using PhysicalMemory = GuestTest;
using kiln::memory::Layout;

constexpr uint32_t kAnyAddress = 0xFFFFFFFFu;
constexpr uint32_t kReadWrite = 0x04;
constexpr uint32_t kLargePagesWriteCombine = 0x20000404u;  // the command ring's protection

uint32_t PhysicalOf(uint32_t address) { return address - Layout::kPhysicalBase; }

TEST_F(PhysicalMemory, AllocationsHonourAlignmentAndPageSize) {
  struct Case {
    uint32_t size, alignment, protect, expected_alignment;
  } cases[] = {
      {100, 0, kReadWrite, 0x1000},
      {0x3000, 0x10000, kReadWrite, 0x10000},
      {0x5000, 32, kLargePagesWriteCombine, 0x10000},
      {0x1000, 0x100000, kReadWrite, 0x100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.size << " " << c.alignment << " " << c.protect);
    uint32_t p = Call<uint32_t>(&xdk::XPhysicalAlloc, c.size, kAnyAddress, c.alignment, c.protect);
    ASSERT_NE(p, 0u);
    EXPECT_GE(p, Layout::kPhysicalBase);
    EXPECT_EQ(p % c.expected_alignment, 0u);
    EXPECT_TRUE(runtime().memory().IsCommitted(p, c.size));
    EXPECT_EQ(Load<uint32_t>(p + c.size - 4), 0u);
  }
  EXPECT_EQ(Call<uint32_t>(&xdk::XPhysicalAlloc, 0x1000u, kAnyAddress, 0x3000u, kReadWrite), 0u)
      << "alignment must be a power of two";
  EXPECT_EQ(Call<uint32_t>(&xdk::XPhysicalAlloc, 0u, kAnyAddress, 0u, kReadWrite), 0u);
}

TEST_F(PhysicalMemory, HighestAddressBoundsTheWholeBlock) {
  const uint32_t highest = 0x001FFFFF;  // the first 2 MiB
  uint32_t first = Call<uint32_t>(&xdk::XPhysicalAlloc, 0x100000u, highest, 0u, kReadWrite);
  uint32_t second = Call<uint32_t>(&xdk::XPhysicalAlloc, 0x100000u, highest, 0u, kReadWrite);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  for (uint32_t p : {first, second}) EXPECT_LE(PhysicalOf(p) + 0x100000 - 1, highest);
  EXPECT_EQ(Call<uint32_t>(&xdk::XPhysicalAlloc, 0x1000u, highest, 0u, kReadWrite), 0u) << "nothing left below";
  uint32_t anywhere = Call<uint32_t>(&xdk::XPhysicalAlloc, 0x1000u, kAnyAddress, 0u, kReadWrite);
  EXPECT_GT(PhysicalOf(anywhere), highest);
}

TEST_F(PhysicalMemory, ProtectChangesAccess) {
  uint32_t p = Call<uint32_t>(&xdk::XPhysicalAlloc, 0x2000u, kAnyAddress, 0u, kReadWrite);
  Call(&xdk::XPhysicalProtect, p, 0x1000u, 0x01u);  // no access
  EXPECT_FALSE(runtime().memory().IsCommitted(p, 1));
  EXPECT_TRUE(runtime().memory().IsCommitted(p + 0x1000, 1));
  Call(&xdk::XPhysicalProtect, p, 0x1000u, 0x404u);  // read-write, write-combined
  Store<uint32_t>(p, 0xFEEDu);
  EXPECT_EQ(Load<uint32_t>(p), 0xFEEDu);
  Call(&xdk::XPhysicalProtect, Alloc(16), 16u, 0x01u);  // not physical memory: refused
  EXPECT_EQ(Call<uint32_t>(&xdk::GetLastError), 87u);
}

TEST_F(PhysicalMemory, GlobalMemoryStatusReportsThePhysicalHeap) {
  uint32_t status = Alloc(32);
  Call(&xdk::GlobalMemoryStatus, status);
  const uint32_t total = runtime().memory().physical_heap().size();
  EXPECT_EQ(Load<uint32_t>(status + 0), 32u);
  EXPECT_EQ(Load<uint32_t>(status + 8), total);
  uint32_t available = Load<uint32_t>(status + 12);
  EXPECT_LE(available, total);
  ASSERT_NE(Call<uint32_t>(&xdk::XPhysicalAlloc, 0x40000u, kAnyAddress, 0u, kReadWrite), 0u);
  Call(&xdk::GlobalMemoryStatus, status);
  EXPECT_EQ(Load<uint32_t>(status + 12), available - 0x40000u);
}

}  // namespace
}  // namespace tavel::test
