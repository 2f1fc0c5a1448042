// Loading the utility-drive cache index from its two files.
#include "io_fixture.h"

namespace tavel::test {
namespace {

class CacheIndex : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    vel::files::LayOutFileClasses(ctx(), base());
    fs::create_directories(temp_ / "z");
    ASSERT_TRUE(kiln::vfs::Mount("z", temp_ / "z"));
  }
  static void Be32(std::string& s, uint32_t v) {
    for (int k = 24; k >= 0; k -= 8) s.push_back(char(v >> k));
  }
  struct Entry {
    std::string name;
    uint32_t blocks;
    std::vector<uint32_t> words;
  };
  // The two files as the saver writes them.
  void WriteCatalogue(const std::vector<Entry>& entries, int extra_index_bytes = 0, uint32_t bitmap_skew = 0) {
    std::string idx, bmp;
    Be32(idx, 1);
    Be32(idx, uint32_t(entries.size()));
    Be32(bmp, 1);
    for (const auto& e : entries) {
      std::string name = e.name;
      name.resize(260, '\0');
      idx += name;
      idx += std::string("SIGNATUR", 8);
      Be32(idx, uint32_t(bmp.size()) - 4 + bitmap_skew);
      Be32(bmp, e.blocks);
      for (uint32_t w : e.words) Be32(bmp, w);
    }
    if (extra_index_bytes > 0) idx += std::string(size_t(extra_index_bytes), '\0');
    if (extra_index_bytes < 0) idx.resize(idx.size() - size_t(-extra_index_bytes));
    WriteFile(temp_ / "z" / "cache.idx", idx);
    WriteFile(temp_ / "z" / "cache.bmp", bmp);
  }
  uint32_t LoadIndex() {
    return Call<uint32_t>(&vel_STCache_LoadCatalogue, vel::files::kFileMgr, Alloc(260), Alloc(260));
  }
  STFileMgr* Mgr() { return vel::mem::at<STFileMgr>(vel::files::kFileMgr); }
  // The saved pair, as an independent reader sees it (one line per entry).
  std::string CheckedCatalogue() {
    fs::path dir = temp_ / "z";
    return Run("python3 " FILES_TEST_DIR "/cache_index.py '" + (dir / "cache.idx").string() + "' '" +
               (dir / "cache.bmp").string() + "' 8");
  }
};

TEST_F(CacheIndex, MissingFilesAreCreatedEmpty) {
  EXPECT_EQ(LoadIndex(), 0u);
  EXPECT_EQ(Mgr()->cacheIndexCount, 0u);
  EXPECT_EQ(ReadFile(temp_ / "z" / "cache.idx"), std::string("\0\0\0\1\0\0\0\0", 8));
  EXPECT_EQ(ReadFile(temp_ / "z" / "cache.bmp"), std::string("\0\0\0\1", 4));
}

TEST_F(CacheIndex, EntriesLoadWithTheirBitmapsAndSignatures) {
  WriteCatalogue({{"Z:\\a.pak", 3, {0x5}}, {"Z:\\b.pak", 40, {0xFFFFFFFF, 0x1}}});
  ASSERT_EQ(LoadIndex(), 0u);
  ASSERT_EQ(Mgr()->cacheIndexCount, 2u);
  EXPECT_EQ(Mgr()->signatureLength, 8u);
  uint32_t b = Load<uint32_t>(Mgr()->cacheIndex + 4);
  EXPECT_EQ(GuestText(b), "Z:\\b.pak");
  EXPECT_EQ(Load<uint32_t>(b + 260), 40u);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(b + 264) + 4), 1u);
  EXPECT_EQ(Bytes(Load<uint32_t>(b + 268), 8), "SIGNATUR");
}

