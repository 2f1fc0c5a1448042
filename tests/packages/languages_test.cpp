// Language selection from the language list: the console language, the
// stored codes 14 and 15, duplicates, language 1, and the fallback that
// switches the game's language and reselects every loaded package.
#include <gtest/gtest.h>

#include "chunk_stream.h"
#include "package_fixture.h"
#include "resource_types/chunk.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

class LanguagesTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    Describe(5, {});
    package_ = LoadPkg(5);
  }
  void Select(uint32_t package, const std::vector<uint32_t>& codes) {
    std::string script = "chunk 25\nu32";
    for (uint32_t c : codes) script += " " + std::to_string(c);
    uint32_t chunk = 0;
    uint32_t stream = MemStream(script + "\nend\n", &chunk);
    Call(&vel_PAK_SelectLanguage, package, chunk, stream);
  }
  uint32_t package_ = 0;
};

TEST_F(LanguagesTest, SelectionCases) {
  struct Case {
    std::vector<uint32_t> codes;
    uint32_t console;
    uint32_t position;
    uint32_t language_after;
  } cases[] = {
      {{14, 3}, 1, 0, 1},        // 14 is stored as 1
      {{3, 15}, 2, 1, 2},        // 15 is stored as 2
      {{3, 1, 3}, 3, 2, 3},      // the later duplicate
      {{3, 1, 5, 1}, 7, 1, 7},   // no match: the first 1
      {{3, 5}, 7, 0, 3},         // neither: the first code becomes the language
  };
  for (const Case& c : cases) {
    Store<uint32_t>(pk::kLanguage, c.console);
    Store<uint32_t>(pk::kLanguageCopy, c.console);
    std::memset(static_cast<void*>(P(package_)->languageIds), 0, sizeof(P(package_)->languageIds));
    const std::vector<uint32_t>& codes = c.codes;
    Select(package_, codes);
    EXPECT_EQ(P(package_)->selectedLanguage, c.position) << c.codes[0] << " console " << c.console;
    EXPECT_EQ(P(package_)->languageMask, 1u << c.position) << c.codes[0];
    EXPECT_EQ(P(package_)->languageCount, codes.size());
    EXPECT_EQ(Load<uint32_t>(pk::kLanguage), c.language_after) << c.codes[0];
  }
  EXPECT_EQ(P(package_)->languageIds[0], 3u);
}

TEST_F(LanguagesTest, TheFallbackReselectsEveryLoadedPackage) {
  Describe(6, {});
  uint32_t other = LoadPkg(6);
  // 6 offers languages 4 and 3; the console is on 4.
  Store<uint32_t>(pk::kLanguage, 4);
  Select(other, {4, 3});
  EXPECT_EQ(P(other)->selectedLanguage, 0u);
  // 5 offers neither 4 nor 1: the game switches to its first language, 3.
  Select(package_, {3, 5});
  EXPECT_EQ(Load<uint32_t>(pk::kLanguage), 3u);
  EXPECT_EQ(Load<uint32_t>(pk::kLanguageCopy), 3u);
  EXPECT_EQ(P(other)->selectedLanguage, 1u);
  EXPECT_EQ(P(other)->languageMask, 2u);
  EXPECT_EQ(P(package_)->selectedLanguage, 0u);
}

TEST_F(LanguagesTest, MoreThanThirtyTwoCodesStoreThirtyTwo) {
  Store<uint32_t>(pk::kLanguage, 9);
  std::string script = "chunk 25\nu32";
  for (uint32_t i = 0; i < 33; ++i) script += i == 32 ? " 9" : " 1";
  uint32_t chunk = 0;
  uint32_t stream = MemStream(script + "\nend\nchunk 38\nend\n", &chunk);
  Call(&vel_PAK_SelectLanguage, package_, chunk, stream);
  EXPECT_EQ(P(package_)->languageCount, 33u);
  EXPECT_EQ(P(package_)->selectedLanguage, 0u);  // the 33rd code is read, not stored
  EXPECT_EQ(Load<uint32_t>(stream + offsetof(BUStream, pos)), 12u + 33u * 4u);
}

}  // namespace
}  // namespace tavel::test
