// The discardable base, audio data and sample, and the destructors and data
// release of the resource types.
#include "resource_fixture.h"
#include "resource_types/pools.h"
#include "resource_types/resource_classes.h"

namespace tavel::test {
namespace {

using namespace vel::resources;
namespace rt = vel::resource_types;
namespace pools = vel::resource_types::pools;

class ResourceClassTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    InitRegistry();
  }
  uint32_t HeapObject(uint32_t size) { return Call<uint32_t>(&vel_MMMemoryMgr_Alloc, size, 16u, 0xFFFFFFFFu, 0u); }
  uint32_t Used() { return Heap(General())->used + Heap(Small())->used; }
  RZAudioSample* S(uint32_t r) { return vel::mem::at<RZAudioSample>(r); }
};

TEST_F(ResourceClassTest, ResidencyTests) {
  struct Case {
    int16_t count;
    bool loaded;
    uint32_t unload, load;
  } cases[] = {{0, true, 1, 0},  {0, false, 0, 0}, {1, false, 0, 1}, {1, true, 0, 0},
               {-1, true, 1, 0}, {-1, false, 0, 0}, {2, false, 0, 1}};
  uint32_t r = NewBase(14, 0x10);
  for (const auto& c : cases) {
    R(r)->state.acquisitions = c.count;
    R(r)->flags = kFlagConstructed | (c.loaded ? 0x80u : 0u);
    EXPECT_EQ(Call<uint32_t>(&vel_RZDiscardableResource_NeedsUnload, r), c.unload) << c.count << " " << c.loaded;
    EXPECT_EQ(Call<uint32_t>(&vel_RZDiscardableResource_NeedsLoad, r), c.load) << c.count << " " << c.loaded;
  }
}

class TableBlockTest : public ResourceClassTest {
 protected:
  uint32_t ReadBlock(const std::string& data, uint32_t size, uint32_t k) {
    stream_ = MemStream(WriteChunks(data));
    sample_ = Alloc(128);
    desc_ = sample_ + 100;
    Store<uint32_t>(desc_, size);
    Store<uint32_t>(desc_ + 4, k);
    return Call<uint32_t>(&vel_RZAudioData_ReadTableBlock, sample_, desc_, stream_);
  }
  uint32_t stream_ = 0, sample_ = 0, desc_ = 0;
};

TEST_F(TableBlockTest, FixesUpTheTables) {
  uint32_t result = ReadBlock("u32 2 3 1 0 9 9 9 9\nu32 1 2 3 4 5 6\nu32 0xEEEE\n", 56, 3);
  uint32_t block = S(sample_)->tableBlock;
  ASSERT_NE(block, 0u);
  EXPECT_EQ(S(sample_)->fixedBlock, block);
  EXPECT_EQ(Load<uint32_t>(block + 16), block + 32);
  EXPECT_EQ(Load<uint32_t>(block + 20), block + 40);
  EXPECT_EQ(Load<uint32_t>(block + 24), block + 52);
  EXPECT_EQ(Load<uint32_t>(block + 28), block + 56);
  EXPECT_EQ(result, block + 56);
  EXPECT_EQ(Load<uint32_t>(block + 32), 1u);
  EXPECT_EQ(StreamPos(stream_), 56u);
  for (uint32_t k : {1u, 2u}) {
    uint32_t r = ReadBlock("u32 2 3 1 0 9 9 9 9\nu32 1 2 3 4 5 6\n", 56, k);
    EXPECT_EQ(r, S(sample_)->tableBlock + (k == 1 ? 40u : 52u));
  }
}

TEST_F(TableBlockTest, SizeZeroAndNoCounts) {
  EXPECT_EQ(ReadBlock("u32 2 3 1 0\n", 0, 3), 0u);
  EXPECT_EQ(S(sample_)->tableBlock, 0u);
  EXPECT_EQ(StreamPos(stream_), 0u);
  uint32_t r = ReadBlock("u32 2 3 1 0 9 9 9 9\nu32 1 2 3 4 5 6\n", 56, 0);
  EXPECT_EQ(r, S(sample_)->tableBlock);
  EXPECT_EQ(S(sample_)->fixedBlock, 0u);
  EXPECT_EQ(Load<uint32_t>(r + 16), 9u);  // not fixed up
}

