// The contents walk: dispatch by chunk id, the records it reads itself
// (identity, texts, header data), the end of the walk in every way it can
// end, the registered chunk readers, and memory mode.
#include <gtest/gtest.h>

#include "chunk_stream.h"
#include "package_fixture.h"
#include "resource_types/chunk.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

// The chunk readers of other subsystems consume their chunk.
constexpr uint32_t kReaders[] = {pk::kExtLoadStringLibrary, pk::kExtLoadHudLibrary, pk::kExtReadClipData,
                                 pk::kExtSelectLanguage, pk::kExtLoadEntityLinks, pk::kExtLoadEntityTable};

class ContentsTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    for (uint32_t a : kReaders) {
      DoubleRecorded(a);
      uint32_t chunk_arg = a == pk::kExtReadClipData ? 1 : 1;  // (package or manager, chunk, stream, ...)
      rec_.effects[a] = [chunk_arg](PPCContext& c, uint8_t* b) {
        vel::guest::Call<uint32_t>(&vel_LDChunk_Skip, c, b, c.gpr(3 + chunk_arg).u32, c.gpr(4 + chunk_arg).u32);
      };
    }
    DoubleRecorded(pk::kExtEndOfPackage);
    DoubleRecorded(pk::kExtOnPackageRead);
    package_ = MMAlloc(sizeof(PKPackage));
    Call<uint32_t>(&vel_PKPackage_Construct, package_);
  }
  // A memory stream over the writer's bytes for `script` (a root chunk is
  // written around it).
  uint32_t Stream(const std::string& script) { return MemStream("header 1 0 0\n" + script); }
  void Walk(const std::string& script, bool memory = false) {
    stream_ = Stream(script);
    Call(&vel_PKPackage_ReadChunks, package_, stream_, memory ? 1u : 0u);
  }
  std::vector<uint32_t> Called(uint32_t address) {
    std::vector<uint32_t> out;
    for (const auto& c : rec_.To(address)) out.push_back(c.r[0]);
    return out;
  }
  static std::string Identity(uint32_t index, const std::string& name, const std::string& second) {
    return "chunk 17\nu32 " + std::to_string(index) + " 0\ntext " + name + " 128\ntext " + second + " 128\nend\n";
  }
  uint32_t package_ = 0, stream_ = 0;
};

TEST_F(ContentsTest, IdentityAndEndOnly) {
  Walk(Identity(9, "first", "second") + "chunk 38\nu32 0\nend\n" + Identity(10, "late", "late"));
  EXPECT_EQ(P(package_)->index, 9);
  EXPECT_EQ(Pkg(9), package_);
  EXPECT_STREQ(P(package_)->name, "first");
  EXPECT_STREQ(P(package_)->secondName, "second");
  EXPECT_EQ(Called(pk::kExtEndOfPackage), (std::vector<uint32_t>{9}));
  EXPECT_NE(P(package_)->flags & pk::flag::kContentsRead, 0u);
  auto read = rec_.To(pk::kExtOnPackageRead);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].r[0], stream_);
  EXPECT_EQ(read[0].r[1], 9u);
}

TEST_F(ContentsTest, IdentityChunkCases) {
  struct Case {
    int32_t index_before;
    uint32_t chunk_index;
    int32_t index_after;
    bool entered;
  } cases[] = {{-1, 4095, 4095, true}, {-1, 4096, 4096, false}, {3, 7, 3, false}};
  for (const Case& c : cases) {
    Call<uint32_t>(&vel_PKPackage_Construct, package_);
    P(package_)->index = c.index_before;
    std::memset(static_cast<void*>(M()->packages), 0, sizeof(M()->packages));
    Walk(Identity(c.chunk_index, "n", "m"));
    EXPECT_EQ(P(package_)->index, c.index_after) << c.chunk_index;
    EXPECT_EQ(c.chunk_index < 4096 ? Pkg(c.chunk_index) == package_ : false, c.entered) << c.chunk_index;
    EXPECT_STREQ(P(package_)->name, "n");
  }
}

TEST_F(ContentsTest, WithoutEndChunkTheEndStepRunsOnceAfterAShortHeader) {
  Walk(Identity(9, "a", "b") + "u32 17 0");  // 8 bytes of a header
  EXPECT_EQ(Called(pk::kExtEndOfPackage), (std::vector<uint32_t>{9}));
  EXPECT_NE(P(package_)->flags & pk::flag::kContentsRead, 0u);
}

