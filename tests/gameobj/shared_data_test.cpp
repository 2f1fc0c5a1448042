// The shared-data registry: construction and shutdown, releasing private and
// keyed records, and assigning data blocks.
#include <gtest/gtest.h>

#include "checksum/checksum.h"
#include "gameobj_fixture.h"
#include "memory/memory_manager.h"
#include "memory/pool48.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

constexpr uint32_t kRegistry = 0x824A18CCu, kRecordPool = 0x824E703Cu, kEntryPool = 0x82552970u;

class SharedDataTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    for (uint32_t pool : {kRecordPool, kEntryPool}) {
      std::memset(vel::mem::at<uint8_t>(pool), 0, 56);
      Store<uint32_t>(pool + 4, 4);
      vel::base::InitLock(ctx(), base(), pool + 0x18, 4000);
    }
    Double(0x820DE8D0u, &vel_Object_DestroyType);  // the real one, over the logic fixture's double
    ASSERT_EQ(Call<uint32_t>(&vel_SharedDataRegistry_Construct, kRegistry), kRegistry);
  }
  // A data block of n bytes (first word n) filled with a byte.
  uint32_t Block(uint32_t n, uint8_t fill) {
    uint32_t b = vel::memory::Alloc(ctx(), base(), n);
    std::memset(vel::mem::at<uint8_t>(b), fill, n);
    Store<uint32_t>(b, n);
    return b;
  }
  uint32_t Record(uint32_t key, uint32_t count, uint32_t data) {
    uint32_t r = Call<uint32_t>(&vel_SharedDataBlock_AllocRecordTagged);
    Store<uint32_t>(r, data);
    Store<uint32_t>(r + 4, count);
    Store<uint32_t>(r + 8, key);
    Store<uint32_t>(r + 12, 0);
    return r;
  }
  uint32_t InUse() { return Load<uint32_t>(kRecordPool + 0x30); }
};

TEST_F(SharedDataTest, ConstructionLaysOutBothTables) {
  EXPECT_EQ(Load<uint32_t>(kRegistry + 4), 509u);
  EXPECT_EQ(Load<uint32_t>(kRegistry + 8), 0u);
  uint32_t keyed = Load<uint32_t>(kRegistry);
  ASSERT_NE(keyed, 0u);
  for (uint32_t i : {0u, 508u}) EXPECT_EQ(Load<uint32_t>(keyed + 4 * i), 0u);
  EXPECT_EQ(Load<uint32_t>(kRegistry + 0x0C + 4), 4000u);  // the lock's spin count
  uint32_t names = Load<uint32_t>(kRegistry + 0x20);
  EXPECT_EQ(Load<uint32_t>(kRegistry + 0x24), 109u);
  for (uint32_t b : {0u, 108u}) {
    EXPECT_EQ(Load<uint32_t>(names + 20 * b), names + 20 * b);
    EXPECT_EQ(Load<uint32_t>(names + 20 * b + 4), names + 20 * b);
  }
}

TEST_F(SharedDataTest, ReleasingPrivateAndKeyedRecords) {
  uint32_t p = Record(0xFFFFFFFFu, 2, Block(32, 1));
  uint32_t used = InUse();
  Call(&vel_Object_DestroyType, p);
  EXPECT_EQ(Load<uint32_t>(p + 4), 1u);
  EXPECT_EQ(InUse(), used);
  Call(&vel_Object_DestroyType, p);
  EXPECT_EQ(Load<uint32_t>(p), 0u);
  EXPECT_EQ(InUse(), used - 1);
  Call(&vel_Object_DestroyType, 0u);  // nothing
  // Two keyed records in one chain (keys 5 and 5 + 509), two references to the second.
  uint32_t a = Record(5, 1, 0), b = Record(5 + 509, 2, Block(16, 2));
  uint32_t keyed = Load<uint32_t>(kRegistry);
  Store<uint32_t>(keyed + 4 * 5, a);
  Store<uint32_t>(a + 12, b);
  Store<uint32_t>(kRegistry + 8, 2);
  Call(&vel_Object_DestroyType, b);
  EXPECT_EQ(Load<uint32_t>(a + 12), b);
  EXPECT_EQ(Load<uint32_t>(kRegistry + 8), 2u);
  Call(&vel_Object_DestroyType, b);
  EXPECT_EQ(Load<uint32_t>(a + 12), 0u);
  EXPECT_EQ(Load<uint32_t>(kRegistry + 8), 1u);
  Call(&vel_Object_DestroyType, a);
  EXPECT_EQ(Load<uint32_t>(keyed + 4 * 5), 0u);
  EXPECT_EQ(Load<uint32_t>(kRegistry + 8), 0u);
}