// Counts whose tables run past the block, or k above 3: the block is read,
// the tables stay unfixed and a line is logged. At the exact fit they are fixed.
TEST_F(TableBlockTest, CountsPastTheBlockLeaveItUnfixed) {
  struct Case {
    const char* data;
    uint32_t size, k;
    bool fixed;
  } cases[] = {
      {"u32 2 3 1 0 9 9 9 9\nu32 1 2 3 4 5 6\n", 52, 3, false},   // one word short
      {"u32 2 3 1 0 9 9 9 9\nu32 1 2 3 4 5 6\n", 56, 3, true},    // exact
      {"u32 2 3 1 0 9 9 9 9\nu32 1 2 3 4 5 6 7\n", 60, 3, true},  // room to spare
      {"u32 2 3 1 0 9 9 9 9\nu32 1 2 3 4 5 6\n", 56, 4, false},   // k above 3
      {"u32 0x40000000 0x40000000 0 0 9 9 9 9\n", 32, 1, false},  // sums past 32 bits
      {"u32 0 0 0 0 9 9\n", 24, 1, false},                        // no room for the pointers
  };
  for (const auto& c : cases) {
    logs_.Clear();
    uint32_t r = ReadBlock(c.data, c.size, c.k);
    uint32_t block = S(sample_)->tableBlock;
    ASSERT_NE(block, 0u);
    EXPECT_EQ(S(sample_)->fixedBlock, c.fixed ? block : 0u) << c.size << " " << c.k;
    EXPECT_EQ(logs_.Count("left unfixed"), c.fixed ? 0u : 1u);
    if (!c.fixed) {
      EXPECT_EQ(r, block);
      if (c.size >= 32) {
        EXPECT_EQ(Load<uint32_t>(block + 16), 9u);  // the stored words stay
      }
    }
  }
}

// A refusing memory manager: nothing is read into a missing block and the
// stream passes over the block's bytes.
TEST_F(TableBlockTest, RefusedBlockIsNotReadInto) {
  Heap(General())->flags = 0;
  logs_.Clear();
  EXPECT_EQ(ReadBlock("u32 1 2 3\n", 0x40000000, 3), 0u);
  EXPECT_EQ(S(sample_)->tableBlock, 0u);
  EXPECT_EQ(S(sample_)->fixedBlock, 0u);
  EXPECT_EQ(logs_.Count("no memory for an audio table block"), 1u);
  EXPECT_EQ(StreamPos(stream_), 12u);  // passed over (to the end of this short stream)
}

TEST_F(ResourceClassTest, TypeTakesDataWord) {
  for (uint32_t id = 0; id < 64; ++id) {
    bool in = id == 3 || id == 4 || id == 5 || id == 6 || id == 11 || id == 14 || id == 29;
    EXPECT_EQ(Call<uint32_t>(&vel_RZResource_TypeTakesDataWord, id), in ? 1u : 0u) << id;
  }
  EXPECT_EQ(Call<uint32_t>(&vel_RZResource_TypeTakesDataWord, 0xFFFFFFFDu), 0u);
}

// Type 23's destroy frees only the arrays that own their blocks; the delete
// gives the element back to its pool when flags bit 0 is set.
TEST_F(ResourceClassTest, Type23Destroy) {
  StartUp(pools::kBUPool144_26B0, 4, 4);
  for (uint32_t owned : {0u, 1u}) {
    uint32_t r = Call<uint32_t>(&vel_BUPool144_26B0_Alloc);
    Call(&vel_RZResource_Construct, r, 24u, 0x77u + owned);
    auto* t = vel::mem::at<RZResourceType23>(r);
    uint32_t a = HeapObject(64), b = HeapObject(64);
    t->a.data = a;
    t->a.flags = owned;
    t->b.data = b;
    t->b.flags = owned;
    uint32_t used = Used();
    EXPECT_EQ(Call<uint32_t>(&vel_RZResourceType23_Delete, r, 0u), r);
    EXPECT_EQ(R(r)->classTable, kBaseClass);
    EXPECT_EQ(t->a.data, a);  // pointers stay
    if (owned) {
      EXPECT_EQ(Used(), used - 2 * 80);
    } else {
      EXPECT_EQ(Used(), used);
    }
    EXPECT_EQ(Pool(pools::kBUPool144_26B0)->usedCount, 1u);  // flags 0: the element stays out
    Call(&vel_BUPool144_26B0_Free, r);
  }
  // Flags bit 0: the element goes back to its pool.
  uint32_t r = Call<uint32_t>(&vel_BUPool144_26B0_Alloc);
  Call(&vel_RZResource_Construct, r, 24u, 0x99u);
  vel::mem::at<RZResourceType23>(r)->a.flags = 0;
  vel::mem::at<RZResourceType23>(r)->b.flags = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceType23_Delete, r, 1u), r);
  EXPECT_EQ(Pool(pools::kBUPool144_26B0)->usedCount, 0u);
  EXPECT_EQ(Page(Pool(pools::kBUPool144_26B0)->firstPage)->freeList, r);
}

