// The registry's TOML: what it writes parses with Python's tomllib and reads
// back the same values, and LoadConfig reads it back into the registry.
#include <gtest/gtest.h>

#include <cmath>

#include "kiln/cvar.h"
#include "log_capture.h"
#include "settings_test_util.h"

KILN_DEFINE_string(test_toml_text, "", "text", "Test/TOML \"quoted\" \\ category");
KILN_DEFINE_double(test_toml_number, 0.5, "number", "Test/TOML \"quoted\" \\ category");
KILN_DEFINE_int32(test_toml_int, 3, "int", "Test/TOML \"quoted\" \\ category");
KILN_DEFINE_bool(test_toml_flag, true, "flag", "");

namespace {

using namespace kiln::cvar;
using tavel::test::ReadWithTomllib;
using tavel::test::ScratchDir;

class TomlTest : public ::testing::Test {
 protected:
  void SetUp() override { tavel::test::ResetAllSettings(); }
  void TearDown() override { tavel::test::ResetAllSettings(); }

  // Every setting of the registry (commands aside) must read back from the
  // file with its type and its current value.
  void ExpectFileHoldsRegistry(const std::filesystem::path& file) {
    auto leaves = ReadWithTomllib(file);
    for (const auto& [name, entry] : GetRegistry()) {
      if (entry.type == kTypeCommand) {
        EXPECT_EQ(leaves.count(name), 0u) << name;
        continue;
      }
      SCOPED_TRACE(name);
      auto it = leaves.find(name);
      ASSERT_NE(it, leaves.end());
      const auto& leaf = it->second;
      std::string value = entry.getter();
      switch (entry.type) {
        case kTypeBool:
          EXPECT_EQ(leaf.type, "bool");
          EXPECT_EQ(leaf.text, value);
          break;
        case kTypeInt32:
          EXPECT_EQ(leaf.type, "int");
          EXPECT_EQ(leaf.text, value);
          break;
        case kTypeDouble: {
          EXPECT_EQ(leaf.type, "float");
          double read = std::strtod(leaf.text.c_str(), nullptr);
          double expected = std::strtod(value.c_str(), nullptr);
          if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(read));
          } else {
            EXPECT_EQ(read, expected);
          }
          break;
        }
        default:
          EXPECT_EQ(leaf.type, "str");
          EXPECT_EQ(leaf.text, value);
      }
    }
  }
};

TEST_F(TomlTest, WrittenSettingsParseWithTomllibAndReadBack) {
  struct Row {
    const char* text;
    double number;
  };
  const Row rows[] = {
      {"plain", 1.0},
      {"quote \" backslash \\ tab \t newline \n cr \r", -2500.25},
      {"C:\\Games\\Hollow Clock\\", 1e-3},
      {"bell \x07 del \x7f esc \x1b", 123456789.0},
      {"accents caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", INFINITY},
      {"[section] = \"not a key\" # no comment", -INFINITY},
      {"", NAN},
  };
  ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    *FLAGS_test_toml_text_storage_() = row.text;
    *FLAGS_test_toml_number_storage_() = row.number;
    *FLAGS_test_toml_int_storage_() = -2147483647 - 1;
    *FLAGS_test_toml_flag_storage_() = 0;
    tavel::test::WriteFile(dir / "out.toml", SerializeToTOML());
    ExpectFileHoldsRegistry(dir / "out.toml");

    // And the registry reads its own file back.
    std::string expected_number = GetFlagByName("test_toml_number");
    tavel::test::ResetAllSettings();
    ASSERT_TRUE(LoadConfig(dir / "out.toml"));
    EXPECT_EQ(GetFlagByName("test_toml_text"), row.text);
    EXPECT_EQ(GetFlagByName("test_toml_number"), expected_number);
    EXPECT_EQ(GetFlagByName("test_toml_int"), "-2147483648");
    EXPECT_EQ(GetFlagByName("test_toml_flag"), "false");
    EXPECT_EQ(GetFlagSource("test_toml_text"), kSourceFile);
  }
}

TEST_F(TomlTest, BytesThatAreNotUtf8StillGiveAValidFile) {
  *FLAGS_test_toml_text_storage_() = "bad \xff\xfe byte \xc3 cut";
  ScratchDir dir;
  tavel::test::WriteFile(dir / "out.toml", SerializeToTOML());
  auto leaves = ReadWithTomllib(dir / "out.toml");
  EXPECT_EQ(leaves["test_toml_text"].text, "bad \xef\xbf\xbd\xef\xbf\xbd byte \xef\xbf\xbd cut");
}

TEST_F(TomlTest, LayoutIsSectionLinesThenNameEqualsValue) {
  std::string text = SerializeToTOML();
  // A setting without category sits before the first section line.
  EXPECT_EQ(text.rfind("test_toml_flag = true\n", 0), 0u) << text;
  EXPECT_NE(text.find("[\"HollowClock/Config\"]\n"), std::string::npos);
  EXPECT_NE(text.find("[\"Test/TOML \\\"quoted\\\" \\\\ category\"]\ntest_toml_int = 3\ntest_toml_number = 0.500000\n"
                      "test_toml_text = \"\"\n"),
            std::string::npos)
      << text;
}

TEST_F(TomlTest, LoadConfigTakesKeysFromAnyTableAndSkipsTheRest) {
  ScratchDir dir;
  tavel::test::WriteFile(dir / "in.toml",
                         "test_toml_int = 11\n"
                         "unknown_setting = 1\n"
                         "[deep.nested]\n"
                         "test_toml_text = 'literal'\n"
                         "test_toml_number = 7\n"
                         "[other]\n"
                         "test_toml_flag = [1, 2]\n");
  tavel::test::LogCapture logs;
  ASSERT_TRUE(LoadConfig(dir / "in.toml"));
  EXPECT_EQ(GetFlagByName("test_toml_int"), "11");
  EXPECT_EQ(GetFlagByName("test_toml_text"), "literal");
  EXPECT_EQ(GetFlagByName("test_toml_number"), "7.000000");
  EXPECT_EQ(GetFlagByName("test_toml_flag"), "true");
  EXPECT_EQ(GetFlagSource("test_toml_flag"), kSourceDefault);
  EXPECT_TRUE(logs.Contains("test_toml_flag is not a single value"));
}

TEST_F(TomlTest, UnreadableFileAppliesNothing) {
  ScratchDir dir;
  tavel::test::WriteFile(dir / "bad.toml", "test_toml_int = 11\ntest_toml_text = unquoted\n");
  EXPECT_FALSE(LoadConfig(dir / "bad.toml"));
  EXPECT_FALSE(LoadConfig(dir / "missing.toml"));
  EXPECT_EQ(GetFlagByName("test_toml_int"), "3");
  EXPECT_EQ(GetFlagSource("test_toml_int"), kSourceDefault);
}

}  // namespace
