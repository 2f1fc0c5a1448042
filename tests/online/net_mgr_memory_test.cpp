// The memory functions the engine installs into the kit, and the kit's
// allocation through its hooks.
#include "online/net_mgr.h"
#include "online_fixture.h"

namespace tavel::test {
namespace {

using NetMgrMemory = OnlineTest;

uint32_t g_hook_size = 0, g_hook_block = 0;

TEST_F(NetMgrMemory, GrowCopiesShrinkCopiesTheNewSizeNullAllocates) {
  uint32_t a = Call<uint32_t>(&vel_OLNetMgr_GrowArray, 0u, 64u);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a % 16, 0u);
  for (uint32_t i = 0; i < 64; ++i) Store<uint8_t>(a + i, uint8_t(i + 1));
  uint32_t b = Call<uint32_t>(&vel_OLNetMgr_GrowArray, a, 256u);
  ASSERT_NE(b, 0u);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(Load<uint8_t>(b + i), uint8_t(i + 1));
  // Shrinking copies the new size into a block of the caller's alignment.
  uint32_t c = Call<uint32_t>(&vel_OLNetMgr_GrowArray2, b, 16u, 64u);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(c % 64, 0u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<uint8_t>(c + i), uint8_t(i + 1));
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetMgr_AllocSlot, 32u, 128u) % 128, 0u);

  // A refused allocation keeps the old block and returns 0.
  for (uint32_t h : {General(), Small()}) Heap(h)->flags = Heap(h)->flags & ~vel::memory::kHeapFatalWhenExhausted;
  EXPECT_EQ(Call<uint32_t>(&vel_OLNetMgr_GrowArray, c, 0xFFFFFFF0u), 0u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Load<uint8_t>(c + i), uint8_t(i + 1));
  EXPECT_TRUE(Check(General()));
}

TEST_F(NetMgrMemory, KitAllocationGoesThroughTheInstalledHooks) {
  g_hook_block = Alloc(48);
  Double(0x8E7F0100u, +[](PPCContext& c, uint8_t*) {
    g_hook_size = c.r3.u32;
    c.r3.u64 = g_hook_block;
  });
  Call(&NetSdk_SetAllocateHook, 0x8E7F0100u);
  EXPECT_EQ(Call<uint32_t>(&NetSdk_Allocate, 40u), g_hook_block);
  EXPECT_EQ(g_hook_size, 40u);
  // The engine's hooks: the kit's allocation then comes from the engine heap.
  Call(&NetSdk_SetAllocateHook, 0x821C4728u);
  Call(&NetSdk_SetDeallocateHook, vel::guest::AddressOf(&vel_MMMemoryMgr_FreeArray));
  uint32_t block = Call<uint32_t>(&NetSdk_Allocate, 40u);
  EXPECT_NE(block, g_hook_block);
  EXPECT_EQ(Header(block)->sizeWord & vel::memory::kUsedBit, vel::memory::kUsedBit);
  Call(&NetSdk_Deallocate, block);
  EXPECT_EQ(Header(block)->sizeWord & vel::memory::kUsedBit, 0u);
  Call(&NetSdk_SetAllocateHook, 0u);
  Call(&NetSdk_SetDeallocateHook, 0u);
}

}  // namespace
}  // namespace tavel::test
