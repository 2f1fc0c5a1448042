// The application's settings and the profile's settings file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kiln/cvar.h"
#include "kiln/ui/dialogs.h"
#include "log_capture.h"
#include "settings/settings.h"
#include "settings_test_util.h"

KILN_DEFINE_bool(test_debug_switch, false, "debug switch", "HollowClock/Debug");

namespace {

using namespace kiln::cvar;
using tavel::test::ReadFile;
using tavel::test::ReadWithTomllib;
using tavel::test::RunInit;
using tavel::test::ScratchDir;
using tavel::test::WriteFile;
using vel::settings::SaveProfileConfig;

class ProfileConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavel::test::ResetAllSettings();
    vel::settings::SetProfileSettingsPath({});
  }
  void TearDown() override {
    tavel::test::ResetAllSettings();
    vel::settings::SetProfileSettingsPath({});
    vel::settings::SetBeforeReplaceHookForTesting(nullptr);
  }

  ScratchDir dir_;
  std::filesystem::path file_ = dir_ / "profiles/default/tavel.toml";
};

TEST_F(ProfileConfigTest, ApplicationSettingsAreDeclaredAsTheTableSays) {
  struct Row {
    const char* name;
    int32_t type;
    const char* category;
    const char* description;
    const char* default_text;
    int32_t lifecycle;
  };
  const Row rows[] = {
      {"gpu_plugin", 6, "GPU",
       "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU emulation", "", 0},
      {"profile", 6, "HollowClock/Config", "Active profile name", "default", 0},
      {"repair", 0, "HollowClock/Config", "Open installer in repair mode", "false", 1},
      {"vel_no_installer", 0, "HollowClock/Config", "Never open the installer", "false", 1},
      {"uninstall", 0, "HollowClock/Config", "Uninstall and keep saves", "false", 1},
      {"vel_achievement_notifications", 0, "HollowClock/Config", "Show achievement pop-ups", "true", 1},
      {"vel_background_input", 0, "HollowClock/Input", "Controller works in background", "false", 1},
      {"vel_language", 6, "HollowClock/Config", "Language the game uses", "auto", 2},
      {"vel_save_settings", 7, "HollowClock/Config", "Save settings to profile", "<command>", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto it = GetRegistry().find(row.name);
    ASSERT_NE(it, GetRegistry().end());
    const FlagEntry& e = it->second;
    EXPECT_EQ(e.type, row.type);
    EXPECT_EQ(e.category, row.category);
    EXPECT_EQ(e.description, row.description);
    EXPECT_EQ(e.default_value, row.default_text);
    EXPECT_EQ(e.lifecycle, row.lifecycle);
    EXPECT_EQ(e.getter(), row.default_text);
  }
  for (const char* name : {"game_data_root", "user_data_root", "update_data_root", "cache_root", "metadata_root",
                           "log_level", "log_verbose", "log_flush_interval", "fullscreen", "fullscreen_exclusive",
                           "monitor", "window_width", "window_height", "resolution", "kilncrt_heap_size_mb",
                           "user_language"}) {
    EXPECT_GE(GetFlagSource(name), 0) << name << " is declared by the runtime";
  }
}

TEST_F(ProfileConfigTest, SavedFileParsesWithTomllibAndHoldsTheValues) {
  SetFlagByName("vel_language", "fr \"quoted\"");
  SetFlagByName("window_width", "1920");
  SetFlagByName("vel_background_input", "true");
  ASSERT_TRUE(SaveProfileConfig(file_));
  auto leaves = ReadWithTomllib(file_);
  EXPECT_EQ(leaves["vel_language"].text, "fr \"quoted\"");
  EXPECT_EQ(leaves["window_width"].text, "1920");
  EXPECT_EQ(leaves["vel_background_input"].text, "true");
  EXPECT_EQ(leaves.count("vel_save_settings"), 0u);
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));

  tavel::test::ResetAllSettings();
  ASSERT_TRUE(LoadConfig(file_));
  EXPECT_EQ(GetFlagByName("vel_language"), "fr \"quoted\"");
  EXPECT_EQ(GetFlagByName("window_width"), "1920");
  EXPECT_EQ(GetFlagSource("window_width"), kSourceFile);
}

TEST_F(ProfileConfigTest, CommandLineValueKeepsTheFilesLine) {
  std::filesystem::create_directories(file_.parent_path());
  WriteFile(file_, "[\"HollowClock/Config\"]\nvel_language = \"de\"\nwindow_width = 800\n");
  ASSERT_TRUE(LoadConfig(file_));
  RunInit({"--vel_language=fr"});
  ASSERT_EQ(GetFlagByName("vel_language"), "fr");
  ASSERT_TRUE(SaveProfileConfig(file_));

  std::string text = ReadFile(file_);
  EXPECT_NE(text.find("vel_language = \"de\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"fr\""), std::string::npos) << text;
  auto leaves = ReadWithTomllib(file_);
  EXPECT_EQ(leaves["vel_language"].text, "de");
  EXPECT_EQ(leaves["window_width"].text, "800");
}

