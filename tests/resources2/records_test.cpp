// Pooled records of the package and resource code: the request pool and the
// two 20-byte node pools, the loading thread's growable arrays and its
// object, and the memory stream's chunk release.
#include <cstring>

#include "../resources/resource_fixture.h"
#include "files/resources/request_queue.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using vel::memory::PoolRow;
namespace rp = vel::resources::pools;

class RecordsTest : public ResourceTest {
 protected:
  BUArray24* A(uint32_t a) { return vel::mem::at<BUArray24>(a); }
  uint32_t UsedBytes() { return Heap(General())->used + Heap(Small())->used; }
  // An array as the loading thread makes it, with `cap` elements filled 0..cap-1.
  uint32_t NewArray(uint32_t cap, uint8_t shrink) {
    uint32_t a = Alloc(sizeof(BUArray24));
    auto* p = A(a);
    p->step = 64;
    p->minimum = 256;
    p->shrink = shrink;
    p->owned = 1;
    p->capacity = cap;
    p->size = 0;
    p->data = MMAlloc(cap * 24);
    for (uint32_t i = 0; i < cap; ++i) Store<uint32_t>(p->data + 24 * i, i);
    return a;
  }
};

// Each pool's slot is its item plus the word naming its block: 20 bytes for
// the two map node pools (not rounded to 16), 32 for the requests.
TEST_F(RecordsTest, PoolRowsHaveTheirSlotSizes) {
  struct Row {
    const char* name;
    PoolRow row;
    uint32_t slot;
  } rows[] = {{"package map nodes", rp::kPKPackagePool, 20},
              {"string-identifier nodes", rp::kStringIdPool, 20},
              {"requests", rp::kRefResRequestPool, 32}};
  for (const auto& r : rows) {
    PoolRow row = r.row;
    if (row.grow == 0) row.grow = vel::guest::AddressOf(&vel_StringIdPool_Grow);
    if (row.free == 0) row.free = vel::guest::AddressOf(&vel_StringIdPool_Free);
    StartUp(row, 4, 2);
    uint32_t first = Pool(row)->firstPage;
    uint32_t e[5];
    for (auto& x : e) x = PoolAlloc(row);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(e[i], first + 32 + i * r.slot) << r.name;
      EXPECT_EQ(Load<uint32_t>(e[i] + r.slot - (r.slot == 20 ? 4 : 8)), first) << r.name;
    }
    uint32_t second = Pool(row)->lastPage;
    EXPECT_NE(second, first) << r.name;
    EXPECT_EQ(e[4], second + 32) << r.name;
    EXPECT_EQ(Pool(row)->capacity, 6u) << r.name;
    PoolFree(row, e[0]);
    PoolFree(row, e[4]);  // the second page empties and goes: 3 in use below the first page's 4
    EXPECT_EQ(Pool(row)->capacity, 4u) << r.name;
    EXPECT_EQ(Pool(row)->lastPage, first) << r.name;
    EXPECT_EQ(PoolAlloc(row), e[0]) << r.name;
  }
}

// The request allocation pushes heap tag 0 for the pool's growth and pops it.
TEST_F(RecordsTest, RequestAllocTakesFromTheRequestPool) {
  StartUp(rp::kRefResRequestPool, 2, 2);
  auto* data = vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
  uint32_t tags = data->tagCount;
  uint32_t page = Pool(rp::kRefResRequestPool)->firstPage;
  EXPECT_EQ(Call<uint32_t>(&vel_RefResRequest_Alloc), page + 32);
  EXPECT_EQ(Call<uint32_t>(&vel_RefResRequest_Alloc), page + 64);
  EXPECT_EQ(Pool(rp::kRefResRequestPool)->usedCount, 2u);
  EXPECT_EQ(static_cast<uint32_t>(data->tagCount), tags);
}

// Target t = minimum + whole steps holding n; reserved when the capacity is
// below t or above it with shrinking allowed; the size follows when it fits.
TEST_F(RecordsTest, ResizeRoundsToWholeSteps) {
  struct Case {
    uint32_t cap;
    uint8_t shrink;
    uint32_t n;
    uint32_t wantCap, wantSize;
  } cases[] = {
      {256, 1, 0, 256, 0},   {256, 1, 255, 256, 255}, {256, 1, 256, 256, 256}, {256, 1, 257, 320, 257},
      {256, 1, 319, 320, 319}, {256, 1, 320, 320, 320}, {256, 1, 321, 384, 321}, {384, 1, 10, 256, 10},
      {384, 0, 10, 384, 10}, {320, 0, 321, 384, 321},
  };
  for (const auto& c : cases) {
    uint32_t a = NewArray(c.cap, c.shrink);
    uint32_t old = A(a)->data;
    Call(&vel_BUArray24_Resize, a, c.n);
    EXPECT_EQ(static_cast<uint32_t>(A(a)->capacity), c.wantCap) << c.cap << " -> " << c.n;
    EXPECT_EQ(static_cast<uint32_t>(A(a)->size), c.wantSize) << c.cap << " -> " << c.n;
    if (c.wantCap != c.cap) {
      EXPECT_NE(static_cast<uint32_t>(A(a)->data), old);
      uint32_t kept = std::min(c.cap, c.wantCap);
      EXPECT_EQ(Load<uint32_t>(A(a)->data + 24 * (kept - 1)), kept - 1);
      EXPECT_EQ(A(a)->owned, 1);
    } else {
      EXPECT_EQ(static_cast<uint32_t>(A(a)->data), old);
    }
  }
}

