// Package string tables: the library's language filter, one table's store
// (ids to handles, variants, pool), the lookups and their bounds, and the
// guards on counts read from the data.
#include <gtest/gtest.h>

#include "chunk_stream.h"
#include "package_fixture.h"
#include "resource_types/chunk.h"
#include "text/string_table.h"

namespace tavel::test {
namespace {

using namespace pkg_test;

// A string of a table: its id, and its variants {text, time A bits, time B}.
struct PkgTestVariant {
  std::string text;
  uint32_t time_a;
  float time_b;
};
struct PkgTestString {
  uint32_t id;
  std::vector<PkgTestVariant> variants;
};

class StringsTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    LayOutStringIdMap(ctx(), base(), Alloc(20 * 31));
    package_ = MMAlloc(sizeof(PKPackage));
    Call<uint32_t>(&vel_PKPackage_Construct, package_);
    P(package_)->index = 5;
    P(package_)->languageMask = 1;
  }
  // The chunk-writer script of one table's data chunk (version 4).
  static std::string Table(const std::vector<PkgTestString>& strings, int variant_total = -1,
                           bool final_zero = true, uint32_t version = 4) {
    uint32_t v = 0;
    for (const auto& s : strings) v += static_cast<uint32_t>(s.variants.size());
    std::string out = "chunk 4 " + std::to_string(version) + "\nchunk 5\nu32 " + std::to_string(strings.size());
    for (const auto& s : strings) out += " " + std::to_string(s.id);
    out += "\nu32 " + std::to_string(variant_total < 0 ? v : static_cast<uint32_t>(variant_total)) + "\n";
    std::string pool;
    uint32_t offset = 0;
    std::string pool_script;
    for (const auto& s : strings) {
      out += "u32 " + std::to_string(s.variants.size()) + "\n";
      for (const auto& var : s.variants) {
        out += "u32 " + std::to_string(offset) + " " + std::to_string(var.time_a) + "\nf32 " +
               std::to_string(var.time_b) + "\n";
        if (!var.text.empty()) pool_script += "utf16 " + var.text + "\n";
        pool_script += "u16 0\n";
        offset += static_cast<uint32_t>(var.text.size()) + 1;
      }
    }
    if (!final_zero) pool_script += "utf16 zz\n";
    out += "end\nchunk 6\n" + pool_script + "end\nend\n";
    return out;
  }
  // A library entry: a v4 header {id, word, language mask, word, word, name} and the table.
  static std::string Entry(uint32_t crc, uint32_t mask, const std::string& table) {
    return "chunk 2\nchunk 3 4\nu32 " + std::to_string(crc) + " 0 " + std::to_string(mask) +
           " 0 0\ntext entry 64\nend\n" + table + "end\n";
  }
  // Reads a library chunk (version 4 with the table count first).
  void Library(uint32_t count, const std::string& entries, uint32_t version = 4) {
    std::string script = "chunk 18 " + std::to_string(version) + "\n";
    if (version == 4) script += "chunk 1\nu32 " + std::to_string(count) + "\nend\n";
    script += entries + "end\n";
    uint32_t chunk = 0;
    uint32_t stream = MemStream(script, &chunk);
    Call(&vel_PAK_LoadStringTableLibrary, package_, chunk, stream);
  }
  std::u16string Text(uint32_t address) {
    std::u16string out;
    for (uint32_t a = address; uint16_t u = Load<uint16_t>(a); a += 2) out.push_back(static_cast<char16_t>(u));
    return out;
  }
  uint32_t Find(uint32_t table, uint32_t string, uint32_t variant) {
    return Call<uint32_t>(&vel_PKPackage_FindString, package_, table, string, variant);
  }
  // The handle the string-id map holds for an id, or 0xFFFFFFFF.
  uint32_t Handle(uint32_t id) {
    uint32_t bucket = Load<uint32_t>(pk::kStringIdMap) + 20 * (id % 31);
    for (uint32_t n = Load<uint32_t>(bucket + 4); n != bucket; n = Load<uint32_t>(n + 4)) {
      if (Load<uint32_t>(n + 8) == id) return Load<uint32_t>(n + 12);
    }
    return 0xFFFFFFFFu;
  }
  PKStringTable* T(uint32_t i) { return vel::mem::at<PKStringTable>(P(package_)->stringTables + 24 * i); }
  uint32_t package_ = 0;
};

TEST_F(StringsTest, OnlyEntriesOfTheSelectedLanguageBecomeTablesInStreamOrder) {
  Library(3, Entry(0x11, 2, Table({{1, {{"other", 0, 0}}}})) + Entry(0x22, 3, Table({{2, {{"first", 7, 1.5f}}}})) +
                 Entry(0x33, 1, Table({{3, {{"second", 0, 0}}}})));
  ASSERT_EQ(P(package_)->stringTableCount, 3u);
  EXPECT_EQ(T(0)->nameCrc, 0x22u);
  EXPECT_EQ(T(1)->nameCrc, 0x33u);
  EXPECT_EQ(T(2)->lines, 0u);  // a third slot, never filled
  EXPECT_EQ(Text(Find(0, 0, 0)), u"first");
  EXPECT_EQ(Text(Find(1, 0, 0)), u"second");
  EXPECT_EQ(Handle(2), (5u << 20) | 0u);
  EXPECT_EQ(Handle(3), (5u << 20) | (1u << 16));
  EXPECT_EQ(Handle(1), 0xFFFFFFFFu);
  // A library below version 3 leaves the tables alone.
  Library(0, "", 2);
  EXPECT_EQ(P(package_)->stringTableCount, 3u);
}

