// Reading resource library chunks of a package: routing, entry lists, found
// and new resources, package users, load flags, languages, referenced lists,
// and the two refusals (a type without a factory, an entry past the list).
#include "manager_fixture.h"

#include "files/packages/packages.h"
#include "resource_types/chunk.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

struct LoadCall {
  uint32_t resource, chunk_id, first_word;
};
std::vector<LoadCall> g_loads;
uint32_t g_reader_table = 0;
uint32_t g_factory_calls = 0;

// The factory as the resource core makes it for a pooled class, over a
// test class whose slot 1 records the chunk it is given; factory types 9,
// 15, 17, 18 and 19 answer 0 as the real one does.
void ReaderFactoryDouble(PPCContext& c, uint8_t* b) {
  ++g_factory_calls;
  uint32_t crc = c.r3.u32, type = c.r4.u32;
  if (type == 9 || type == 15 || (type >= 17 && type <= 19)) {
    c.r3.u64 = 0;
    return;
  }
  uint32_t r = vel::memory::Alloc(c, b, 128);
  vel::guest::Call(&vel_RZResource_Construct, c, b, r, type + 1, crc);
  vel::base::Store32(b, r, g_reader_table);
  c.r3.u64 = r;
}

class LibraryReaderTest : public ManagerTest {
 protected:
  static constexpr uint32_t kTexChunk = 6, kNullChunk = 7, kHeapChunk = 8;

  void SetUp() override {
    ManagerTest::SetUp();
    Construct();
    g_loads.clear();
    g_factory_calls = 0;
    g_reader_table = table_;
    SlotDouble(1, "load", +[](PPCContext& c, uint8_t* b) {
      uint32_t resource = c.r3.u32, reader = c.r4.u32, stream = c.r5.u32;
      uint32_t word = vel::guest::Call<uint32_t>(&vel_BUStream_Read32, c, b, stream);
      g_loads.push_back({resource, vel::base::Load32(b, reader), word});
    });
    Double(0x82176A00u, &ReaderFactoryDouble);
    // Type table: code 4 <- chunk 6, code 10 (factory type 9) <- chunk 7,
    // code 7 <- chunk 8 with heap 0; the rest name no chunk.
    for (uint32_t t = 0; t < 30; ++t) {
      Store<uint32_t>(kResourceTypeTable + 20 * t, 0xFFFF);
      Store<uint32_t>(kResourceTypeTable + 20 * t + 16, 0xFFFFFFFFu);
    }
    Store<uint32_t>(kResourceTypeTable + 20 * 4, kTexChunk);
    Store<uint32_t>(kResourceTypeTable + 20 * 10, kNullChunk);
    Store<uint32_t>(kResourceTypeTable + 20 * 7, kHeapChunk);
    Store<uint32_t>(kResourceTypeTable + 20 * 7 + 16, 0);
    for (uint32_t index : {5u, 7u}) {
      uint32_t p = Alloc(sizeof(PKPackage));
      std::memset(vel::mem::at<uint8_t>(p), 0, sizeof(PKPackage));
      vel::mem::at<PKPackage>(p)->index = static_cast<int32_t>(index);
      vel::mem::at<PKPackage>(p)->languageMask = 0x2;
      Store<uint32_t>(vel::packages::kPackageTable + 4 * index, p);
      packages_[index] = p;
    }
  }
  // Reads `script` (one top-level chunk) as package `index`'s chunk through
  // the manager's class slot 1, as the contents reader does.
  uint32_t Read(uint32_t index, const std::string& script) {
    auto bytes = WriteChunks(script);
    stream_ = MemStream(bytes);
    size_ = static_cast<uint32_t>(bytes.size());
    uint32_t chunk = Alloc(sizeof(LDChunk));
    EXPECT_EQ(Call<uint32_t>(&vel_LDChunk_Read, chunk, stream_), 1u);
    return vel::guest::CallVirtual<uint32_t>(ctx(), base(), kMgr, 1, chunk, stream_, packages_[index]);
  }
  RZPackageResourceLibrary* Lib(uint32_t index) { return vel::mem::at<RZPackageResourceLibrary>(M()->libraries[index]); }
  RZPackageResourceEntry* Entry(uint32_t index, uint32_t type, uint32_t k) {
    return vel::mem::at<RZPackageResourceEntry>(Lib(index)->entries[type] + 16 * k);
  }
  uint32_t Find(uint16_t type_code, uint32_t crc) {
    uint32_t r = Call<uint32_t>(&vel_RZResourceMgrBC_FindRecord, kMgr, type_code, crc);
    if (r != 0) Call(&vel_RZResource_Release, r);
    return r;
  }
  // One 5005 entry: header of version v, then a data chunk 0x77 holding `word`.
  static std::string E(uint32_t v, uint32_t crc, uint32_t lang, uint32_t value, uint32_t load = 0, uint32_t word = 0,
                       uint32_t data = 0xD0) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "chunk 5005\nchunk 1 %u\nentryheader %u %#x %#x %u %#x %u n\nend\nchunk 0x77\nu32 %#x\nend\nend\n", v,
                  v, crc, lang, value, word, load, data);
    return buf;
  }
  static std::string Lib(uint32_t id, uint32_t n, const std::string& entries) {
    return "chunk " + std::to_string(id) + "\nchunk 1\nu32 " + std::to_string(n) + "\nend\n" + entries + "end\n";
  }
  uint64_t Pos() { return StreamPos(stream_); }

  uint32_t packages_[8] = {};
  uint32_t stream_ = 0, size_ = 0;
};