TEST_F(ContentsTest, EmptyChunksAreNotDispatchedAndUnknownIdsAreSkipped) {
  Walk("header 17 0 0\nheader 70 0 0\nheader 48 0 0\n" + Identity(9, "a", "b") +
       "chunk 70\nfill 40 255\nend\nchunk 38\nend\nchunk 38\nu32 1\nend\n");
  EXPECT_EQ(P(package_)->index, 9);
  EXPECT_TRUE(rec_.To(pk::kExtLoadEntityTable).empty());
  EXPECT_TRUE(logs_.Contains("chunk id 70"));
  EXPECT_EQ(Called(pk::kExtEndOfPackage), (std::vector<uint32_t>{9}));
}

TEST_F(ContentsTest, ContainerChunksAreReadAsTopLevelInBothModes) {
  for (bool memory : {false, true}) {
    rec_.calls.clear();
    Call<uint32_t>(&vel_PKPackage_Construct, package_);
    Walk("chunk 59\nchunk 18\nu32 1 2\nend\nchunk 19\nu32 3\nend\nend\nchunk 38\nu32 0\nend\n", memory);
    EXPECT_EQ(Called(pk::kExtLoadStringLibrary), (std::vector<uint32_t>{package_})) << memory;
    EXPECT_EQ(Called(pk::kExtLoadHudLibrary), (std::vector<uint32_t>{package_})) << memory;
    // The string library's header offset: root 12 + container header 12.
    EXPECT_EQ(P(package_)->stringLibraryOffset, 24u) << memory;
    EXPECT_EQ(rec_.To(pk::kExtEndOfPackage).size(), 1u) << memory;
  }
}

TEST_F(ContentsTest, EveryReaderGetsItsChunk) {
  uint32_t reader = RecordingReader(30);
  rec_.slot_effects[1] = [](PPCContext& c, uint8_t* b) {
    vel::guest::Call<uint32_t>(&vel_LDChunk_Skip, c, b, c.r4.u32, c.r5.u32);
  };
  P(package_)->index = 4;
  Walk("chunk 24\nu32 1\nend\nchunk 25\nu32 1\nend\nchunk 46\nu32 1\nend\nchunk 48\nu32 1\nend\n"
       "chunk 30\nu32 5\nend\nchunk 31\nu32 5\nend\nchunk 37\nbytes 000102030405060708090A0B0C0D0E0F1011\nend\n"
       "chunk 63\nu32 7\nend\nchunk 61\nfill 100\nend\nchunk 35\nu32 1\nend\nchunk 60\nu32 1\nend\nchunk 0\nu32 1\nend\n"
       "chunk 38\nu32 0\nend\n");
  auto clip = rec_.To(pk::kExtReadClipData);
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(clip[0].r[0], pk::kEnvMeshMgr);
  EXPECT_EQ(clip[0].r[3], 4u);
  for (uint32_t a : {pk::kExtSelectLanguage, pk::kExtLoadEntityLinks, pk::kExtLoadEntityTable}) {
    EXPECT_EQ(Called(a), (std::vector<uint32_t>{package_})) << std::hex << a;
  }
  auto slot = rec_.To(1, true);
  ASSERT_EQ(slot.size(), 1u);  // id 31 has no reader: skipped
  EXPECT_EQ(slot[0].r[0], reader);
  EXPECT_EQ(slot[0].r[2], stream_);
  EXPECT_EQ(slot[0].r[3], package_);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(P(package_)->header[i], i);
  EXPECT_EQ(Called(pk::kExtEndOfPackage), (std::vector<uint32_t>{4}));
}

TEST_F(ContentsTest, TextsKeepThirtyOneCharactersAndLongPayloadsAreCutAt672) {
  std::string forty(40, 'x');
  Walk("chunk 26\ntext " + forty + " 41\ntext beta 5\ntext gamma 6\nend\n" + Identity(9, "a", "b"));
  EXPECT_EQ(std::string(vel::mem::at<char>(pk::kBuildText0)), std::string(31, 'x'));
  EXPECT_STREQ(vel::mem::at<char>(pk::kBuildText1), "beta");
  EXPECT_STREQ(vel::mem::at<char>(pk::kBuildText2), "gamma");
  // 700 bytes without a zero: the fields stay terminated, the walk goes on.
  Call<uint32_t>(&vel_PKPackage_Construct, package_);
  uint32_t guard = pk::kBuildText2 + 32;
  Store<uint32_t>(guard, 0xA5A5A5A5u);
  Walk("chunk 26\nfill 700 65\nend\n" + Identity(9, "a", "b"));
  EXPECT_EQ(std::string(vel::mem::at<char>(pk::kBuildText0)), std::string(31, 'A'));
  EXPECT_EQ(std::string(vel::mem::at<char>(pk::kBuildText1)), "");
  EXPECT_EQ(Load<uint32_t>(guard), 0xA5A5A5A5u);
  EXPECT_EQ(P(package_)->index, 9);
}

