#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guest_fixture.h"
#include "kiln/guest_memory.h"

namespace tavel::test {
namespace {

TEST(GuestAddressTranslation, PhysicalViewStartsOnePageFurther) {
  uint8_t* base = reinterpret_cast<uint8_t*>(0x100000000000ull);
  EXPECT_EQ(kiln::memory::Translate(base, 0xDFFFFFFCu), base + 0xDFFFFFFCull);
  EXPECT_EQ(kiln::memory::Translate(base, 0xDFFFFFFFu), base + 0xDFFFFFFFull);
  EXPECT_EQ(kiln::memory::Translate(base, 0xE0000000u), base + 0xE0001000ull);
  EXPECT_EQ(kiln::memory::Translate(base, 0xFFFFFFFFu), base + 0xFFFFFFFFull + 0x1000);
}

using GuestMemory = GuestTest;

TEST_F(GuestMemory, LoadStoreAreBigEndian) {
  uint32_t a = Alloc(16);
  Store<uint32_t>(a, 0x11223344u);
  EXPECT_EQ(vel::mem::at(a)[0], 0x11);
  EXPECT_EQ(vel::mem::at(a)[3], 0x44);
  Store<float>(a + 4, 1.0f);  // 0x3F800000
  EXPECT_EQ(vel::mem::at(a + 4)[0], 0x3F);
  EXPECT_EQ(vel::mem::at(a + 4)[1], 0x80);
  Store<uint16_t>(a + 8, 0xABCD);
  EXPECT_EQ(vel::mem::load<uint16_t>(a + 8), 0xABCD);
  EXPECT_EQ(vel::mem::at(a + 8)[0], 0xAB);
}

TEST_F(GuestMemory, CheckedAccessRefusesTheNullPage) {
  EXPECT_EQ(vel::mem::load<uint32_t>(0x10, 77u), 77u);
  EXPECT_FALSE(vel::mem::store<uint32_t>(0xFFC, 1u));
  uint32_t a = Alloc(4);
  EXPECT_TRUE(vel::mem::store<uint32_t>(a, 5u));
  EXPECT_EQ(vel::mem::load<uint32_t>(a, 0u), 5u);
}

TEST(GuestMemoryWithoutRuntime, CheckedAccessUsesFallback) {
  EXPECT_EQ(kiln::memory::VirtualMembase(), nullptr);
  EXPECT_EQ(vel::mem::load<uint32_t>(0x82000000u, 9u), 9u);
  EXPECT_FALSE(vel::mem::store<uint32_t>(0x82000000u, 1u));
  EXPECT_EQ(vel::mem::at(0x82000000u), nullptr);
}

TEST_F(GuestMemory, CompareExchangeWorksOnBigEndianWords) {
  uint32_t a = Alloc(4);
  Store<uint32_t>(a, 0);
  uint32_t expected = 0;
  EXPECT_TRUE(vel::mem::CompareExchange32(base(), a, expected, 0x12345678u));
  EXPECT_EQ(Load<uint32_t>(a), 0x12345678u);
  expected = 0;
  EXPECT_FALSE(vel::mem::CompareExchange32(base(), a, expected, 1u));
  EXPECT_EQ(expected, 0x12345678u);
  EXPECT_EQ(vel::mem::AtomicAdd32(base(), a, -0x78), 0x12345600u);
}

TEST_F(GuestMemory, HeapsCommitOnDemandAndLookUp) {
  auto& mem = runtime().memory();
  uint32_t a = mem.physical_heap().Alloc(0x3000, 0x10000);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a % 0x10000, 0u);
  EXPECT_TRUE(mem.IsCommitted(a, 0x3000));
  EXPECT_EQ(mem.LookupHeap(a), &mem.physical_heap());
  EXPECT_EQ(mem.LookupHeap(0x82000000u), &mem.image_heap());
  EXPECT_TRUE(mem.physical_heap().Free(a));
  EXPECT_FALSE(mem.IsCommitted(a, 0x1000));
  EXPECT_FALSE(mem.physical_heap().Free(a));
}

TEST_F(GuestMemory, FatalAssertionPageIsNeverCommitted) {
  EXPECT_FALSE(runtime().memory().IsCommitted(0xCAFECAFEu, 4));
  EXPECT_FALSE(runtime().memory().Commit(0xCAFEC000u, 0x2000));
}

TEST_F(GuestMemory, FatalAssertStoreFaults) {
  // The store of the message address to 0xCAFECAFE must fault.
  EXPECT_EXIT(vel::guest::FatalAssert(base(), 0x8206118Cu), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace tavel::test
