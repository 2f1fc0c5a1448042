#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/folders.h"
#include "platform_test_support.h"

namespace tavel::test {
namespace {

namespace fs = std::filesystem;
using vel::platform::UserDir;

struct UserDirsCase {
  const char* name;
  std::optional<std::string> file;  // user-dirs.dirs, nullopt: no file
  std::string expected;             // "~" stands for the home folder
};

TEST(PlatformFolders, UserDirReadsUserDirsFile) {
  const UserDirsCase cases[] = {
      {"quoted $HOME value", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "~/Dl"},
      {"empty value passed over", "XDG_DOWNLOAD_DIR=\"\"\nXDG_DOWNLOAD_DIR=/tmp/x\n", "/tmp/x"},
      {"leading blank does not match", " XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "~/Downloads"},
      {"longer key does not match", "XDG_DOWNLOAD_DIR_OLD=/tmp/old\n", "~/Downloads"},
      {"first value wins", "XDG_DOWNLOAD_DIR=/tmp/first\nXDG_DOWNLOAD_DIR=/tmp/second\n", "/tmp/first"},
      {"bare $HOME", "XDG_DOWNLOAD_DIR=$HOME\n", "~"},
      {"no file", std::nullopt, "~/Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    if (c.file) home.Write(".config/user-dirs.dirs", *c.file);
    std::string expected = c.expected;
    if (expected.starts_with("~")) expected.replace(0, 1, home.path().string());
    EXPECT_EQ(UserDir("XDG_DOWNLOAD_DIR", "Downloads"), fs::path(expected));
  }
}

TEST(PlatformFolders, UserDirReadsTheFileInConfigHome) {
  TempDir home;
  TempDir config;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
  home.Write(".config/user-dirs.dirs", "XDG_MUSIC_DIR=/tmp/wrong\n");
  config.Write("user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  EXPECT_EQ(UserDir("XDG_MUSIC_DIR", "Music"), home.path() / "Tunes");
}

TEST(PlatformFolders, WithoutHomeUserFoldersAreEmpty) {
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home_env("HOME", home);
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_TRUE(vel::platform::HomeDir().empty());
    EXPECT_TRUE(vel::platform::ConfigHome().empty());
    EXPECT_TRUE(vel::platform::DataHome().empty());
    EXPECT_TRUE(vel::platform::StateHome().empty());
    EXPECT_TRUE(UserDir("XDG_DOWNLOAD_DIR", "Downloads").empty());
    EXPECT_EQ(vel::platform::RuntimeDir(), fs::path("/tmp"));
  }
}

TEST(PlatformFolders, BaseDirsFollowVariableThenHome) {
  struct Base {
    const char* variable;
    fs::path (*get)();
    const char* fallback;
  };
  const Base bases[] = {
      {"XDG_CONFIG_HOME", vel::platform::ConfigHome, ".config"},
      {"XDG_DATA_HOME", vel::platform::DataHome, ".local/share"},
      {"XDG_STATE_HOME", vel::platform::StateHome, ".local/state"},
  };
  for (const auto& b : bases) {
    SCOPED_TRACE(b.variable);
    {
      ScopedEnv home("HOME", "/home/u");
      ScopedEnv var(b.variable, "/x/y");
      EXPECT_EQ(b.get(), fs::path("/x/y"));
    }
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
      ScopedEnv home("HOME", "/home/u");
      ScopedEnv var(b.variable, value);
      EXPECT_EQ(b.get(), fs::path("/home/u") / b.fallback);
    }
    {
      // The variable alone is enough: HOME is only the fallback's base.
      ScopedEnv home("HOME", std::nullopt);
      ScopedEnv var(b.variable, "/x/y");
      EXPECT_EQ(b.get(), fs::path("/x/y"));
    }
  }
}

TEST(PlatformFolders, RuntimeDirIsVariableOrTmp) {
  {
    ScopedEnv var("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(vel::platform::RuntimeDir(), fs::path("/run/user/1000"));
  }
  {
    ScopedEnv var("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(vel::platform::RuntimeDir(), fs::path("/tmp"));
  }
}

TEST(PlatformFolders, BundleDetectionAndDataDir) {
  struct Case {
    const char* program_dir;
    bool bundle;
    const char* data_dir;
  };
  const Case cases[] = {
      {"/A/B.app/Contents/MacOS", true, "/A/B.app/Contents/Resources"},
      {"/A/bin", false, "/A/bin"},
      {"/A/B/Contents/MacOS", false, "/A/B/Contents/MacOS"},
      {"/A/B.app/Contents/Other", false, "/A/B.app/Contents/Other"},
      {"/A/B.app/Stuff/MacOS", false, "/A/B.app/Stuff/MacOS"},
      {"/A/B.apps/Contents/MacOS", false, "/A/B.apps/Contents/MacOS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program_dir);
    EXPECT_EQ(vel::platform::InAppBundle(c.program_dir), c.bundle);
    EXPECT_EQ(vel::platform::DataDir(c.program_dir), fs::path(c.data_dir));
  }
}

TEST(PlatformFolders, PlainFolderProgramUsesItsOwnFolder) {
  // Test programs are built into <build>/tests.
  const fs::path tests_folder = fs::canonical(fs::path(TAVEL_BUILD_DIR) / "tests");
  EXPECT_EQ(vel::platform::ProgramDir(), tests_folder);
  EXPECT_EQ(vel::platform::LaunchPath().parent_path(), tests_folder);
  EXPECT_EQ(vel::platform::LaunchPath().filename(), fs::path("tests_platform"));
  EXPECT_FALSE(vel::platform::InAppBundle());
  EXPECT_EQ(vel::platform::DataDir(), tests_folder);
}

}  // namespace
}  // namespace tavel::test