TEST_F(ProfileConfigTest, OutsideValueWithoutOldLineIsNotWritten) {
  tavel::test::RunInit({}, {"KILN_WINDOW_HEIGHT=1080"});
  ApplyEnvironment();
  ASSERT_EQ(GetFlagSource("window_height"), kSourceEnvironment);
  ASSERT_TRUE(SaveProfileConfig(file_));
  auto leaves = ReadWithTomllib(file_);
  EXPECT_EQ(leaves.count("window_height"), 0u);
  EXPECT_EQ(leaves.count("window_width"), 1u);
}

TEST_F(ProfileConfigTest, DebugSettingsAreNeverWritten) {
  std::filesystem::create_directories(file_.parent_path());
  WriteFile(file_, "test_debug_switch = false\n");
  RunInit({"--test_debug_switch=true"});
  ASSERT_TRUE(SaveProfileConfig(file_));
  EXPECT_EQ(ReadFile(file_).find("test_debug_switch"), std::string::npos);

  // Not from the file either when it only holds its default.
  ResetToDefault("test_debug_switch");
  ASSERT_TRUE(SaveProfileConfig(file_));
  EXPECT_EQ(ReadFile(file_).find("test_debug_switch"), std::string::npos);
}

TEST_F(ProfileConfigTest, CommentedOutLineIsNotCarriedOver) {
  std::filesystem::create_directories(file_.parent_path());
  WriteFile(file_, "#vel_language = \"de\"\n# vel_language = \"es\"\n");
  RunInit({"--vel_language=fr"});
  ASSERT_TRUE(SaveProfileConfig(file_));
  std::string text = ReadFile(file_);
  EXPECT_EQ(text.find("vel_language"), std::string::npos) << text;
}

TEST_F(ProfileConfigTest, LaterOldLineForAKeyWins) {
  std::filesystem::create_directories(file_.parent_path());
  WriteFile(file_, "vel_language = \"de\"\r\n\nvel_language = \"it\"\n");
  RunInit({"--vel_language=fr"});
  ASSERT_TRUE(SaveProfileConfig(file_));
  EXPECT_EQ(ReadWithTomllib(file_)["vel_language"].text, "it");
}

TEST_F(ProfileConfigTest, BrokenOldLineIsDroppedSoTheFileStaysReadable) {
  std::filesystem::create_directories(file_.parent_path());
  WriteFile(file_, "vel_language = de\n");
  RunInit({"--vel_language=fr"});
  tavel::test::LogCapture logs;
  ASSERT_TRUE(SaveProfileConfig(file_));
  auto leaves = ReadWithTomllib(file_);
  EXPECT_EQ(leaves.count("vel_language"), 0u);
  EXPECT_TRUE(logs.Contains("dropping unreadable line for vel_language"));
}

TEST_F(ProfileConfigTest, SetCvarDefaultFollowsOnlyAnUntouchedValue) {
  std::filesystem::create_directories(file_.parent_path());
  WriteFile(file_, "log_flush_interval = 5\n");
  ASSERT_TRUE(LoadConfig(file_));
  vel::settings::SetCvarDefault("log_flush_interval", "1");
  EXPECT_EQ(GetFlagByName("log_flush_interval"), "5");
  EXPECT_EQ(GetRegistry().at("log_flush_interval").default_value, "1");
  ResetToDefault("log_flush_interval");
  EXPECT_EQ(GetFlagByName("log_flush_interval"), "1");

  // Still at its default: the value moves with it.
  ASSERT_EQ(GetFlagByName("window_width"), "1280");
  vel::settings::SetCvarDefault("window_width", "1600");
  EXPECT_EQ(GetFlagByName("window_width"), "1600");
  vel::settings::SetCvarDefault("no_such_setting", "1");  // nothing happens
  vel::settings::SetCvarDefault("window_width", "1280");
  vel::settings::SetCvarDefault("log_flush_interval", "0");
}

