// The object-name table over real names' CRCs (zlib.crc32) and its node pool.
#include <gtest/gtest.h>

#include "checksum/checksum.h"
#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

// zlib.crc32 of "Player", "Door_01", "Camera_Main", "Light_Sun".
constexpr uint32_t kPlayer = 0x9FB57F53u, kDoor = 0xE7A6E454u, kCamera = 0x136D91C1u, kSun = 0xB239A88Fu;

class NameTableTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    LayOutNameTable();
  }
  static constexpr uint32_t kTable = kNameTableAddr, kNodePool = kNameNodePool;
  void Insert(uint32_t crc, uint32_t handle) {
    uint32_t k = Alloc(8);
    Store<uint32_t>(k, crc);
    Store<uint32_t>(k + 4, handle);
    Call(&vel_BUHashTable_Insert, kTable, k, k + 4);
  }
  uint32_t Find(uint32_t crc) {
    uint32_t it = Alloc(16);
    Store<uint32_t>(it + 8, crc);
    Call(&vel_BUHashTable_Find, it, kTable, it + 8);
    return Load<uint32_t>(it) == 0 ? 0xFFFFFFFFu : Load<uint32_t>(Load<uint32_t>(it) + 12);
  }
  uint32_t Bucket(uint32_t crc) { return Load<uint32_t>(kTable) + 20 * (crc % 109); }
};

TEST_F(NameTableTest, TheSameNameTwiceKeepsOneNodeWithTheSecondHandle) {
  Insert(kPlayer, 0x00010001u);
  Insert(kPlayer, 0x00020001u);
  Insert(kDoor, 0x00030001u);
  EXPECT_EQ(Load<uint32_t>(kTable + 8), 2u);
  EXPECT_EQ(Find(kPlayer), 0x00020001u);
  EXPECT_EQ(Find(kDoor), 0x00030001u);
  uint32_t bucket = Bucket(kPlayer), node = Load<uint32_t>(bucket + 4);
  EXPECT_EQ(Load<uint32_t>(node + 4), bucket);  // one node in its chain
  EXPECT_EQ(Load<uint32_t>(bucket), node);
  EXPECT_EQ(Load<uint32_t>(bucket + 16), 0u);  // lock released
}

TEST_F(NameTableTest, RemovingGivesTheHandleOnceAndAnAbsentNameChangesNothing) {
  Insert(kPlayer, 0x00010001u);
  Insert(kCamera, 0x00040001u);
  EXPECT_EQ(Call<uint32_t>(&vel_Object_DetachMaterial, kSun), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(kTable + 8), 2u);
  EXPECT_EQ(Call<uint32_t>(&vel_Object_DetachMaterial, kPlayer), 0x00010001u);
  EXPECT_EQ(Load<uint32_t>(kTable + 8), 1u);
  EXPECT_EQ(Load<uint32_t>(Bucket(kPlayer) + 4), Bucket(kPlayer));
  EXPECT_EQ(Call<uint32_t>(&vel_Object_DetachMaterial, kPlayer), 0xFFFFFFFFu);
  EXPECT_EQ(Find(kCamera), 0x00040001u);
}

TEST_F(NameTableTest, TheFirstNodeMakesA4096SlotBlockThatStays) {
  Insert(kPlayer, 1);
  uint32_t first = Load<uint32_t>(kNodePool + 0x0C);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(Load<uint32_t>(first + 0x0C), 4096u);
  EXPECT_EQ(Load<uint32_t>(kNodePool + 0x34), 4096u);  // total slots
  uint32_t node = Load<uint32_t>(Bucket(kPlayer) + 4);
  EXPECT_EQ(Load<uint32_t>(node + 0x10), first);  // the slot's block back-link
  Call<uint32_t>(&vel_Object_DetachMaterial, kPlayer);
  EXPECT_EQ(Load<uint32_t>(kNodePool + 0x0C), first);
  EXPECT_EQ(Load<uint32_t>(kNodePool + 0x30), 0u);  // slots in use
}

TEST_F(NameTableTest, ClearLeavesEveryBucketSelfLinkedAndTheCountZero) {
  for (uint32_t crc : {kPlayer, kDoor, kCamera, kSun, kPlayer + 109}) Insert(crc, crc ^ 0xFFFF);
  EXPECT_EQ(Load<uint32_t>(kTable + 8), 5u);
  Call(&vel_BUHashTable_Clear, kTable);
  EXPECT_EQ(Load<uint32_t>(kTable + 8), 0u);
  uint32_t buckets = Load<uint32_t>(kTable);
  for (uint32_t b = 0; b < 109; ++b) {
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b), buckets + 20 * b) << b;
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b + 4), buckets + 20 * b) << b;
    EXPECT_EQ(Load<uint32_t>(buckets + 20 * b + 16), 0u) << b;
  }
  EXPECT_EQ(Load<uint32_t>(kNodePool + 0x30), 0u);
}

TEST_F(NameTableTest, AnExhaustedNodePoolRefusesTheInsertAndLeavesTheTable) {
  Store<uint32_t>(kNodePool + 4, 0x10000000u);  // a block no heap can give
  Heap(General())->flags = 0;                    // refused without the fatal assertion
  Insert(kPlayer, 1);
  EXPECT_EQ(Load<uint32_t>(kTable + 8), 0u);
  EXPECT_EQ(Load<uint32_t>(Bucket(kPlayer) + 4), Bucket(kPlayer));
  EXPECT_EQ(Load<uint32_t>(Bucket(kPlayer)), Bucket(kPlayer));
  EXPECT_EQ(Load<uint32_t>(Bucket(kPlayer) + 16), 0u);
  EXPECT_EQ(Find(kPlayer), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tavel::test
