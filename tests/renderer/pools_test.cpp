// Renderer pools: the render-target record pool's first growth, its block
// release rule and search restart; the slab pools' chaining, release of an
// emptied overflow record, one-slot 8192 pools and foreign addresses.
#include <set>

#include "engine_fixture.h"
#include "globals/globals.h"
#include "memory/shared_pool.h"
#include "renderer/pools.h"

KILN_GUEST_DECLARE(vel_StaticInit_RTRecordNode);
KILN_GUEST_DECLARE(vel_StaticInit_ShaderHeaderPool512);
KILN_GUEST_DECLARE(vel_StaticInit_ShaderHeaderPool8192);
KILN_GUEST_DECLARE(vel_StaticInit_ShaderMicrocodePool1024);

namespace tavel::test {
namespace {

class RendererPools : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    // The C runtime's atexit, which the static constructors call: recorded away.
    Double(vel::globals::kAtexit, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
  }
  vel::memory::BUPool* RTPool() { return vel::mem::at<vel::memory::BUPool>(0x825529E0u); }
  uint32_t SlabWord(uint32_t record, uint32_t offset) { return Load<uint32_t>(record + offset); }
};

TEST_F(RendererPools, RenderTargetRecordsGrowBy64ReleaseBlocksAndSearchFromTheFirst) {
  Call(&vel_StaticInit_RTRecordNode);
  ASSERT_EQ(uint32_t(RTPool()->firstPage), 0u);
  const uint32_t first = Call<uint32_t>(&vel_RTRecordNode_Alloc);
  const uint32_t block_a = RTPool()->firstPage;
  ASSERT_NE(block_a, 0u);
  EXPECT_EQ(first, block_a + 32);
  EXPECT_EQ(uint32_t(RTPool()->capacity), 64u);
  EXPECT_EQ(Load<uint32_t>(block_a + 12), 64u);
  EXPECT_EQ(Load<uint32_t>(first + 16), block_a);  // the owner word
  std::vector<uint32_t> a = {first};
  for (int i = 1; i < 64; ++i) a.push_back(Call<uint32_t>(&vel_RTRecordNode_Alloc));
  EXPECT_EQ(a.back(), block_a + 32 + 63 * 20);
  const uint32_t b0 = Call<uint32_t>(&vel_RTRecordNode_Alloc);  // the 65th: a second block
  const uint32_t block_b = RTPool()->lastPage;
  ASSERT_NE(block_b, block_a);
  EXPECT_EQ(b0, block_b + 32);
  EXPECT_EQ(uint32_t(RTPool()->capacity), 128u);

  // Emptying block B with 64 in use elsewhere: 64 is not below the 64 left
  // without it, so the block stays.
  Call(&vel_RTRecordNode_Free, b0);
  EXPECT_EQ(uint32_t(RTPool()->lastPage), block_b);
  EXPECT_EQ(uint32_t(RTPool()->capacity), 128u);
  // A free in block A, then the next allocation reuses it before block B's
  // never-used elements.
  Call(&vel_RTRecordNode_Free, a[10]);
  EXPECT_EQ(Call<uint32_t>(&vel_RTRecordNode_Alloc), a[10]);
  // 63 in use when B empties: below 64, so B goes and A is the newest again.
  const uint32_t b1 = Call<uint32_t>(&vel_RTRecordNode_Alloc);
  EXPECT_EQ(Load<uint32_t>(b1 + 16), block_b);
  Call(&vel_RTRecordNode_Free, a[5]);
  Call(&vel_RTRecordNode_Free, b1);
  EXPECT_EQ(uint32_t(RTPool()->lastPage), block_a);
  EXPECT_EQ(uint32_t(RTPool()->capacity), 64u);
  // The first block is never released.
  for (uint32_t e : a) {
    if (e != a[5]) Call(&vel_RTRecordNode_Free, e);
  }
  EXPECT_EQ(uint32_t(RTPool()->firstPage), block_a);
  EXPECT_EQ(uint32_t(RTPool()->usedCount), 0u);
}

TEST_F(RendererPools, SlabPoolChainsA65thSlotAndReleasesTheRecordAgain) {
  constexpr uint32_t kStatic = 0x82500AE4u;
  Call(&vel_StaticInit_ShaderHeaderPool512);
  std::vector<uint32_t> slots;
  for (int i = 0; i < 64; ++i) slots.push_back(Call<uint32_t>(&vel_ShaderHeaderPool512_Alloc));
  const uint32_t block = SlabWord(kStatic, 0);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(block % 32, 0u);
  for (uint32_t k = 0; k < 64; ++k) ASSERT_EQ(slots[k], block + 512 * k);
  EXPECT_EQ(SlabWord(kStatic, 12), 0xFFFFFFFFu);
  EXPECT_EQ(SlabWord(kStatic, 16), 0xFFFFFFFFu);
  EXPECT_EQ(SlabWord(kStatic, 8), 0u);

  const uint32_t extra = Call<uint32_t>(&vel_ShaderHeaderPool512_Alloc);
  const uint32_t second = SlabWord(kStatic, 8);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(Load<uint8_t>(kStatic + 40), 1u);  // full
  EXPECT_EQ(SlabWord(second, 4), kStatic);     // previous
  EXPECT_EQ(extra, SlabWord(second, 0));       // slot 0 of its block
  EXPECT_EQ(SlabWord(second, 12), 1u);
  EXPECT_EQ(Load<uint32_t>(second + 20 + 4), 4000u);  // its lock's spin count

  // While the static record is full, the emptied second record stays.
  Call(&vel_ShaderHeaderPool512_Free, extra);
  EXPECT_EQ(SlabWord(kStatic, 8), second);
  EXPECT_EQ(SlabWord(second, 12), 0u);
  // Freeing a static slot clears its bit and the full flag; the next slot
  // handed out is that lowest free one.
  Call(&vel_ShaderHeaderPool512_Free, slots[7]);
  EXPECT_EQ(Load<uint8_t>(kStatic + 40), 0u);
  EXPECT_EQ(SlabWord(kStatic, 12), 0xFFFFFF7Fu);
  // Now the second record's next use and free releases it.
  const uint32_t again = Call<uint32_t>(&vel_ShaderHeaderPool512_Alloc);
  EXPECT_EQ(again, slots[7]);
  Call(&vel_ShaderHeaderPool512_Free, slots[8]);
  const uint32_t into_second = SlabWord(kStatic, 8);
  EXPECT_EQ(into_second, second);
  // Allocate from the chain until the second record is used, then free it.
  const uint32_t s8 = Call<uint32_t>(&vel_ShaderHeaderPool512_Alloc);
  EXPECT_EQ(s8, slots[8]);
  const uint32_t s_extra = Call<uint32_t>(&vel_ShaderHeaderPool512_Alloc);
  EXPECT_EQ(s_extra, SlabWord(second, 0));
  Call(&vel_ShaderHeaderPool512_Free, slots[0]);  // the static record has a free slot
  Call(&vel_ShaderHeaderPool512_Free, s_extra);
  EXPECT_EQ(SlabWord(kStatic, 8), 0u);  // unlinked and freed
}

TEST_F(RendererPools, OneSlotPoolsGiveEveryAllocationItsOwnRecord) {
  constexpr uint32_t kStatic = 0x82500BBCu;
  Call(&vel_StaticInit_ShaderHeaderPool8192);
  std::set<uint32_t> blocks;
  std::vector<uint32_t> slots;
  for (int i = 0; i < 3; ++i) slots.push_back(Call<uint32_t>(&vel_ShaderHeaderPool8192_Alloc));
  uint32_t record = kStatic;
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(record, 0u);
    EXPECT_EQ(SlabWord(record, 0), slots[i]);
    EXPECT_EQ(SlabWord(record, 12), 1u);
    blocks.insert(SlabWord(record, 0));
    record = SlabWord(record, 8);
  }
  EXPECT_EQ(blocks.size(), 3u);
  // Freeing the middle one while the static record is full keeps it;
  // freeing the static slot and then the last record's releases that record.
  const uint32_t second = SlabWord(kStatic, 8), third = SlabWord(second, 8);
  Call(&vel_ShaderHeaderPool8192_Free, slots[0]);
  Call(&vel_ShaderHeaderPool8192_Free, slots[2]);
  EXPECT_EQ(SlabWord(second, 8), third);  // second is still full: the third stays
  Call(&vel_ShaderHeaderPool8192_Free, slots[1]);  // previous (static) not full, second empty
  EXPECT_EQ(SlabWord(kStatic, 8), third);
  EXPECT_EQ(SlabWord(third, 4), kStatic);
}

TEST_F(RendererPools, MicrocodeBlocksArePageAlignedAndForeignAddressesAreIgnored) {
  constexpr uint32_t kStatic = 0x82500C10u;
  Call(&vel_StaticInit_ShaderMicrocodePool1024);
  const uint32_t slot = Call<uint32_t>(&vel_ShaderMicrocodePool1024_Alloc);
  EXPECT_EQ(slot % 4096, 0u);
  EXPECT_EQ(SlabWord(kStatic, 0), slot);
  logs_.Clear();
  Call(&vel_ShaderMicrocodePool1024_Free, slot + 0x10000);  // past the 64 KiB block
  Call(&vel_ShaderMicrocodePool1024_Free, 0x1000u);
  EXPECT_EQ(logs_.Count("no record of the 1024-byte pool owns it"), 2u);
  EXPECT_EQ(SlabWord(kStatic, 12), 1u);
  Call(&vel_ShaderMicrocodePool1024_Free, slot + 0xFFFF);  // the last byte is inside: slot 63
  EXPECT_EQ(logs_.Count("owns it"), 2u);
}

}  // namespace
}  // namespace tavel::test
