#include <map>
#include <vector>

#include "desc_heap_fixture.h"

namespace tavel::test {
namespace {

TEST_F(DescHeapTest, PoolGrowsByPagesAndReleasesOnlyWithRoomToSpare) {
  std::vector<uint32_t> a;
  for (int i = 0; i < 8; ++i) a.push_back(Take());
  uint32_t p1 = Pool()->firstPage;
  ASSERT_NE(p1, 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a[i], p1 + 32 + 48 * i);
    EXPECT_EQ(Load<uint32_t>(a[i] + 40), p1);
  }
  EXPECT_EQ(Header(p1)->sizeWord & 0x3FFFFFFFu, 32u + 48 * 8);  // one engine allocation per page
  EXPECT_EQ(Pool()->capacity, 8u);
  uint32_t b = Take();  // the ninth item needs a second page
  uint32_t p2 = Pool()->lastPage;
  EXPECT_NE(p2, p1);
  EXPECT_EQ(b, p2 + 32);
  EXPECT_EQ(Pool()->capacity, 16u);
  EXPECT_EQ(Pool()->usedCount, 9u);

  // An emptied page stays while the pool would be left without room.
  Give(b);
  EXPECT_EQ(Pool()->capacity, 16u);
  EXPECT_EQ(Take(), b);  // the first page has no free item: found in the second
  // With an item of the first page free, the emptied second page goes.
  uint32_t general = Heap(General())->used;
  Give(a[3]);
  Give(b);
  EXPECT_EQ(Pool()->capacity, 8u);
  EXPECT_EQ(Pool()->lastPage, p1);
  EXPECT_EQ(Pool()->freshCount, 0u);
  EXPECT_EQ(Pool()->usedCount, 7u);
  EXPECT_EQ(Heap(General())->used, general - 416 - 16);  // the page and its header
  // Returned items come back before the pool grows again; then a new page.
  EXPECT_EQ(Take(), a[3]);
  uint32_t fresh = Take();
  EXPECT_EQ(fresh, Pool()->lastPage + 32);
  EXPECT_NE(Pool()->lastPage, p1);
  // The first page is never released, and 0 is ignored.
  for (uint32_t item : a) Give(item);
  Give(0);
  EXPECT_EQ(Pool()->firstPage, p1);
  EXPECT_EQ(Pool()->usedCount, 1u);
}

TEST_F(DescHeapTest, PoolItemAndObjectDeletingDestructors) {
  uint32_t item = Take();
  Store<uint32_t>(item, vel::memory::kBlockDescClass);
  EXPECT_EQ(Call<uint32_t>(&vel_BUPoolItem_DeletingDestructor, item, 0u), item);
  EXPECT_EQ(Load<uint32_t>(item), vel::memory::kPoolItemClass);
  EXPECT_EQ(Pool()->usedCount, 1u);  // flags 0: kept
  Call(&vel_BUPoolItem_DeletingDestructor, item, 1u);
  EXPECT_EQ(Pool()->usedCount, 0u);

  uint32_t used = Heap(Small())->used;
  uint32_t object = MMAlloc(40);
  Call(&vel_MMObject_DeletingDestructor, object, 0u);
  EXPECT_EQ(Load<uint32_t>(object), vel::memory::kMMObjectClass);
  EXPECT_EQ(Heap(Small())->used, used + 16 + 48);
  Call(&vel_MMObject_DeletingDestructor, object, 1u);
  EXPECT_EQ(Heap(Small())->used, used);
  Call(&vel_MMObject_DeletingDestructor, 0u, 1u);  // null: nothing
}

// Carving keeps the alignment gap and the tail as free descriptors, used bytes
// count rounded sizes only, and freeing merges back to one free block.
TEST_F(DescHeapTest, CarveSplitAndMerge) {
  uint32_t h = NewHeap(0x1000);
  uint32_t r = H(h)->heap.regionStart;
  uint32_t d1 = Request(h, 100);
  EXPECT_EQ(D(d1)->address, r);
  EXPECT_EQ(D(d1)->size, 100u);
  EXPECT_EQ(D(d1)->flags & kUsed, kUsed);
  EXPECT_EQ(D(d1)->request, 0x1234u);
  EXPECT_EQ(H(h)->heap.used, 112u);  // no header bytes
  uint32_t tail = D(d1)->next;
  EXPECT_EQ(D(tail)->address, r + 100);
  EXPECT_EQ(D(tail)->size, 0x1000u - 100);

  uint32_t d2 = Request(h, 5);  // 16-aligned: a 12-byte gap stays free in front
  EXPECT_EQ(D(d2)->address, r + 112);
  uint32_t gap = D(d2)->prev;
  EXPECT_EQ(D(gap)->address, r + 100);
  EXPECT_EQ(D(gap)->size, 12u);
  EXPECT_EQ(D(D(d2)->next)->address, r + 120);  // the tail starts at the end rounded up to 4
  EXPECT_EQ(H(h)->heap.used, 128u);
  Verify(h);

  uint32_t d3 = Request(h, 1, 4);  // first fit in class 0: the gap
  EXPECT_EQ(D(d3)->address, r + 100);
  EXPECT_EQ(D(D(d3)->next)->size, 8u);  // a tail of 1 byte or more is split off
  uint32_t d4 = Request(h, 40, 64, 16);  // alignment offset: address + 16 is a multiple of 64
  EXPECT_EQ((D(d4)->address + 16) % 64, 0u);
  EXPECT_TRUE(D(D(d4)->prev)->flags == 0 && D(D(d2)->next)->flags == 0);  // gap after d2 stays free
  Verify(h);

  size_t in_use = Pool()->usedCount;
  Release(h, d2);  // between two free blocks: three become one, two descriptors deleted
  EXPECT_EQ(Pool()->usedCount, in_use - 2);
  Verify(h);
  for (uint32_t d : {d3, d4, d1}) Release(h, d);
  auto chain = Verify(h);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(D(chain[0])->size, 0x1000u);
  EXPECT_EQ(H(h)->heap.used, 0u);
  EXPECT_EQ(Load<uint32_t>(H(h)->heap.lists[vel::memory::FreeClass(0x1000)] + 12), chain[0]);
}

TEST_F(DescHeapTest, ClassSearchFirstFitSmallBestFitLarge) {
  uint32_t h = NewHeap(0x20000);
  // Free blocks of 16000 and 9000 bytes (both class 8, the larger listed
  // first) and of 250 and 200 bytes (class 2, the smaller listed first),
  // each kept apart by a used block.
  std::map<uint32_t, uint32_t> blocks;
  for (uint32_t n : {9000u, 16000u, 250u, 200u}) {
    blocks[n] = Request(h, n);
    Request(h, 16);
  }
  for (uint32_t n : {9000u, 16000u, 250u, 200u}) Release(h, blocks[n]);
  uint32_t addr9000 = D(blocks[9000])->address, addr200 = D(blocks[200])->address;
  EXPECT_EQ(D(Request(h, 8500))->address, addr9000);  // best fit in class 8
  EXPECT_EQ(D(Request(h, 150))->address, addr200);    // first fit in class 2 (the head)
  Verify(h);
}

TEST_F(DescHeapTest, NewDescriptorsIgnoreTheThreadsHeapTag) {
  uint32_t h = NewHeap(0x1000);
  Call(&vel_MMMemoryMgr_PushHeapTag, 2u);  // a heap kind that does not exist
  uint32_t record = Call<uint32_t>(&vel_MTThreadMgr_GetThreadData);
  uint32_t count = Load<uint32_t>(record + 4);
  uint32_t d = 0;
  for (int i = 0; i < 20; ++i) d = Request(h, 24);  // grows the pool twice
  EXPECT_GE(Pool()->capacity, 16u);
  EXPECT_EQ(Load<uint32_t>(record + 4), count);
  EXPECT_EQ(Load<uint8_t>(record + 8 + count - 1), 2u);
  Call(&vel_MMMemoryMgr_PopHeapTag);
  EXPECT_NE(d, 0u);
  Verify(h);
}

TEST_F(DescHeapTest, ExhaustedHeapStops) {
  uint32_t h = NewHeap(0x1000);
  Request(h, 0x800);
  EXPECT_DEATH(Request(h, 0x900), "");
}

TEST_F(DescHeapTest, FrameServiceRunsForDescriptorHeapsInTheTable) {
  uint32_t h = NewHeap(0x1000);
  uint32_t d = Request(h, 64);
  Mgr()->heapTable[2] = h;
  Call(&vel_Engine_WaitLogicThreads);
  EXPECT_EQ(H(h)->moveState, 0u);
  EXPECT_EQ(D(d)->address, static_cast<uint32_t>(H(h)->heap.regionStart));  // nothing moved
  Verify(h);
}

}  // namespace
}  // namespace tavel::test