TEST_F(CacheIndex, FilesThatDoNotMatchGiveTwo) {
  struct Case {
    const char* what;
    int extra;
    uint32_t skew;
    std::vector<Entry> entries;
  } cases[] = {
      {"index one byte too long", 1, 0, {{"a", 3, {1}}}},
      {"index one byte short", -1, 0, {{"a", 3, {1}}}},
      {"bitmap record past the file", 0, 4, {{"a", 3, {1}}}},
      {"bitmap words past the file", 0, 0, {{"a", 64, {1}}}},
      {"block count near 2^32", 0, 0, {{"a", 0xFFFFFFF0u, {1}}}},
  };
  for (const auto& c : cases) {
    WriteCatalogue(c.entries, c.extra, c.skew);
    EXPECT_EQ(LoadIndex(), 2u) << c.what;
  }
  // A count that does not fit the index length.
  std::string idx("\0\0\0\1\xFF\xFF\xFF\xFF", 8);
  WriteFile(temp_ / "z" / "cache.idx", idx);
  EXPECT_EQ(LoadIndex(), 2u);
}

TEST_F(CacheIndex, SavedFilesHoldTheNonEmptySlotsAndLoadAgain) {
  // 9000 blocks take 282 words: a record longer than 1024 bytes is saved whole.
  std::vector<uint32_t> long_words(282, 0xA5A5A5A5u);
  WriteCatalogue({{"Z:\\a.pak", 3, {0x5}}, {"Z:\\gone.pak", 1, {0x1}}, {"Z:\\c.pak", 9000, long_words}});
  ASSERT_EQ(LoadIndex(), 0u);
  ASSERT_EQ(Mgr()->cacheIndexCount, 3u);
  Store<uint32_t>(Mgr()->cacheIndex + 4, 0);  // an empty slot between two entries
  Mgr()->cacheIndexDirty = 1;
  Call(&vel_STFileMgr_SaveCacheIndex);
  EXPECT_EQ(Mgr()->cacheIndexDirty, 0);
  std::string words;
  for (size_t i = 0; i < long_words.size(); ++i) words += (i ? " " : "") + std::string("a5a5a5a5");
  EXPECT_EQ(CheckedCatalogue(),
            "Z:\\a.pak 5349474e41545552 3 00000005\nZ:\\c.pak 5349474e41545552 9000 " + words + "\n");
  // The next run loads what was saved.
  Mgr()->cacheIndex = 0;
  Mgr()->cacheIndexCount = 0;
  ASSERT_EQ(LoadIndex(), 0u);
  ASSERT_EQ(Mgr()->cacheIndexCount, 2u);
  uint32_t c = Load<uint32_t>(Mgr()->cacheIndex + 4);
  EXPECT_EQ(GuestText(c), "Z:\\c.pak");
  EXPECT_EQ(Load<uint32_t>(c + 260), 9000u);
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(c + 264) + 4 * 281), 0xA5A5A5A5u);
  EXPECT_EQ(Bytes(Load<uint32_t>(c + 268), 8), "SIGNATUR");
}

TEST_F(CacheIndex, SavingWritesOnlyADirtyIndexAndKeepsItDirtyWhenTheFilesCannotOpen) {
  ASSERT_EQ(LoadIndex(), 0u);
  fs::remove(temp_ / "z" / "cache.idx");
  Call(&vel_STFileMgr_SaveCacheIndex);
  EXPECT_FALSE(fs::exists(temp_ / "z" / "cache.idx"));
  Mgr()->cacheIndexDirty = 1;
  ASSERT_TRUE(kiln::vfs::Unmount("z"));
  Call(&vel_STFileMgr_SaveCacheIndex);
  EXPECT_EQ(Mgr()->cacheIndexDirty, 1);
  ASSERT_TRUE(kiln::vfs::Mount("z", temp_ / "z"));
  Call(&vel_STFileMgr_SaveCacheIndex);
  EXPECT_EQ(Mgr()->cacheIndexDirty, 0);
  EXPECT_EQ(ReadFile(temp_ / "z" / "cache.idx"), std::string("\0\0\0\1\0\0\0\0", 8));
  EXPECT_EQ(CheckedCatalogue(), "");
}

}  // namespace
}  // namespace tavel::test
