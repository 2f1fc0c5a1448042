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

}  // namespace
}  // namespace tavel::test
