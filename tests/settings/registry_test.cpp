// The settings registry: value texts, sources and their precedence, the
// command line, constraints, callbacks and commands.
#include <gtest/gtest.h>

#include "kiln/cvar.h"
#include "log_capture.h"
#include "settings_test_util.h"

KILN_DEFINE_bool(test_reg_bool, false, "test bool", "Test/Registry");
KILN_DEFINE_int32(test_reg_int, 7, "test int", "Test/Registry");
KILN_DEFINE_double(test_reg_double, 60.0, "test double", "Test/Registry");
KILN_DEFINE_string(test_reg_string, "start", "test string", "Test/Registry", ::kiln::cvar::kLifecycleRestart);

namespace {
int g_command_calls = 0;
std::string g_command_args;
void TestCommand(const std::string& args) {
  ++g_command_calls;
  g_command_args = args;
}
}  // namespace
KILN_DEFINE_command(test_reg_command, TestCommand, "test command", "Test/Registry");

namespace {

using namespace kiln::cvar;
using tavel::test::RunInit;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { tavel::test::ResetAllSettings(); }
  void TearDown() override { tavel::test::ResetAllSettings(); }
};

TEST_F(RegistryTest, EntriesCarryTypeCodesAndDefaultTexts) {
  struct Row {
    const char* name;
    int32_t type;
    const char* default_text;
    int32_t lifecycle;
  };
  const Row rows[] = {
      {"test_reg_bool", 0, "false", 1},     {"test_reg_int", 1, "7", 1},
      {"test_reg_double", 5, "60.000000", 1}, {"test_reg_string", 6, "start", 2},
      {"test_reg_command", 7, "<command>", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FlagEntry& entry = GetRegistry().at(row.name);
    EXPECT_EQ(entry.type, row.type);
    EXPECT_EQ(entry.default_value, row.default_text);
    EXPECT_EQ(entry.lifecycle, row.lifecycle);
    EXPECT_EQ(entry.category, "Test/Registry");
    EXPECT_EQ(GetFlagByName(row.name), row.default_text);
  }
}

TEST_F(RegistryTest, ValueTextsFollowTheTypeRules) {
  struct Row {
    const char* name;
    const char* text;
    bool accepted;
    const char* printed;  // the value afterwards
  };
  const Row rows[] = {
      {"test_reg_bool", "1", true, "true"},
      {"test_reg_bool", "yes", true, "true"},
      {"test_reg_bool", "true", true, "true"},
      {"test_reg_bool", "TRUE", true, "false"},
      {"test_reg_bool", "on", true, "false"},
      {"test_reg_bool", "", true, "false"},
      {"test_reg_int", "-2147483648", true, "-2147483648"},
      {"test_reg_int", "2147483647", true, "2147483647"},
      {"test_reg_int", "2147483648", false, "7"},
      {"test_reg_int", "99999999999999999999", false, "7"},
      {"test_reg_int", "12abc", true, "12"},
      {"test_reg_int", "+5", false, "7"},
      {"test_reg_int", " 5", false, "7"},
      {"test_reg_int", "-", false, "7"},
      {"test_reg_int", "", false, "7"},
      {"test_reg_double", "0.1", true, "0.100000"},
      {"test_reg_double", "-2.5e3", true, "-2500.000000"},
      {"test_reg_double", "1.5x", false, "60.000000"},
      {"test_reg_double", "", false, "60.000000"},
      {"test_reg_string", "  spaced = \"text\" ", true, "  spaced = \"text\" "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " <- '" + row.text + "'");
    ResetToDefault(row.name);
    EXPECT_EQ(SetFlagByName(row.name, row.text), row.accepted);
    EXPECT_EQ(GetFlagByName(row.name), row.printed);
  }
}

TEST_F(RegistryTest, AccessorsReachTheStorage) {
  ASSERT_TRUE(SetFlagByName("test_reg_int", "-12"));
  EXPECT_EQ(*FLAGS_test_reg_int_storage_(), -12);
  *FLAGS_test_reg_string_storage_() = "direct";
  EXPECT_EQ(GetFlagByName("test_reg_string"), "direct");
  EXPECT_EQ(Query<int32_t>("test_reg_int"), -12);
  EXPECT_EQ(Query<bool>("test_reg_bool"), false);
  EXPECT_EQ(Query<double>("test_reg_double"), 60.0);
  EXPECT_EQ(Query<std::string>("test_reg_string"), "direct");
  EXPECT_FALSE(Query<bool>("no_such_setting").has_value());
  EXPECT_FALSE(Query<int32_t>("test_reg_string").has_value());
  EXPECT_EQ(GetFlagByName("no_such_setting"), "");
  EXPECT_EQ(GetFlagSource("no_such_setting"), -1);
}

// Each row applies outside sources in order (through the real entry points)
// and names the value and source that must remain.
TEST_F(RegistryTest, SourcePrecedenceFileEnvironmentCommandLine) {
  enum Kind { kFile, kEnv, kCli, kProgram };
  struct Step {
    Kind kind;
    const char* value;
  };
  struct Row {
    std::vector<Step> steps;
    const char* value;
    int source;
  };
  const std::vector<Row> rows = {
      {{{kFile, "f"}}, "f", 1},
      {{{kEnv, "e"}}, "e", 3},
      {{{kCli, "c"}}, "c", 2},
      {{{kFile, "f"}, {kEnv, "e"}}, "e", 3},
      {{{kEnv, "e"}, {kFile, "f"}}, "e", 3},
      {{{kCli, "c"}, {kEnv, "e"}}, "c", 2},
      {{{kEnv, "e"}, {kCli, "c"}}, "c", 2},
      {{{kCli, "c"}, {kFile, "f"}}, "c", 2},
      {{{kCli, "c"}, {kFile, "f"}, {kEnv, "e"}}, "c", 2},
      {{{kFile, "f1"}, {kFile, "f2"}}, "f2", 1},
      {{{kCli, "c1"}, {kCli, "c2"}}, "c2", 2},
      {{{kCli, "c"}, {kProgram, "p"}}, "p", 0},
      {{{kProgram, "p"}, {kFile, "f"}}, "f", 1},
  };
  tavel::test::ScratchDir dir;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ResetToDefault("test_reg_string");
    for (const Step& step : rows[i].steps) {
      switch (step.kind) {
        case kFile:
          tavel::test::WriteFile(dir / "s.toml", std::string("[\"Test/Registry\"]\ntest_reg_string = \"") +
                                                     step.value + "\"\n");
          ASSERT_TRUE(LoadConfig(dir / "s.toml"));
          break;
        case kEnv:
          RunInit({}, {std::string("KILN_TEST_REG_STRING=") + step.value, "OTHER=1"});
          ApplyEnvironment();
          break;
        case kCli:
          RunInit({std::string("--test_reg_string=") + step.value});
          break;
        case kProgram:
          ASSERT_TRUE(SetFlagByName("test_reg_string", step.value));
          break;
      }
    }
    EXPECT_EQ(GetFlagByName("test_reg_string"), rows[i].value);
    EXPECT_EQ(GetFlagSource("test_reg_string"), rows[i].source);
  }
}

