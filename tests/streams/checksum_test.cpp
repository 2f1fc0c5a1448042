// CRC-32 against zlib, CRC-64 against liblzma (both ECMA-182, reflected
// 0xC96C5795D7870F42), and the shared data blocks' keyed sharing.
#include <lzma.h>
#include <zlib.h>

#include <random>

#include "checksum/checksum.h"
#include "memory/shared_pool.h"
#include "stream_fixture.h"

namespace tavel::test {
namespace {

using namespace vel::checksum;

TEST_F(StreamTest, Crc32MatchesZlibAndKnownValues) {
  Call(&Crc32_Init);
  EXPECT_EQ(Load<uint32_t>(kCrc32Table + 4), 0x77073096u);
  EXPECT_EQ(Load<uint32_t>(kCrc32Table + 4 * 255), 0x2D02EF8Du);
  uint32_t digits = AllocString("123456789");
  EXPECT_EQ(Call<uint32_t>(&Crc32_String, digits), 0xCBF43926u);
  EXPECT_EQ(Call<uint32_t>(&Crc32_Buffer, digits, 9u), 0xCBF43926u);
  EXPECT_EQ(Call<uint32_t>(&Crc32_String, AllocString("")), 0u);
  EXPECT_EQ(Call<uint32_t>(&Crc32_Buffer, digits, 0u), 0u);

  std::mt19937 rng(7);
  for (uint32_t n : {1u, 3u, 255u, 4096u, 10007u}) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());  // bytes 0x80..0xFF included
    uint32_t a = Alloc(n);
    StoreBytes(a, data);
    EXPECT_EQ(Call<uint32_t>(&Crc32_Buffer, a, n), ::crc32(0, data.data(), n)) << n;
  }
  std::string high = "\x80\xFF\xC3\xA9 name";
  EXPECT_EQ(Call<uint32_t>(&Crc32_String, AllocString(high)),
            ::crc32(0, reinterpret_cast<const Bytef*>(high.data()), high.size()));
}

TEST_F(StreamTest, Crc64TableIsLzmaPolynomial) {
  Call(&Crc64_BuildTable, kCrc64Table);
  EXPECT_EQ(Load<uint64_t>(kCrc64Table + 8), 0xB32E4CBE03A75F6Full);
  std::mt19937 rng(11);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  uint64_t c = ~0ull;
  for (uint8_t b : data) c = (c >> 8) ^ Load<uint64_t>(kCrc64Table + 8 * ((c ^ b) & 0xFF));
  EXPECT_EQ(~c, lzma_crc64(data.data(), data.size(), 0));
}

TEST_F(StreamTest, CompareU16IsUnsignedDifference) {
  uint32_t a = Alloc(4);
  Store<uint16_t>(a, 0xFFFF);
  Store<uint16_t>(a + 2, 1);
  EXPECT_EQ(Call<int32_t>(&vel_CompareU16, a, a + 2), 0xFFFE);
  EXPECT_EQ(Call<int32_t>(&vel_CompareU16, a + 2, a), -0xFFFE);
}

TEST_F(StreamTest, HashFindWalksBucketAndReleasesLock) {
  // Two buckets; bucket 1 holds entries with keys 5 and 7.
  uint32_t buckets = Alloc(40), table = Alloc(8), e1 = Alloc(12), e2 = Alloc(12), iter = Alloc(8), key = Alloc(4);
  Store<uint32_t>(table, buckets);
  Store<uint32_t>(table + 4, 2);
  Store<uint32_t>(buckets + 4, buckets);  // bucket 0 empty
  uint32_t b1 = buckets + 20;
  Store<uint32_t>(b1 + 4, e1);
  Store<uint32_t>(e1 + 4, e2);
  Store<uint32_t>(e1 + 8, 5);
  Store<uint32_t>(e2 + 4, b1);
  Store<uint32_t>(e2 + 8, 7);
  struct Case { uint32_t key, expect; } cases[] = {{7, e2}, {5, e1}, {9, 0}, {4, 0}};
  for (auto c : cases) {
    Store<uint32_t>(key, c.key);
    Call(&vel_BUHashTable_Find, iter, table, key);
    EXPECT_EQ(Load<uint32_t>(iter), c.expect) << c.key;
    EXPECT_EQ(Load<uint32_t>(iter + 4), table);
    EXPECT_EQ(Load<uint32_t>(b1 + 16), 0u);
    EXPECT_EQ(Load<uint32_t>(buckets + 16), 0u);
  }
}

class SharedBlockTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    // The logic side: heap-tag-0 record allocation and page source of the pool.
    Double(kAllocRecordTagged, +[](PPCContext& c, uint8_t* b) { vel::guest::Call(&vel_SharedDataBlock_AllocRecord, c, b); });
    Double(kAddRecordPage, +[](PPCContext& c, uint8_t* b) {
      uint32_t n = c.r3.u32;
      uint32_t page = vel::memory::Alloc(c, b, 32 + 32 * n);
      auto* p = vel::mem::at<SharedPool48>(kRecordPool);
      if (p->lastPage != 0) vel::mem::at<SharedPool48Page>(p->lastPage)->next = page; else p->firstPage = page;
      auto* pg = vel::mem::at<SharedPool48Page>(page);
      pg->next = 0; pg->freeList = 0; pg->usedCount = 0; pg->slotCount = n;
      p->lastPage = page; p->searchStart = page; p->freshPointer = page + 32; p->freshCount = n;
      for (uint32_t k = 0; k < n; ++k) kiln::memory::Store<uint32_t>(b, page + 32 + 32 * k + 16, page);
      p->capacity = p->capacity + n;
    });
    vel::mem::at<SharedPool48>(kRecordPool)->growCount = 4;
    vel::base::InitLock(ctx(), base(), kRecordPool + 24);
    vel::base::InitLock(ctx(), base(), kKeyedLock);
    Store<uint32_t>(kKeyedBuckets, Alloc(4 * 8));
    Store<uint32_t>(kKeyedBucketCount, 8);
  }
  // A growing-free memory stream over `bytes` (fixed, one window).
  uint32_t MemStream(const std::vector<uint8_t>& bytes) {
    uint32_t data = Alloc(uint32_t(bytes.size()) + 16);
    StoreBytes(data, bytes);
    uint32_t s = Alloc(sizeof(BUMemStream));
    auto* st = St(s);
    st->vtable = vel::stream::kMemStreamTable;
    st->window = data;
    st->end = uint32_t(bytes.size());
    st->size = bytes.size();
    st->mode = 1;
    return s;
  }
  uint32_t Chunk(uint32_t id, uint32_t payload) {
    uint32_t c = Alloc(12);
    Store<uint32_t>(c, id);
    Store<uint32_t>(c + 8, payload);
    return c;
  }
};

std::vector<uint8_t> Payload(uint32_t key, uint32_t data_bytes, uint8_t fill) {
  std::vector<uint8_t> v = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
  v.push_back(0); v.push_back(0); v.push_back(0); v.push_back(uint8_t(data_bytes));  // self-size word
  for (uint32_t i = 4; i < data_bytes; ++i) v.push_back(fill);
  return v;
}