TEST_F(StringsTest, LookupBounds) {
  Library(1, Entry(0x22, 1,
                   Table({{10, {{"zero", 1, 0.5f}, {"one", 2, 0.25f}}}, {11, {}}, {12, {{"x", 3, 1.0f}}}})));
  uint32_t empty = pk::kEmptyWideString;
  struct Case {
    uint32_t table, string, variant;
    std::u16string text;  // empty: the shared empty string
  } cases[] = {{0, 0, 0, u"zero"}, {0, 0, 1, u"one"}, {0, 0, 2, u""}, {0, 1, 0, u""},
               {0, 2, 0, u"x"},    {0, 3, 0, u""},    {1, 0, 0, u""},  {0xFFFFFFFFu, 0, 0, u""}};
  for (const Case& c : cases) {
    uint32_t r = Find(c.table, c.string, c.variant);
    if (c.text.empty()) {
      EXPECT_EQ(r, empty) << c.table << c.string << c.variant;
    } else {
      EXPECT_EQ(Text(r), c.text) << c.table << c.string << c.variant;
    }
  }
  uint32_t word = Alloc(4), f = Alloc(4);
  Store<float>(pk::kDefaultFloatWord, 9.0f);
  EXPECT_EQ(Call<uint32_t>(&vel_PKPackage_FindSubStringTime, package_, 0u, 0u, 1u, word, f), 1u);
  EXPECT_EQ(Load<uint32_t>(word), 2u);
  EXPECT_EQ(Load<float>(f), 0.25f);
  EXPECT_EQ(Call<uint32_t>(&vel_PKPackage_FindSubStringTime, package_, 0u, 1u, 0u, word, f), 0u);
  EXPECT_EQ(Load<float>(word), 9.0f);
  EXPECT_EQ(Load<float>(f), 9.0f);
}

TEST_F(StringsTest, OffsetsOutsideThePoolAndAPoolWithoutAFinalZero) {
  Library(1, Entry(0x22, 1, Table({{10, {{"ab", 0, 0}}}}, -1, false)));
  // Pool: "ab" 0 "zz" (no final zero): 5 units.
  auto* line = vel::mem::at<PKStringLine>(T(0)->lines);
  auto* v = vel::mem::at<PKStringVariant>(line->firstVariant);
  struct Case {
    uint32_t offset;
    std::u16string text;
  } cases[] = {{0, u"ab"}, {3, u"zz"}, {4, u"z"}, {5, u""}, {6, u""}, {0x80000000u, u""}};
  for (const Case& c : cases) {
    v->textOffset = c.offset;
    uint32_t r = Find(0, 0, 0);
    if (c.text.empty()) {
      EXPECT_EQ(r, pk::kEmptyWideString) << c.offset;
    } else {
      EXPECT_EQ(Text(r), c.text) << c.offset;
    }
  }
}

TEST_F(StringsTest, VariantCountsBeyondTheTotalEmptyTheTable) {
  struct Case {
    int total;
    bool kept;
  } cases[] = {{2, false}, {3, true}, {4, true}};  // the strings hold 3 variants
  for (const Case& c : cases) {
    logs_.Clear();
    Library(1, Entry(0x22, 1, Table({{10, {{"a", 0, 0}, {"b", 0, 0}}}, {11, {{"c", 0, 0}}}}, c.total)));
    EXPECT_EQ(T(0)->lines != 0, c.kept) << c.total;
    EXPECT_EQ(T(0)->nameCrc, 0x22u);
    EXPECT_EQ(logs_.Contains("more variants than it counts"), !c.kept) << c.total;
    if (c.kept) EXPECT_EQ(Text(Find(0, 1, 0)), u"c");
    else EXPECT_EQ(Find(0, 1, 0), pk::kEmptyWideString);
  }
}

TEST_F(StringsTest, IdsAcrossTheLocalBufferAndHandles) {
  for (uint32_t d : {1024u, 1025u}) {
    std::vector<PkgTestString> strings;
    for (uint32_t i = 0; i < d; ++i) strings.push_back({1000 + i, {}});
    Library(4, Entry(0x22, 1, Table({{7, {}}})) + Entry(0x23, 1, Table({{7, {}}})) + Entry(0x24, 1, Table({{7, {}}})) +
                   Entry(0x25, 1, Table(strings)));
    EXPECT_EQ(T(3)->lineCount, d);
    EXPECT_EQ(Handle(1000), (83u << 16) | 0u) << d;  // package 5, table 3
    EXPECT_EQ(Handle(1000 + d - 1), (83u << 16) | (d - 1)) << d;
    EXPECT_EQ(Handle(7), 82u << 16);  // tables 0, 1 and 2 registered it: the latest wins
  }
  // Package 5, table 3, entry 7.
  EXPECT_EQ(Handle(1007), (83u << 16) | 7u);
  // The same id in a later package names that package's entry.
  P(package_)->index = 9;
  Library(1, Entry(0x22, 1, Table({{1007, {}}})));
  EXPECT_EQ(Handle(1007), 9u << 20);
}

TEST_F(StringsTest, AnotherVersionLeavesAnEmptyTableWithItsName) {
  Library(1, Entry(0x22, 1, Table({{10, {{"a", 0, 0}}}}, -1, true, 3)));
  EXPECT_EQ(T(0)->lines, 0u);
  EXPECT_EQ(T(0)->lineCount, 0u);
  EXPECT_EQ(T(0)->nameCrc, 0x22u);
  EXPECT_EQ(Find(0, 0, 0), pk::kEmptyWideString);
}

}  // namespace
}  // namespace tavel::test