TEST_F(ContentsTest, TheAbortSwitchStopsTheWalkWithoutTheEndStep) {
  // Set by a reader in the middle of the walk.
  rec_.effects[pk::kExtSelectLanguage] = [](PPCContext& c, uint8_t* b) {
    vel::guest::Call<uint32_t>(&vel_LDChunk_Skip, c, b, c.r4.u32, c.r5.u32);
    *kiln::memory::Translate(b, pk::kAbortSwitch) = 1;
  };
  Walk("chunk 25\nu32 1\nend\n" + Identity(9, "a", "b") + "chunk 38\nu32 0\nend\n");
  EXPECT_EQ(P(package_)->index, -1);
  EXPECT_TRUE(rec_.To(pk::kExtEndOfPackage).empty());
  EXPECT_TRUE(rec_.To(pk::kExtOnPackageRead).empty());
  EXPECT_EQ(P(package_)->flags & pk::flag::kContentsRead, 0u);
  Store<uint8_t>(pk::kAbortSwitch, 0);
}

TEST_F(ContentsTest, MemoryModeReadsTheSameRecordsAsTheStream) {
  RecordingReader(30);
  // The reader reads its payload's first word into the package's time scale.
  rec_.slot_effects[1] = [](PPCContext& c, uint8_t* b) {
    uint32_t v = vel::guest::Call<uint32_t>(&vel_BUStream_Read32, c, b, c.r5.u32);
    vel::mem::at<PKPackage>(c.r6.u32)->pausedMask = v;
    vel::guest::Call<uint32_t>(&vel_LDChunk_End, c, b, c.r4.u32, c.r5.u32);
  };
  const std::string script = Identity(9, "mem", "two") + "chunk 30\nu32 305419896 1\nend\nchunk 37\nfill 16 7\nend\n" +
                             "chunk 26\ntext one 4\ntext two 4\ntext six 4\nend\nchunk 38\nu32 0\nend\n";
  std::vector<uint8_t> records[2];
  for (bool memory : {false, true}) {
    Call<uint32_t>(&vel_PKPackage_Construct, package_);
    Walk(script, memory);
    PKPackage* p = P(package_);
    p->stream = 0;  // each construction makes a new stream
    records[memory].assign(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + offsetof(PKPackage, lock));
    EXPECT_EQ(p->pausedMask, 305419896u) << memory;
  }
  EXPECT_EQ(records[0], records[1]);
}

TEST_F(ContentsTest, MemoryModeRefusesASizeThatOverflowsOrRunsPastTheData) {
  Walk(Identity(9, "a", "b") + "header 30 0 100\nfill 99\n", true);
  EXPECT_TRUE(logs_.Contains("chunk 30 of 100 bytes cannot be held"));
  EXPECT_EQ(Called(pk::kExtEndOfPackage), (std::vector<uint32_t>{9}));
  rec_.calls.clear();
  // The stream size is not known to a file stream: only the overflow guard holds.
  Call<uint32_t>(&vel_PKPackage_Construct, package_);
  stream_ = Stream(Identity(9, "a", "b") + "header 30 0 4294967288\nfill 16\n");
  vel::mem::at<BUStream>(stream_)->size = ~0ull;
  Call(&vel_PKPackage_ReadChunks, package_, stream_, 1u);
  EXPECT_EQ(P(package_)->index, 9);
  EXPECT_TRUE(logs_.Contains("chunk 30 of 4294967288 bytes cannot be held"));
  EXPECT_EQ(Called(pk::kExtEndOfPackage), (std::vector<uint32_t>{9}));
}

TEST_F(ContentsTest, DiscardChunkReadsThroughTheScratchBlockWhenTheCacheIsOn) {
  for (uint8_t cache : {0, 1}) {
    Store<uint8_t>(vel::files::kFileMgr, cache);
    GiveScratch();
    uint32_t thread_data = vel::base::ThreadData(ctx(), base());
    uint32_t used = vel::mem::at<MTStaticThreadData>(thread_data)->scratchUsed;
    Walk("chunk 61\nfill 70000 9\nend\n" + Identity(9, "a", "b"));
    EXPECT_EQ(P(package_)->index, 9) << int(cache);
    EXPECT_EQ(static_cast<uint32_t>(vel::mem::at<MTStaticThreadData>(thread_data)->scratchUsed), used);
    Call<uint32_t>(&vel_PKPackage_Construct, package_);
  }
  Store<uint8_t>(vel::files::kFileMgr, 0);
}

}  // namespace
}  // namespace tavel::test