TEST_F(LibraryReaderTest, ZeroDeclaredEntriesLeavesTheTableUntouched) {
  Read(5, Lib(kTexChunk, 0, E(4, 0x10, 2, 40)));
  EXPECT_EQ(Lib(5)->entries[4], 0u);
  EXPECT_EQ(Lib(5)->counts[4], 0u);
  EXPECT_EQ(g_factory_calls, 0u);
  EXPECT_EQ(Pos(), size_);
}

// New resources get a handle, the header's data word (type 4 takes it), a
// package user with the header's value, and their own data chunk; a second
// package defining the same resource adds a second user.
TEST_F(LibraryReaderTest, EntriesCreateResourcesAndTwoPackagesShareOne) {
  Read(5, Lib(kTexChunk, 2, E(5, 0x10, 2, 40, 0, 0xABCD, 0xD1) + E(4, 0x11, 2, 60, 0, 0, 0xD2)));
  EXPECT_EQ(Pos(), size_);
  uint32_t a = Find(4, 0x10), b = Find(4, 0x11);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(Lib(5)->counts[4], 2u);
  EXPECT_EQ(Entry(5, 4, 0)->resource, a);
  EXPECT_EQ(Entry(5, 4, 0)->dataOffset, 40u);
  EXPECT_EQ(Entry(5, 4, 0)->package, 5);
  EXPECT_EQ(Entry(5, 4, 1)->dataOffset, 60u);
  EXPECT_EQ(Load<uint32_t>(a + 76), 0xABCDu);
  EXPECT_EQ(Load<uint32_t>(b + 76), 0xFFFFFFFFu);  // version 4 stores no data word
  EXPECT_EQ(Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, static_cast<uint32_t>(R(a)->handle)), a);
  Call(&vel_RZResource_Release, a);
  ASSERT_EQ(g_loads.size(), 2u);
  EXPECT_EQ(g_loads[0].resource, a);
  EXPECT_EQ(g_loads[0].chunk_id, 0x77u);
  EXPECT_EQ(g_loads[0].first_word, 0xD1u);
  EXPECT_EQ(g_loads[1].first_word, 0xD2u);
  EXPECT_EQ(R(a)->refCount, 1u);

  Read(7, Lib(kTexChunk, 1, E(4, 0x10, 2, 80)));
  EXPECT_EQ(g_factory_calls, 2u);
  EXPECT_EQ(g_loads.size(), 2u);  // an existing resource is not read again
  EXPECT_EQ(Entry(7, 4, 0)->resource, a);
  EXPECT_EQ(R(a)->refCount, 2u);
  EXPECT_EQ(R(a)->packageRefs, Lib(7)->entries[4] + 0);
  EXPECT_EQ(Entry(7, 4, 0)->next, Lib(5)->entries[4] + 0);
  Call(&vel_RZResourceMgrBC_ReleasePackage, kMgr, 5u);
  EXPECT_EQ(Find(4, 0x10), a);  // still defined by package 7
  EXPECT_EQ(Find(4, 0x11), 0u);
}

// Version 4 and 5 headers queue no load; version 3 with a load flag
// acquires the data at priority 2 through the queue and marks the entry held.
TEST_F(LibraryReaderTest, OnlyAVersion3LoadFlagQueuesALoad) {
  Read(5, Lib(kTexChunk, 4, E(4, 1, 2, 0) + E(5, 2, 2, 0) + E(3, 3, 2, 0, 0) + E(3, 4, 2, 0, 1)));
  EXPECT_EQ(M()->queue.count, 1u);
  auto* q = vel::mem::at<RefResRequest>(M()->queue.head);
  EXPECT_EQ(q->target, Find(4, 4));
  EXPECT_EQ(q->request, kRequestLoad);
  EXPECT_EQ(q->priority, 2u);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Entry(5, 4, k)->held, k == 3 ? 1 : 0) << k;
}

// An entry for another language is passed over and uses no ordinal.
TEST_F(LibraryReaderTest, EntriesOfAnotherLanguageUseNoOrdinal) {
  Read(5, Lib(kTexChunk, 3, E(4, 1, 0x4, 0) + E(4, 2, 0x6, 10) + E(4, 3, 0x1, 0) + E(4, 4, 0x2, 20)));
  EXPECT_EQ(Lib(5)->counts[4], 2u);
  EXPECT_EQ(Entry(5, 4, 0)->resource, Find(4, 2));
  EXPECT_EQ(Entry(5, 4, 1)->resource, Find(4, 4));
  EXPECT_EQ(Find(4, 1), 0u);
  EXPECT_EQ(Find(4, 3), 0u);
  EXPECT_EQ(Pos(), size_);
}

