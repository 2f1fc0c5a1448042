// Logic memory blocks: allocation for the calling instance's object, free by
// handle, the owner's destruction, and two threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "gameobj_fixture.h"

namespace tavel::test {
namespace {

using namespace gameobj_test;

class MemoryBlocksTest : public GameObjTest {
 protected:
  void SetUp() override {
    GameObjTest::SetUp();
    owner_ = NewObject();
    uint32_t i = NewInstance();
    I(i)->object = owner_;
    Go(owner_)->logicInstance = i;
    vel::logic::PushInstance(ctx(), base(), i);
  }
  GOGameObjMgr* M() { return Rec<GOGameObjMgr>(g::kManager); }
  uint32_t Record(uint32_t handle) { return M()->childSlots[handle >> 16].pointer; }
  uint32_t owner_ = 0;
};

TEST_F(MemoryBlocksTest, BlocksAreCountedListedAndFreedOnce) {
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, 0u), 0u);
  uint32_t a = Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, 100u);
  uint32_t b = Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, 8u);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(Go(owner_)->memoryBlocks, 2);
  uint32_t rb = Record(b), ra = Record(a);
  EXPECT_EQ(M()->firstBlock, rb);
  EXPECT_EQ(Load<uint32_t>(rb + 0x10), ra);
  EXPECT_EQ(Load<uint32_t>(ra), 100u);
  EXPECT_NE(Load<uint32_t>(ra + 4), 0u);
  EXPECT_EQ(Load<uint32_t>(ra + 8), a);
  EXPECT_EQ(Load<uint32_t>(ra + 0x0C), owner_);
  EXPECT_EQ(M()->childFree, 2046u);
  Call(&vel_GOGameObjMgrBC_MemoryFree, a);
  Call(&vel_GOGameObjMgrBC_MemoryFree, a);  // stale now
  EXPECT_EQ(Go(owner_)->memoryBlocks, 1);
  EXPECT_EQ(M()->childFree, 2047u);
  EXPECT_EQ(Load<uint32_t>(rb + 0x10), 0u);
  EXPECT_EQ(M()->childSlots[a >> 16].serial, (a & 0xFFFF) + 1);  // the slot's next handle is serial + 1
  Call(&vel_GOGameObjMgrBC_MemoryFree, 0xFFFF0001u);  // slot beyond the table: ignored
  EXPECT_EQ(Go(owner_)->memoryBlocks, 1);
}

TEST_F(MemoryBlocksTest, AFullTableOrNoInstanceGivesZeroWithNothingLeft) {
  M()->childFree = 0;
  for (auto& s : M()->childSlots) s.pointer = 1;  // every slot taken
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, 64u), 0u);
  EXPECT_EQ(M()->firstBlock, 0u);
  EXPECT_EQ(Go(owner_)->memoryBlocks, 0);
  vel::logic::PopInstance(ctx(), base());
  EXPECT_EQ(Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, 64u), 0u);
}

TEST_F(MemoryBlocksTest, TheOwnersDestructionFreesItsBlocks) {
  Double(g::kFreeBlockRecordAddr, &vel_GOGameObjMgrBC_FreeBlockRecord);  // the real one, over the fixture's double
  uint32_t a = Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, 32u);
  uint32_t b = Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, 32u);
  Go(owner_)->logicInstance = 0;
  Call(&vel_Object_Destroy, owner_);
  EXPECT_EQ(M()->firstBlock, 0u);
  EXPECT_EQ(M()->childFree, 2048u);
  EXPECT_EQ(Record(a), 0u);
  EXPECT_EQ(Record(b), 0u);
}

using MemoryBlocksStress = MemoryBlocksTest;

TEST_F(MemoryBlocksStress, TwoThreadsAllocateAndFree) {
  uint32_t instance = Go(owner_)->logicInstance;
  auto run = [instance] {
    auto th = kiln::system::XThread::BindCurrent(0x10000, "gameobj blocks");
    PPCContext& c = th->context();
    uint8_t* b = kiln::memory::VirtualMembase();
    vel::logic::PushInstance(c, b, instance);
    for (int round = 0; round < 200; ++round) {
      uint32_t h = vel::guest::Call<uint32_t>(&vel_GOGameObjMgrBC_MemoryAlloc, c, b, 16u);
      if (h != 0) vel::guest::Call(&vel_GOGameObjMgrBC_MemoryFree, c, b, h);
    }
    vel::logic::PopInstance(c, b);
    kiln::system::XThread::UnbindCurrent();
  };
  std::thread t1(run), t2(run);
  t1.join();
  t2.join();
  EXPECT_EQ(M()->firstBlock, 0u);
  EXPECT_EQ(M()->childFree, 2048u);
  EXPECT_EQ(Go(owner_)->memoryBlocks, 0);
}

}  // namespace
}  // namespace tavel::test
