// The 3D object pools: a block added after the initial records, blocks given
// back by the count rule (never the first), the search hint after a free, a
// block the heap refuses, and the heap tag around the wrappers.
#include "base/thread_data.h"
#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

namespace o3 = vel::objects3d;

class Obj3dPools : public Obj3dTest {};

TEST_F(Obj3dPools, The513thObjectAddsABlockOf16Records) {
  StartPool(o3::kObjectPool, 512, 16);
  auto* pool = Pool(o3::kObjectPool.descriptor);
  const uint32_t first = pool->firstPage;
  EXPECT_EQ(pool->capacity, 512u);
  EXPECT_EQ(pool->growCount, 16u);
  for (uint32_t i = 0; i < 512; ++i) {
    const uint32_t r = Call<uint32_t>(&vel_3dObj_PoolAlloc);
    ASSERT_EQ(r, first + 32 + 832 * i);
    ASSERT_EQ(Load<uint32_t>(r + 824), first);
  }
  EXPECT_EQ(pool->lastPage, first);
  const uint32_t r513 = Call<uint32_t>(&vel_3dObj_PoolAlloc);
  const uint32_t block = pool->lastPage;
  ASSERT_NE(block, first);
  EXPECT_EQ(r513, block + 32);
  EXPECT_EQ(Page(block)->slotCount, 16u);
  EXPECT_EQ(pool->capacity, 528u);
  EXPECT_EQ(block % 16, 0u);
  EXPECT_EQ(Load<uint32_t>(block + 32 + 15 * 832 + 824), block);  // last record's back-link
  for (uint32_t i = 1; i < 16; ++i) Call<uint32_t>(&vel_3dObj_PoolAlloc);
  EXPECT_EQ(pool->freshPointer, block + 13344u);  // 16 x 832 + 32
  EXPECT_EQ(pool->lastPage, block);
  EXPECT_NE(Call<uint32_t>(&vel_3dObj_PoolAlloc), 0u);  // the 529th: another block
  EXPECT_NE(pool->lastPage, block);
  EXPECT_EQ(pool->usedCount, 529u);
}

// Records in use against the room of the other blocks: n - 1, n on both sides.
TEST_F(Obj3dPools, EmptiedBlockGoesBackOnlyWhileTheRestHoldsEveryRecord) {
  StartPool(o3::kColorKeyPool, 2, 2);
  auto* pool = Pool(o3::kColorKeyPool.descriptor);
  const uint32_t first = pool->firstPage;
  const uint32_t a = Call<uint32_t>(&vel_Node80_Alloc), b = Call<uint32_t>(&vel_Node80_Alloc);
  const uint32_t c = Call<uint32_t>(&vel_Node80_Alloc);
  const uint32_t second = pool->lastPage;
  ASSERT_NE(second, first);
  EXPECT_EQ(Load<uint32_t>(c + 64), second);
  Call(&vel_Node80_Free, c);  // in use 2, not below 4 - 2: kept
  EXPECT_EQ(pool->lastPage, second);
  EXPECT_EQ(pool->capacity, 4u);
  EXPECT_EQ(pool->searchStart, first);  // the hint after a free
  EXPECT_EQ(Call<uint32_t>(&vel_Node80_Alloc), c);
  Call(&vel_Node80_Free, a);
  Call(&vel_Node80_Free, c);  // in use 1 < 2: given back
  EXPECT_EQ(pool->lastPage, first);
  EXPECT_EQ(pool->capacity, 2u);
  EXPECT_EQ(pool->freshCount, 0u);
  EXPECT_EQ(Page(first)->next, 0u);
  Call(&vel_Node80_Free, b);  // the first block empties: never given back
  EXPECT_EQ(pool->firstPage, first);
  EXPECT_EQ(pool->capacity, 2u);
  EXPECT_EQ(pool->usedCount, 0u);
  Call(&vel_Node80_Free, 0u);  // ignored
  EXPECT_EQ(pool->usedCount, 0u);
}

TEST_F(Obj3dPools, AfterAFreeTheSearchStartsAtTheFirstBlock) {
  StartPool(o3::kInstanceDataPool, 1, 1);
  auto* pool = Pool(o3::kInstanceDataPool.descriptor);
  const uint32_t a = Call<uint32_t>(&vel_Node288_Alloc);
  const uint32_t b = Call<uint32_t>(&vel_Node288_Alloc);
  const uint32_t c = Call<uint32_t>(&vel_Node288_Alloc);
  EXPECT_EQ(Load<uint32_t>(c + 260), pool->searchStart);  // the hint follows the growth
  Call(&vel_Node288_Free, b);  // its block: 2 in use, not below 3 - 1
  EXPECT_EQ(pool->searchStart, pool->firstPage);
  Call(&vel_Node288_Free, a);  // the first block's only record: stays
  EXPECT_EQ(pool->searchStart, pool->firstPage);
  EXPECT_EQ(Call<uint32_t>(&vel_Node288_Alloc), a);  // found from the first block on
  EXPECT_EQ(Call<uint32_t>(&vel_Node288_Alloc), b);
  EXPECT_NE(c, 0u);
}

// The heap refuses the block: the wrappers answer 0, the descriptor is as it
// was, and the thread's heap-tag stack is back where it stood.
TEST_F(Obj3dPools, RefusedBlockAnswersZeroAndChangesNothing) {
  StartPool(o3::kObjectPool, 1, 16);
  StartPool(o3::kColorKeyPool, 1, 16);
  ASSERT_NE(Call<uint32_t>(&vel_3dObj_PoolAlloc), 0u);
  ASSERT_NE(Call<uint32_t>(&vel_3dObjColorKeys_PoolAlloc), 0u);
  Heap(General())->flags = 0;  // refuse without the fatal assertion
  const uint32_t thread = vel::base::ThreadData(ctx(), base());
  const uint32_t tags = Load<uint32_t>(thread + 4);
  for (uint32_t descriptor : {o3::kObjectPool.descriptor, o3::kColorKeyPool.descriptor}) {
    Pool(descriptor)->growCount = 0x04000000u;  // a block far beyond the heap
  }
  vel::memory::BUPool before[2];
  std::memcpy(static_cast<void*>(&before[0]), Pool(o3::kObjectPool.descriptor), sizeof(before[0]));
  std::memcpy(static_cast<void*>(&before[1]), Pool(o3::kColorKeyPool.descriptor), sizeof(before[1]));
  EXPECT_EQ(Call<uint32_t>(&vel_3dObj_PoolAlloc), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_3dObjColorKeys_PoolAlloc), 0u);
  EXPECT_EQ(std::memcmp(&before[0], Pool(o3::kObjectPool.descriptor), sizeof(before[0])), 0);
  EXPECT_EQ(std::memcmp(&before[1], Pool(o3::kColorKeyPool.descriptor), sizeof(before[1])), 0);
  EXPECT_EQ(Load<uint32_t>(thread + 4), tags);
}

}  // namespace
}  // namespace tavel::test