TEST_F(ResourceClassTest, Type27DeleteAndFreeDataBlock) {
  uint32_t r = HeapObject(84);
  Call(&vel_RZResource_Construct, r, 28u, kUnnamed);
  auto* t = vel::mem::at<RZResourceType27>(r);
  t->dataWord = 5;
  t->dataBlock = HeapObject(200);
  uint32_t used = Used();
  Call(&vel_RZResource_FreeDataBlock, r);
  EXPECT_EQ(t->dataBlock, 0u);
  EXPECT_EQ(t->dataWord, 0u);
  EXPECT_LT(Used(), used);
  Call(&vel_RZResource_FreeDataBlock, r);  // nothing left to free
  used = Used();
  uint32_t handle = R(r)->handle;
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceType27_Delete, r, 0u), r);
  EXPECT_EQ(R(r)->classTable, kBaseClass);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, handle), 0u);
  EXPECT_EQ(Used(), used);
  Call<uint32_t>(&vel_RZResourceType27_Delete, r, 1u);
  EXPECT_LT(Used(), used);
}

// Unloading a sample frees its record, the record's block and the table
// block, and clears the fixed-up word with it; without a record nothing goes.
TEST_F(ResourceClassTest, AudioSampleUnloadData) {
  uint32_t r = HeapObject(116);
  Call(&vel_RZResource_Construct, r, 14u, 0x99u);
  S(r)->tableBlock = HeapObject(64);
  S(r)->fixedBlock = S(r)->tableBlock;
  S(r)->sampleRecord = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_RZAudioSample_UnloadData, r), 0u);
  EXPECT_NE(S(r)->tableBlock, 0u);
  uint32_t record = HeapObject(68);
  Store<uint32_t>(record + 4, HeapObject(300));
  S(r)->sampleRecord = record;
  uint32_t used = Used();
  EXPECT_EQ(Call<uint32_t>(&vel_RZAudioSample_UnloadData, r), 1u);
  EXPECT_EQ(S(r)->sampleRecord, 0u);
  EXPECT_EQ(S(r)->tableBlock, 0u);
  EXPECT_EQ(S(r)->fixedBlock, 0u);
  EXPECT_LT(Used(), used - 300);
}

// The audio data destructor frees its table block and ends in the base
// destructor; the discardable class's deleting destructor frees to the heap.
TEST_F(ResourceClassTest, DiscardableDestructors) {
  uint32_t r = HeapObject(116);
  Call(&vel_RZResource_Construct, r, 14u, kUnnamed);
  uint32_t handle = R(r)->handle;
  S(r)->tableBlock = HeapObject(64);
  S(r)->languageSlot = 3;
  uint32_t used = Used();
  Call(&vel_RZAudioData_Destruct, r);
  EXPECT_EQ(S(r)->tableBlock, 0u);
  EXPECT_EQ(S(r)->languageSlot, 3);
  EXPECT_EQ(R(r)->classTable, kBaseClass);
  EXPECT_EQ(R(r)->handle, kNoHandle);
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, handle), 0u);
  EXPECT_LT(Used(), used);
  Call(&vel_RZAudioData_Destruct, r);  // without a table block: only the base destructor
  EXPECT_EQ(R(r)->classTable, kBaseClass);
  used = Used();
  vel::guest::CallVirtual(ctx(), base(), r, 0, 0u);  // base class slot 0, flags 0
  EXPECT_EQ(Used(), used);
  Store<uint32_t>(r, rt::kDiscardableClass);
  vel::guest::CallVirtual(ctx(), base(), r, 0, 1u);
  EXPECT_LT(Used(), used);
}

}  // namespace
}  // namespace tavel::test