TEST_F(RegistryTest, CommandLineSplitsOptionsFromPositionals) {
  tavel::test::LogCapture logs;
  auto positional = RunInit({"game_dir", "--test_reg_int=42", "--test_reg_bool", "--no_such=1", "--test_reg_double",
                             "-x", "--", "--test_reg_string=late"});
  EXPECT_EQ(positional, (std::vector<std::string>{"game_dir", "-x", "--test_reg_string=late"}));
  EXPECT_EQ(GetFlagByName("test_reg_int"), "42");
  EXPECT_EQ(GetFlagByName("test_reg_bool"), "true");
  EXPECT_EQ(GetFlagSource("test_reg_bool"), kSourceCommandLine);
  EXPECT_EQ(GetFlagByName("test_reg_double"), "60.000000");
  EXPECT_EQ(GetFlagSource("test_reg_double"), kSourceDefault);
  EXPECT_EQ(GetFlagByName("test_reg_string"), "start");
  EXPECT_TRUE(logs.Contains("unknown option --no_such"));
  EXPECT_TRUE(logs.Contains("--test_reg_double needs a value"));
}

TEST_F(RegistryTest, RejectedOutsideValueKeepsValueAndSource) {
  RunInit({"--test_reg_int=5"});
  RunInit({"--test_reg_int=oops"});
  EXPECT_EQ(GetFlagByName("test_reg_int"), "5");
  EXPECT_EQ(GetFlagSource("test_reg_int"), kSourceCommandLine);
}

TEST_F(RegistryTest, ResetToDefaultRestoresValueAndSource) {
  RunInit({"--test_reg_double=2.5"});
  ASSERT_EQ(GetFlagSource("test_reg_double"), kSourceCommandLine);
  EXPECT_TRUE(ResetToDefault("test_reg_double"));
  EXPECT_EQ(*FLAGS_test_reg_double_storage_(), 60.0);
  EXPECT_EQ(GetFlagSource("test_reg_double"), kSourceDefault);
  EXPECT_FALSE(ResetToDefault("test_reg_command"));
}