TEST_F(ProfileConfigTest, SaveCommandWarnsWithoutAPath) {
  tavel::test::LogCapture logs;
  EXPECT_TRUE(InvokeCommand("vel_save_settings", ""));
  EXPECT_TRUE(logs.Contains("[settings] no profile config to save to"));
  EXPECT_FALSE(logs.Contains("saved to"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(ProfileConfigTest, SaveCommandWritesTheProfileFile) {
  vel::settings::SetProfileSettingsPath(file_);
  EXPECT_EQ(vel::settings::ProfileSettingsPath(), file_);
  SetFlagByName("vel_achievement_notifications", "false");
  tavel::test::LogCapture logs;
  EXPECT_TRUE(InvokeCommand("vel_save_settings", ""));
  EXPECT_TRUE(logs.Contains("[settings] saved to " + file_.string()));
  EXPECT_EQ(ReadWithTomllib(file_)["vel_achievement_notifications"].text, "false");
}

TEST_F(ProfileConfigTest, SaveCommandReportsNoSuccessWhenTheWriteFails) {
  std::filesystem::create_directories(file_.string() + ".tmp");
  vel::settings::SetProfileSettingsPath(file_);
  tavel::test::LogCapture logs;
  InvokeCommand("vel_save_settings", "");
  EXPECT_TRUE(logs.Contains("[settings] cannot write " + file_.string() + ".tmp"));
  EXPECT_FALSE(logs.Contains("saved to"));
}

TEST_F(ProfileConfigTest, CrashBeforeTheRenameLeavesTheOldFile) {
  std::filesystem::create_directories(file_.parent_path());
  const std::string old_text = "[\"HollowClock/Config\"]\nvel_language = \"de\"\n";
  WriteFile(file_, old_text);
  SetFlagByName("vel_language", "es");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vel::settings::SetBeforeReplaceHookForTesting([](const std::filesystem::path&) { ::kill(::getpid(), SIGKILL); });
    SaveProfileConfig(file_);
    ::_exit(0);  // not reached when the hook runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(ReadFile(file_), old_text);
  // The complete new text waits in the temporary file.
  EXPECT_EQ(ReadWithTomllib(file_.string() + ".tmp")["vel_language"].text, "es");
}

TEST_F(ProfileConfigTest, FailedRenameLeavesBothFiles) {
  // A folder in the settings file's place makes the rename fail.
  std::filesystem::create_directories(file_ / "keep");
  tavel::test::LogCapture logs;
  EXPECT_FALSE(SaveProfileConfig(file_));
  EXPECT_TRUE(logs.Contains("[settings] cannot replace " + file_.string() + ": "));
  EXPECT_TRUE(std::filesystem::is_directory(file_ / "keep"));
  ReadWithTomllib(file_.string() + ".tmp");
  EXPECT_NE(ReadFile(file_.string() + ".tmp").find("vel_language = \"auto\""), std::string::npos);
}

TEST_F(ProfileConfigTest, FileThatDoesNotParseIsKeptAsBadBeforeItIsReplaced) {
  std::filesystem::create_directories(file_.parent_path());
  const std::string broken = "[\"HollowClock/Config\"]\nvel_language = \"de\"\nvel_no_installer = = true\n";
  WriteFile(file_, broken);
  tavel::test::LogCapture logs;
  EXPECT_TRUE(SaveProfileConfig(file_));
  EXPECT_EQ(ReadFile(file_.string() + ".bad"), broken);
  EXPECT_EQ(ReadWithTomllib(file_)["vel_language"].text, "auto");
  EXPECT_TRUE(logs.Contains("[settings] " + file_.string() + " does not parse; kept as " + file_.string() + ".bad"));

  // A readable file is replaced without a copy: the .bad file stays as it was.
  SetFlagByName("vel_language", "it");
  EXPECT_TRUE(SaveProfileConfig(file_));
  EXPECT_EQ(ReadFile(file_.string() + ".bad"), broken);
  EXPECT_EQ(ReadWithTomllib(file_)["vel_language"].text, "it");
}

TEST_F(ProfileConfigTest, FileThatDoesNotParseAndCannotBeKeptIsNotReplaced) {
  std::filesystem::create_directories(file_.string() + ".bad" + "/in_the_way");
  const std::string broken = "vel_language = \n";
  WriteFile(file_, broken);
  tavel::test::LogCapture logs;
  EXPECT_FALSE(SaveProfileConfig(file_));
  EXPECT_EQ(ReadFile(file_), broken);
  EXPECT_TRUE(logs.Contains("does not parse and cannot be kept as " + file_.string() + ".bad"));
}

TEST_F(ProfileConfigTest, SettingsOverlaySavesThroughTheGivenWriter) {
  std::vector<std::filesystem::path> saved;
  kiln::ui::SettingsDialog dialog(nullptr, file_, [&saved](const std::filesystem::path& file) {
    saved.push_back(file);
    return SaveProfileConfig(file);
  });
  std::filesystem::create_directories(file_.parent_path());
  WriteFile(file_, "not = = toml\n");
  EXPECT_TRUE(dialog.Save());
  EXPECT_EQ(saved, std::vector<std::filesystem::path>{file_});
  EXPECT_EQ(ReadFile(file_.string() + ".bad"), "not = = toml\n");
}

}  // namespace