// A type whose factory gives no resource: the entry is skipped, its handle
// given back, no ordinal used, the next entry read.
TEST_F(LibraryReaderTest, TypeWithoutAFactoryIsSkipped) {
  uint32_t free_handles = vel::mem::at<RZResourceHandleTable>(kHandleTable)->freeCount;
  Read(5, Lib(kNullChunk, 2, E(4, 1, 2, 0) + E(4, 2, 2, 0)));
  EXPECT_EQ(Lib(5)->counts[10], 0u);
  EXPECT_EQ(Entry(5, 10, 0)->resource, 0u);
  EXPECT_EQ(vel::mem::at<RZResourceHandleTable>(kHandleTable)->freeCount, free_handles);
  EXPECT_TRUE(g_loads.empty());
  EXPECT_EQ(Pos(), size_);
  EXPECT_TRUE(logs_.Contains("no resource of type 10"));
}

// The entry list is made with the first chunk's count: a later chunk of the
// same type with more entries cannot write past it.
TEST_F(LibraryReaderTest, EntriesBeyondTheListAreRefused) {
  Read(5, Lib(kTexChunk, 1, E(4, 1, 2, 0)));
  Read(5, Lib(kTexChunk, 2, E(4, 2, 2, 0) + E(4, 3, 2, 0)));
  EXPECT_EQ(Lib(5)->capacities[4], 1u);
  EXPECT_EQ(Find(4, 3), 0u);
  EXPECT_EQ(Pos(), size_);
  EXPECT_TRUE(logs_.Contains("beyond the 1 the library holds"));
  EXPECT_TRUE(Check(General()));
  EXPECT_TRUE(Check(Small()));
}

// 5019 lists referenced resources (0 for an unknown CRC, each found one
// with a reference) and ends the library; a 5020 dependency list goes to
// the resource's discardable state; the heap id is pushed while reading.
TEST_F(LibraryReaderTest, ReferencedListAndDependencies) {
  Read(5, Lib(kTexChunk, 1, E(4, 0x10, 2, 0)));
  uint32_t a = Find(4, 0x10);
  std::string deps = "chunk 5005\nchunk 1 4\nentryheader 4 0x20 2 0 0 0 d\nend\nchunk 5020\nu32 4 0x10 7 0x20\nend\n"
                     "chunk 0x77\nu32 5\nend\nend\n";
  Read(7, "chunk 8\nchunk 1\nu32 1\nend\n" + deps +
              "chunk 5019\nu32 0x10 0x99\nend\n" + E(4, 0x30, 2, 0) + "end\n");
  uint32_t d = Find(7, 0x20);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(R(d)->state.depCount, 2);
  EXPECT_EQ(Load<uint32_t>(R(d)->state.deps + 4), 0x10u);
  EXPECT_EQ(Load<uint32_t>(R(d)->state.deps + 12), 0xFFFFFFFFu);  // names itself
  EXPECT_EQ(g_loads.back().first_word, 5u);
  // The referenced list is of the library's type (7): 0x10 is a type-4 name.
  EXPECT_EQ(Lib(7)->acquiredCounts[7], 2u);
  EXPECT_EQ(Load<uint32_t>(Lib(7)->acquired[7]), 0u);
  EXPECT_EQ(Load<uint32_t>(Lib(7)->acquired[7] + 4), 0u);
  EXPECT_EQ(Find(4, 0x30), 0u);  // after 5019 no entry is read
  EXPECT_EQ(Pos(), size_);
  (void)a;
}

// Routing: a container (10) hands each sub-chunk to the library reader;
// 15 is skipped unread; a container without sub-chunks answers 3.
TEST_F(LibraryReaderTest, ChunkRouting) {
  Read(5, "chunk 10\n" + Lib(kTexChunk, 1, E(4, 1, 2, 0)) + Lib(kTexChunk, 1, E(4, 2, 2, 0)) + "end\n");
  EXPECT_NE(Find(4, 1), 0u);
  EXPECT_NE(Find(4, 2), 0u);
  EXPECT_EQ(Pos(), size_);
  EXPECT_EQ(Read(5, "chunk 15\n" + Lib(kTexChunk, 1, E(4, 3, 2, 0)) + "end\n"), vel::resource_types::kChunkSkipped);
  EXPECT_EQ(Find(4, 3), 0u);
  EXPECT_EQ(Pos(), size_);
  EXPECT_EQ(Read(5, "chunk 10\nend\n"), vel::resource_types::kChunkSeekFailed);
}

}  // namespace
}  // namespace tavel::test