// A block the memory manager refuses leaves storage, capacity and size alone.
TEST_F(RecordsTest, ResizeKeepsTheArrayWhenNoMemory) {
  uint32_t a = NewArray(256, 1);
  Call(&vel_BUArray24_Resize, a, 100u);
  uint32_t data = A(a)->data;
  Heap(General())->flags = 0;  // refuse without the fatal assertion
  Call(&vel_BUArray24_Resize, a, 0x08000000u);  // 3 GiB of records
  EXPECT_EQ(static_cast<uint32_t>(A(a)->data), data);
  EXPECT_EQ(static_cast<uint32_t>(A(a)->capacity), 256u);
  EXPECT_EQ(static_cast<uint32_t>(A(a)->size), 100u);
  EXPECT_EQ(Load<uint32_t>(data + 24 * 255), 255u);
  EXPECT_TRUE(logs_.Contains("no memory for 134217728 work records"));
}

TEST_F(RecordsTest, LoadingThreadObjectWords) {
  uint32_t t = Alloc(sizeof(RZDiscardableDataLoadingThread));
  std::memset(vel::mem::at<uint8_t>(t), 0xCD, sizeof(RZDiscardableDataLoadingThread));
  Call(&vel_RZDiscardableDataLoadingThread_Construct, t);
  EXPECT_EQ(Load<uint32_t>(t + 0), 0x82069164u);
  EXPECT_EQ(Load<uint32_t>(t + 4), 0u);
  EXPECT_EQ(Load<uint8_t>(t + 8), 0);
  EXPECT_EQ(Load<uint8_t>(t + 9), 0);
  EXPECT_EQ(Load<uint32_t>(t + 12), 0x82305518u);
  EXPECT_EQ(Load<uint32_t>(t + 16), 0u);
  EXPECT_EQ(Load<uint32_t>(t + 20), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint8_t>(t + 24), 0);
  EXPECT_EQ(Load<uint8_t>(t + 25), 0);
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t a = t + 28 + 24 * i;
    EXPECT_EQ(Load<uint32_t>(a + 0), 256u) << i;
    EXPECT_EQ(Load<uint32_t>(a + 4), 0u) << i;
    EXPECT_EQ(Load<uint32_t>(a + 8), 64u) << i;
    EXPECT_EQ(Load<uint32_t>(a + 12), 256u) << i;
    EXPECT_EQ(Load<uint8_t>(a + 16), 1) << i;
    EXPECT_EQ(Load<uint8_t>(a + 17), 1) << i;
    EXPECT_NE(Load<uint32_t>(a + 20), 0u) << i;
  }
  for (uint32_t lock : {124u, 164u}) {
    EXPECT_EQ(Load<uint32_t>(t + lock), 0u);
    EXPECT_EQ(Load<uint32_t>(t + lock + 4), 4000u);
    EXPECT_EQ(Load<uint32_t>(t + lock + 8), 0u);
    EXPECT_EQ(Load<uint32_t>(t + lock + 16), 0u);
  }
  for (uint32_t word : {144u, 148u, 156u, 160u}) EXPECT_EQ(Load<uint32_t>(t + word), 0u) << word;
  uint32_t semaphore = Load<uint32_t>(t + 152);
  ASSERT_NE(semaphore, 0u);
  // Initial count 0: a wait times out; released once, it is taken once.
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, semaphore, 0u), 258u);
  Call(&xdk::ReleaseSemaphore, semaphore, 1u, 0u);
  EXPECT_EQ(Call<uint32_t>(&xdk::WaitForSingleObject, semaphore, 0u), 0u);
}

// Chunk records always go; their data only with a stream that owns it.
TEST_F(RecordsTest, FreeChunksFreesDataOnlyWhenOwned) {
  for (uint8_t owning : {0, 1}) {
    uint32_t s = MemStream({});
    uint32_t d1 = MMAlloc(4000), d2 = MMAlloc(4000);
    uint32_t before = UsedBytes();
    uint32_t c2 = MMAlloc(8), c1 = MMAlloc(8);
    uint32_t chunks = UsedBytes() - before;
    Store<uint32_t>(c1, d1);
    Store<uint32_t>(c1 + 4, c2);
    Store<uint32_t>(c2, d2);
    Store<uint32_t>(c2 + 4, 0);
    auto* m = vel::mem::at<BUMemStream>(s);
    m->firstChunk = c1;
    m->currentChunk = c2;
    m->owning = owning;
    Call(&vel_BUMemStream_FreeChunks, s);
    EXPECT_EQ(static_cast<uint32_t>(m->firstChunk), 0u);
    EXPECT_EQ(static_cast<uint32_t>(m->currentChunk), 0u);
    if (owning) {
      EXPECT_LT(UsedBytes(), before - 7000);
    } else {
      EXPECT_EQ(UsedBytes(), before);
      EXPECT_GT(chunks, 0u);
      MMFree(d1);
      MMFree(d2);
    }
  }
}

}  // namespace
}  // namespace tavel::test
