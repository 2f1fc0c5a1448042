// The log configuration built from the runtime's log settings.
#include <gtest/gtest.h>

#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "settings_test_util.h"

namespace {

using namespace kiln::cvar;

class LogConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { tavel::test::ResetAllSettings(); }
  void TearDown() override { tavel::test::ResetAllSettings(); }
};

TEST_F(LogConfigTest, DefaultsGiveInfoWithoutVerboseOrFlushTimer) {
  kiln::LogConfig config = kiln::BuildLogConfig("/tmp/x.log");
  EXPECT_EQ(config.level, 2);
  EXPECT_FALSE(config.verbose);
  EXPECT_TRUE(config.category_levels.empty());
  EXPECT_EQ(config.flush_interval_seconds, 0);
  EXPECT_EQ(config.file, "/tmp/x.log");
}

TEST_F(LogConfigTest, BuildReadsEveryLogSetting) {
  struct Row {
    const char* level_text;
    int level;
  };
  const Row rows[] = {{"trace", 0}, {"debug", 1}, {"WARN", 3}, {"warning", 3}, {"err", 4},
                      {"critical", 5}, {"off", 6}, {"4", 4}, {"loud", 2}, {"7", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level_text);
    ASSERT_TRUE(SetFlagByName("log_level", row.level_text));
    EXPECT_EQ(kiln::BuildLogConfig({}).level, row.level);
  }
  SetFlagByName("log_verbose", "yes");
  SetFlagByName("log_flush_interval", "5");
  SetFlagByName("log_categories", "cpu=trace, vel=4");
  kiln::LogConfig config = kiln::BuildLogConfig({});
  EXPECT_TRUE(config.verbose);
  EXPECT_EQ(config.flush_interval_seconds, 5);
  EXPECT_EQ(config.category_levels, (std::map<std::string, int>{{"cpu", 0}, {"vel", 4}}));
  SetFlagByName("log_flush_interval", "-3");
  EXPECT_EQ(kiln::BuildLogConfig({}).flush_interval_seconds, 0);
}

TEST_F(LogConfigTest, OverridesApplyOnlyCommandLineAndEnvironmentValues) {
  tavel::test::ScratchDir dir;
  tavel::test::WriteFile(dir / "s.toml", "log_level = \"error\"\nlog_verbose = true\nlog_flush_interval = 9\n"
                                         "log_categories = \"core=off\"\n");
  ASSERT_TRUE(LoadConfig(dir / "s.toml"));
  tavel::test::RunInit({"--log_level=debug", "--log_categories=cpu=critical"}, {"KILN_LOG_FLUSH_INTERVAL=2"});
  ApplyEnvironment();

  // What the application decided after building the configuration.
  kiln::LogConfig config;
  config.level = 5;
  config.verbose = false;
  config.flush_interval_seconds = 30;
  config.category_levels = {{"core", 2}, {"vel", 3}};
  kiln::ApplyLogCvarOverrides(config);
  EXPECT_EQ(config.level, 1);                  // command line
  EXPECT_EQ(config.flush_interval_seconds, 2);  // environment
  EXPECT_FALSE(config.verbose);                // from the file only: left alone
  EXPECT_EQ(config.category_levels, (std::map<std::string, int>{{"core", 2}, {"cpu", 5}, {"vel", 3}}));
}

}  // namespace