TEST_F(SharedDataTest, AssigningReusesReplacesKeepsOrClears) {
  uint32_t slot = Alloc(4);
  Call(&vel_BUDataBlock_Assign, slot, Block(24, 3));
  uint32_t owned = Load<uint32_t>(slot);
  ASSERT_NE(owned, 0u);
  EXPECT_EQ(Load<uint8_t>(owned + 23), 3);
  Call(&vel_BUDataBlock_Assign, slot, Block(24, 4));  // same size: the block is reused
  EXPECT_EQ(Load<uint32_t>(slot), owned);
  EXPECT_EQ(Load<uint8_t>(owned + 23), 4);
  uint32_t zero = Block(8, 9);
  Store<uint32_t>(zero, 0);
  Call(&vel_BUDataBlock_Assign, slot, zero);  // size word 0: nothing
  EXPECT_EQ(Load<uint32_t>(slot), owned);
  Call(&vel_BUDataBlock_Assign, slot, Block(40, 5));  // another size: replaced
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(slot)), 40u);
  EXPECT_EQ(Load<uint8_t>(Load<uint32_t>(slot) + 39), 5);
  Call(&vel_BUDataBlock_Assign, slot, 0u);
  EXPECT_EQ(Load<uint32_t>(slot), 0u);
}

TEST_F(SharedDataTest, ShutdownEmptiesAndUnlocksTheNameTableAndKeepsKeyedRecords) {
  namespace p48 = vel::memory::pool48;
  constexpr p48::ItemLayout kSlots{32, 16};
  uint32_t names = Load<uint32_t>(kRegistry + 0x20);
  uint32_t bucket = names + 20 * 7;
  // Two entries with data blocks in bucket 7, the bucket left locked.
  uint32_t prev = bucket;
  for (int i = 0; i < 2; ++i) {
    uint32_t e = p48::Take(
        ctx(), base(), kEntryPool,
        [](PPCContext& c, uint8_t* b, uint32_t pool, uint32_t n) { p48::AddPage(c, b, pool, n, {32, 16}); }, kSlots);
    ASSERT_NE(e, 0u);
    Store<uint32_t>(e, prev);
    Store<uint32_t>(e + 4, bucket);
    Store<uint32_t>(e + 0x0C, Block(16, 7));
    Store<uint32_t>(prev + 4, e);
    Store<uint32_t>(bucket, e);
    prev = e;
  }
  Store<uint32_t>(kRegistry + 0x28, 2);
  uint32_t keyed_record = Record(11, 1, Block(16, 8));
  Store<uint32_t>(Load<uint32_t>(kRegistry) + 4 * 11, keyed_record);
  Call(&vel_SharedDataRegistry_Shutdown);
  EXPECT_EQ(Load<uint32_t>(bucket), bucket);
  EXPECT_EQ(Load<uint32_t>(bucket + 4), bucket);
  EXPECT_EQ(Load<uint32_t>(bucket + 16), 0u);
  EXPECT_EQ(Load<uint32_t>(kRegistry + 0x28), 0u);
  EXPECT_EQ(Load<uint32_t>(kEntryPool + 0x30), 0u);  // both entries back in their pool
  EXPECT_EQ(Load<uint32_t>(keyed_record + 4), 1u);   // the keyed record stays alive
  EXPECT_NE(Load<uint32_t>(keyed_record), 0u);
}

}  // namespace
}  // namespace tavel::test