TEST_F(RegistryTest, ChangeCallbackRunsAfterTheValueIsStored) {
  // Callbacks stay registered for the process: keep what they touch alive.
  static std::vector<std::pair<std::string, int32_t>> seen;
  RegisterChangeCallback("test_reg_int", [](const std::string& value) {
    seen.emplace_back(value, *FLAGS_test_reg_int_storage_());
  });
  SetFlagByName("test_reg_int", "0012");
  SetFlagByName("test_reg_int", "bad");  // rejected: no call
  ResetToDefault("test_reg_int");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string, int32_t>{"12", 12}));
  EXPECT_EQ(seen[1], (std::pair<std::string, int32_t>{"7", 7}));
}

TEST_F(RegistryTest, CallbackMayBeRegisteredBeforeTheSetting) {
  static std::string seen;
  RegisterChangeCallback("test_reg_late", [](const std::string& value) { seen = value; });
  {
    std::string storage;
    FlagEntry entry;
    entry.name = "test_reg_late";
    entry.type = kTypeString;
    entry.setter = [&](const std::string& v) {
      storage = v;
      return true;
    };
    entry.getter = [&] { return storage; };
    FlagRegistrar registrar(std::move(entry));
    ASSERT_EQ(registrar.name(), "test_reg_late");
    EXPECT_TRUE(SetFlagByName("test_reg_late", "now"));
    EXPECT_EQ(seen, "now");
  }
  EXPECT_EQ(GetFlagSource("test_reg_late"), -1) << "the registrar unregisters at destruction";
}

TEST_F(RegistryTest, RegistrarRefusesDuplicatesAndKeepsTheFirst) {
  {
    FlagRegistrar second(MakeInt32Flag("test_reg_int", &FLAGS_test_reg_int_storage_, 99, "dup", "Other"));
    EXPECT_TRUE(second.name().empty());
  }
  ASSERT_EQ(GetFlagSource("test_reg_int"), kSourceDefault);
  EXPECT_EQ(GetRegistry().at("test_reg_int").category, "Test/Registry");
}

TEST_F(RegistryTest, ConstraintsRejectValuesAndKeepTheOldOne) {
  static double bounded = 1.0;
  static std::string mode = "a";
  FlagRegistrar bounded_reg(MakeDoubleFlag("test_reg_bounded", [] { return &bounded; }, 1.0, "bounded", "Test/Registry"));
  bounded_reg.range(0.5, 2.0);
  FlagRegistrar mode_reg(MakeStringFlag("test_reg_mode", [] { return &mode; }, "a", "mode", "Test/Registry"));
  mode_reg.allowed({"a", "b", "c"}).validator([](const std::string& v) { return v != "c"; }).lifecycle(0);

  struct Row {
    const char* name;
    const char* text;
    bool accepted;
    const char* after;
  };
  const Row rows[] = {
      {"test_reg_bounded", "2.0", true, "2.000000"}, {"test_reg_bounded", "2.01", false, "2.000000"},
      {"test_reg_bounded", "0.4", false, "2.000000"}, {"test_reg_bounded", "0.5", true, "0.500000"},
      {"test_reg_mode", "b", true, "b"},              {"test_reg_mode", "d", false, "b"},
      {"test_reg_mode", "c", false, "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " <- " + row.text);
    EXPECT_EQ(SetFlagByName(row.name, row.text), row.accepted);
    EXPECT_EQ(GetFlagByName(row.name), row.after);
  }
  EXPECT_EQ(GetRegistry().at("test_reg_mode").lifecycle, 0);
}

TEST_F(RegistryTest, CommandsRunOnlyThroughInvoke) {
  g_command_calls = 0;
  EXPECT_FALSE(SetFlagByName("test_reg_command", "x"));
  EXPECT_EQ(GetFlagByName("test_reg_command"), "<command>");
  EXPECT_TRUE(InvokeCommand("test_reg_command", "arg"));
  EXPECT_EQ(g_command_calls, 1);
  EXPECT_EQ(g_command_args, "arg");
  EXPECT_FALSE(InvokeCommand("test_reg_int", ""));
  EXPECT_FALSE(InvokeCommand("no_such_setting", ""));
  EXPECT_EQ(g_command_calls, 1);
}

TEST_F(RegistryTest, ListsSettingsByCategoryInNameOrder) {
  auto categories = ListFlagsByCategory();
  EXPECT_EQ(categories["Test/Registry"], (std::vector<std::string>{"test_reg_bool", "test_reg_command",
                                                                   "test_reg_double", "test_reg_int",
                                                                   "test_reg_string"}));
  EXPECT_EQ(categories["Kiln/Logging"],
            (std::vector<std::string>{"log_categories", "log_flush_interval", "log_level", "log_verbose"}));
}

}  // namespace
