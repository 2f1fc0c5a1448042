// The utility-drive cache index: loading and saving its two files, entries of cached files.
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
  // A cached file whose cache copy is named name, with its source's write
  // time ("SIGNATUR" unless given), block count and bitmap words.
  uint32_t CachedFile(const std::string& name, uint32_t blocks, std::vector<uint32_t> words,
                      const char* signature = "SIGNATUR") {
    uint32_t file = Alloc(704), copy = Alloc(512), bits = Alloc(4 * uint32_t(words.size()) + 4);
    std::memset(base() + file, 0, 704);
    std::memset(base() + copy, 0, 512);
    std::memcpy(base() + copy + 8, name.c_str(), name.size() + 1);
    for (size_t i = 0; i < words.size(); ++i) Store<uint32_t>(bits + 4 * uint32_t(i), words[i]);
    Store<uint32_t>(file, vel::files::DiskFileClass());
    std::memcpy(base() + file + 516, signature, 8);
    auto* f = vel::mem::at<STCachedFile>(file);
    f->cacheFile = copy;
    f->blockCount = blocks;
    f->bitmap = bits;
    vel::base::InitLock(ctx(), base(), file + uint32_t(offsetof(STCachedFile, lock)));
    return file;
  }
  uint32_t Slot(uint32_t k) { return Load<uint32_t>(Mgr()->cacheIndex + 4 * k); }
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

TEST_F(CacheIndex, RestoredBitmapsFollowTheSourceSizeAndWriteTime) {
  struct Case {
    const char* what;
    uint32_t blocks;
    const char* signature;
    uint32_t entry_blocks, prefix, word1;
    bool complete, dirty;
  } cases[] = {
      {"same file", 40, "SIGNATUR", 40, 33, 0x1, false, false},
      {"fewer blocks, same word count: kept", 33, "SIGNATUR", 33, 33, 0x1, true, true},
      {"more words: cleared", 65, "SIGNATUR", 65, 0, 0, false, true},
      {"source rewritten: cleared", 40, "NEWSTAMP", 40, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    WriteCatalogue({{"Z:\\a.pak", 3, {0x5}}, {"Z:\\b.pak", 40, {0xFFFFFFFF, 0x1}}});
    ASSERT_EQ(LoadIndex(), 0u);
    uint32_t file = CachedFile("Z:\\b.pak", c.blocks, {0, 0, 0}, c.signature);
    Call(&vel_STFileMgr_RestoreBitmap, file);
    auto* f = vel::mem::at<STCachedFile>(file);
    uint32_t entry = Slot(1);
    EXPECT_EQ(Load<uint32_t>(entry + 260), c.entry_blocks) << c.what;
    EXPECT_EQ(Load<uint32_t>(f->bitmap + 4), c.word1) << c.what;
    EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(entry + 264) + 4), c.word1) << c.what;
    EXPECT_EQ(f->prefix, c.prefix) << c.what;
    EXPECT_EQ(f->complete != 0, c.complete) << c.what;
    EXPECT_EQ(Mgr()->cacheIndexDirty != 0, c.dirty) << c.what;
    EXPECT_EQ(Bytes(Load<uint32_t>(entry + 268), 8), c.signature) << c.what;
  }
  // Without an entry nothing changes.
  uint32_t other = CachedFile("Z:\\none.pak", 3, {0x7});
  Call(&vel_STFileMgr_RestoreBitmap, other);
  EXPECT_EQ(Load<uint32_t>(vel::mem::at<STCachedFile>(other)->bitmap), 0x7u);
  EXPECT_EQ(vel::mem::at<STCachedFile>(other)->prefix, 0u);
}

TEST_F(CacheIndex, SaverStoresNewBlocksAndNewEntriesFillTheEmptySlotFirst) {
  WriteCatalogue({{"Z:\\a.pak", 3, {0x1}}, {"Z:\\gone.pak", 1, {0x1}}, {"Z:\\c.pak", 2, {0x1}}});
  ASSERT_EQ(LoadIndex(), 0u);
  Store<uint32_t>(Mgr()->cacheIndex + 4, 0);
  // The cached-file class answers slot 13 with yes.
  uint32_t cached_class = Alloc(56);
  std::memcpy(base() + cached_class, base() + vel::files::DiskFileClass(), 56);
  Double(0x821BB5F0u, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 1; });
  Store<uint32_t>(cached_class + 4 * 13, 0x821BB5F0u);
  uint32_t a = CachedFile("Z:\\a.pak", 3, {0x7});
  uint32_t n1 = CachedFile("Z:\\new1.pak", 5, {0x3}, "STAMP001");
  uint32_t n2 = CachedFile("Z:\\new2.pak", 1, {0x1}, "STAMP002");
  uint32_t idle = CachedFile("Z:\\c.pak", 2, {0x3});
  uint32_t list[] = {a, n1, n2, idle};
  for (uint32_t i = 0; i < 4; ++i) {
    Store<uint32_t>(list[i], cached_class);
    vel::mem::at<STCachedFile>(list[i])->newBlocks = list[i] != idle;
    vel::mem::at<STDiskFile>(list[i])->next = i + 1 < 4 ? list[i + 1] : 0;
  }
  Mgr()->openFiles = a;
  Call(&vel_STFileMgr_SaveBitmaps);
  EXPECT_EQ(vel::mem::at<STCachedFile>(n1)->newBlocks, 0);
  EXPECT_EQ(Mgr()->cacheIndexCount, 4u);
  Call(&vel_STFileMgr_SaveCacheIndex);
  EXPECT_EQ(CheckedCatalogue(),
            "Z:\\a.pak 5349474e41545552 3 00000007\n"
            "Z:\\new1.pak 5354414d50303031 5 00000003\n"
            "Z:\\c.pak 5349474e41545552 2 00000001\n"
            "Z:\\new2.pak 5354414d50303032 1 00000001\n");
  // Two runs: the next one restores the saved bitmap into a fresh file.
  Mgr()->cacheIndex = 0;
  Mgr()->cacheIndexCount = 0;
  ASSERT_EQ(LoadIndex(), 0u);
  uint32_t again = CachedFile("Z:\\new1.pak", 5, {0}, "STAMP001");
  Call(&vel_STFileMgr_RestoreBitmap, again);
  EXPECT_EQ(Load<uint32_t>(vel::mem::at<STCachedFile>(again)->bitmap), 0x3u);
  EXPECT_EQ(vel::mem::at<STCachedFile>(again)->prefix, 2u);
}

}  // namespace
}  // namespace tavel::test