TEST_F(SharedBlockTest, SameKeyIsSharedAndSecondDataSkipped) {
  auto one = Payload(0x1234, 20, 0xAA), two = Payload(0x1234, 20, 0xBB);
  std::vector<uint8_t> both = one;
  both.insert(both.end(), two.begin(), two.end());
  both.push_back(0x5C);  // the byte after the second chunk
  uint32_t s = MemStream(both), slot1 = Alloc(4), slot2 = Alloc(4);
  EXPECT_EQ(Call<uint32_t>(&vel_SharedDataBlock_Read, Chunk(0x1391, 24), s, 0u, slot1), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_SharedDataBlock_Read, Chunk(0x0C81, 24), s, 0u, slot2), 1u);
  uint32_t rec = Load<uint32_t>(slot1);
  ASSERT_NE(rec, 0u);
  EXPECT_EQ(Load<uint32_t>(slot2), rec);
  EXPECT_EQ(Load<uint32_t>(rec + 4), 2u);
  EXPECT_EQ(Load<uint32_t>(rec + 8), 0x1234u);
  EXPECT_EQ(LoadBytes(Load<uint32_t>(rec), 20), std::vector<uint8_t>(one.begin() + 4, one.end()));
  EXPECT_EQ(Load<uint32_t>(kKeyedCount), 1u);
  EXPECT_EQ(St(s)->pos, 48u);  // the second chunk's data was skipped, not read
  EXPECT_FALSE(St(s)->failed);
}

TEST_F(SharedBlockTest, PrivateKeyTwelveBytesAndOtherChunks) {
  auto keyed = Payload(0x77, 16, 1), priv = Payload(0xFFFFFFFF, 16, 2), small = Payload(0x99, 12, 3);
  std::vector<uint8_t> all = keyed;
  all.insert(all.end(), priv.begin(), priv.end());
  all.insert(all.end(), small.begin(), small.end());
  uint32_t s = MemStream(all), a = Alloc(4), b = Alloc(4), c = Alloc(4), d = Alloc(4);
  EXPECT_EQ(Call<uint32_t>(&vel_SharedDataBlock_Read, Chunk(0x1000, 20), s, 0u, d), 0u);
  EXPECT_EQ(St(s)->pos, 0u);  // another chunk id: nothing read
  Call<uint32_t>(&vel_SharedDataBlock_Read, Chunk(0x1391, 20), s, 0u, a);
  Call<uint32_t>(&vel_SharedDataBlock_Read, Chunk(0x1391, 20), s, 0u, b);
  EXPECT_NE(Load<uint32_t>(a), Load<uint32_t>(b));
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(b) + 8), 0xFFFFFFFFu);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(b) + 4), 1u);
  // 16-byte payload: 12 data bytes give a block without data, none read.
  Call<uint32_t>(&vel_SharedDataBlock_Read, Chunk(0x1391, 16), s, 0u, c);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(c)), 0u);
  EXPECT_EQ(St(s)->pos, 44u);
  // Share raises the count; a null block gives 0.
  EXPECT_EQ(Call<uint32_t>(&vel_SharedDataBlock_Share, Load<uint32_t>(a), 0u), Load<uint32_t>(a));
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(a) + 4), 2u);
  EXPECT_EQ(Call<uint32_t>(&vel_SharedDataBlock_Share, 0u, 0u), 0u);
}

TEST_F(SharedBlockTest, RecordPoolReusesAndReleasesPages) {
  std::vector<uint32_t> recs;
  for (int i = 0; i < 9; ++i) recs.push_back(Call<uint32_t>(&vel_SharedDataBlock_AllocRecord));
  auto* p = vel::mem::at<SharedPool48>(kRecordPool);
  EXPECT_EQ(uint32_t(p->capacity), 12u);
  EXPECT_EQ(uint32_t(p->usedCount), 9u);
  // An empty page stays while the other pages are full...
  Call(&vel_SharedDataBlock_FreeRecord, recs[8]);
  EXPECT_EQ(uint32_t(p->capacity), 12u);
  EXPECT_EQ(Call<uint32_t>(&vel_SharedDataBlock_AllocRecord), recs[8]);
  // ...and goes once another page has a free slot.
  Call(&vel_SharedDataBlock_FreeRecord, recs[2]);
  Call(&vel_SharedDataBlock_FreeRecord, recs[8]);
  EXPECT_EQ(uint32_t(p->capacity), 8u);
  EXPECT_EQ(Call<uint32_t>(&vel_SharedDataBlock_AllocRecord), recs[2]);
}

}  // namespace
}  // namespace tavel::test
