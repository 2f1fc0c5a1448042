// The start-up pieces that need no running program: log rotation, profiles
// and install paths, the installer's record, the entry image, languages,
// display presets, the build stamp, the achievement feed and the settings
// start-up puts right.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <optional>

#include "bastion/ui/achievement_feed.h"
#include "entry_image.h"
#include "fps_overlay.h"
#include "installer/installer.h"
#include "kiln/cvar.h"
#include "kiln/ui/achievements.h"
#include "log_capture.h"
#include "log_files.h"
#include "paths.h"
#include "platform/display.h"
#include "platform/language.h"
#include "settings/settings.h"
#include "startup_settings.h"
#include "update_check.h"

namespace fs = std::filesystem;

namespace {

fs::path FreshFolder(const std::string& name) {
  const fs::path folder = fs::path(TAVEL_BUILD_DIR) / "tests" / "startup_parts" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void Touch(const fs::path& file, const std::string& text = "x") { std::ofstream(file) << text; }

TEST(LogRotation, KeepsNineOldFilesAndNumbersTheNext) {
  const fs::path folder = FreshFolder("rotation");
  for (int i = 1; i <= 12; ++i) Touch(folder / fmt::format("tavel_{:03d}.log", i));
  Touch(folder / "other.log");
  Touch(folder / "tavel_012.txt");
  EXPECT_EQ(vel::startup::RotateLogFiles(folder), folder / "tavel_013.log");
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(fs::exists(folder / fmt::format("tavel_{:03d}.log", i))) << i;
  for (int i = 4; i <= 12; ++i) EXPECT_TRUE(fs::exists(folder / fmt::format("tavel_{:03d}.log", i))) << i;
  EXPECT_TRUE(fs::exists(folder / "other.log"));
  EXPECT_TRUE(fs::exists(folder / "tavel_012.txt"));
}

TEST(LogRotation, UnnumberedFileCountsTowardsTheKeptButNotTheNumber) {
  const fs::path folder = FreshFolder("unnumbered");
  Touch(folder / "tavel_abc.log");
  EXPECT_EQ(vel::startup::RotateLogFiles(folder), folder / "tavel_001.log");
  // Nine numbered files plus tavel_abc: ten, and "tavel_abc" sorts last, so
  // the lowest-numbered one goes.
  for (int i = 1; i <= 9; ++i) Touch(folder / fmt::format("tavel_{:03d}.log", i));
  EXPECT_EQ(vel::startup::RotateLogFiles(folder), folder / "tavel_010.log");
  EXPECT_FALSE(fs::exists(folder / "tavel_001.log"));
  EXPECT_TRUE(fs::exists(folder / "tavel_abc.log"));
  // A missing folder is made; the first file is 001.
  EXPECT_EQ(vel::startup::RotateLogFiles(folder / "new"), folder / "new" / "tavel_001.log");
  EXPECT_TRUE(fs::is_directory(folder / "new"));
}

TEST(LogRotation, NumbersPastNineHundredNinetyNineSortAsNumbers) {
  const fs::path folder = FreshFolder("past_999");
  for (int i = 990; i <= 999; ++i) Touch(folder / fmt::format("tavel_{:03d}.log", i));
  // Each run writes the file it is given; the oldest numbers go, never the
  // newest (tavel_1000 sorts before tavel_990 as text).
  for (int run = 0; run < 3; ++run) {
    const fs::path next = vel::startup::RotateLogFiles(folder);
    EXPECT_EQ(next, folder / fmt::format("tavel_{}.log", 1000 + run));
    Touch(next);
  }
  for (int i = 990; i <= 1002; ++i) {
    EXPECT_EQ(fs::exists(folder / fmt::format("tavel_{:03d}.log", i)), i >= 993) << i;
  }
}

TEST(LogRotation, FolderBesideTheProgramOutsideABundle) {
  EXPECT_EQ(vel::startup::LogFolder("/opt/tavel"), fs::path("/opt/tavel/logs"));
}

TEST(Profiles, NamesAreSanitised) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" ..My:Pro\\file. ", "MyProfile"},
      {" ../My/Pro:file\\. ", "MyProfile"},
      {"...", "default"},
      {"", "default"},
      {"Ren\xC3\xA9\x65", "Ren\xC3\xA9\x65"},    // accented letters stay
      {"a\tb\x01" "c", "abc"},                     // control bytes go
      {"..\\..\\etc", "etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(vel::startup::SanitizeProfileName(c.in), c.out) << c.in;
}

TEST(Profiles, LayoutUnderAnInstallRoot) {
  const auto layout = vel::startup::LayoutFor("/games", "default");
  EXPECT_EQ(layout.profile_folder, fs::path("/games/profiles/default"));
  EXPECT_EQ(layout.cache_root, fs::path("/games/profiles/default/cache"));
  EXPECT_EQ(layout.settings_file, fs::path("/games/profiles/default/tavel.toml"));
}

TEST(Profiles, GameFolderNeedsARegularDefaultXex) {
  const fs::path folder = FreshFolder("named");
  EXPECT_FALSE(vel::startup::GameFolderWithImage(folder));
  fs::create_directories(folder / "Default.xex");
  EXPECT_FALSE(vel::startup::GameFolderWithImage(folder)) << "a folder named Default.xex is no image";
  fs::remove(folder / "Default.xex");
  Touch(folder / "Default.xex");
  EXPECT_EQ(vel::startup::GameFolderWithImage(folder), folder);
  EXPECT_FALSE(vel::startup::GameFolderWithImage(""));
}

TEST(Profiles, GameFolderErrorSaysWhatIsWrong) {
  const fs::path folder = FreshFolder("folder_errors");
  Touch(folder / "plain");
  EXPECT_FALSE(vel::startup::GameFolderError(folder)) << "no Default.xex is no error";
  EXPECT_FALSE(vel::startup::GameFolderError(folder / "missing")) << "a missing folder is no error";
  EXPECT_FALSE(vel::startup::GameFolderError(""));
  EXPECT_EQ(vel::startup::GameFolderError(folder / "plain" / "game"), std::errc::not_a_directory);
  EXPECT_EQ(vel::startup::GameFolderError(folder / std::string(300, 'x')), std::errc::filename_too_long);
  EXPECT_EQ(vel::startup::GameFolderError(folder / std::string(300, 'x')).message(), "File name too long");
}

TEST(Profiles, GameFolderErrorForAFolderThatMayNotBeSearched) {
  const fs::path folder = FreshFolder("folder_denied") / "game";
  fs::create_directories(folder);
  Touch(folder / "Default.xex");
  fs::permissions(folder, fs::perms::owner_all);
  // Root searches any folder: the check runs as an unprivileged user then,
  // in a child of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::error_code ec;
    if (geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    } else {
      fs::permissions(folder, fs::perms::none, ec);
    }
    const std::error_code error = vel::startup::GameFolderError(folder);
    _exit(error == std::errc::permission_denied && error.message() == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(vel::startup::GameFolderError(folder));
}

TEST(InstallRecord, DecidesAndSaysWhy) {
  const fs::path root = FreshFolder("record");
  fs::create_directories(root / "game");
  Touch(root / "game" / "Default.xex");
  vel::installer::InstallConfig record;
  record.install_root = root;
  record.program_version = "1.0.0";

  tavel::test::LogCapture logs;
  using vel::startup::RecordUse;
  EXPECT_EQ(vel::startup::CheckInstallRecord(std::nullopt, false), RecordUse::kNoRecord);
  EXPECT_EQ(vel::startup::CheckInstallRecord(record, false), RecordUse::kUse);
  EXPECT_EQ(vel::startup::CheckInstallRecord(record, true), RecordUse::kRepairRequested);
  EXPECT_TRUE(logs.Contains("[install] --repair: opening the installer in repair mode on " + root.string()));

  record.schema_version = 2;
  EXPECT_EQ(vel::startup::CheckInstallRecord(record, false), RecordUse::kOtherSchema);
  EXPECT_TRUE(logs.Contains("[install] the record schema 2 differs from 1; opening the installer in repair mode on " +
                            root.string()));
  EXPECT_TRUE(vel::startup::WizardRepairMode(record)) << "an unknown schema opens the wizard in repair mode";

  fs::remove(root / "game" / "Default.xex");
  record.schema_version = 1;
  EXPECT_EQ(vel::startup::CheckInstallRecord(record, false), RecordUse::kNotPresent);
  EXPECT_TRUE(logs.Contains("[install] the record names " + (root / "game").string() + " but it holds no Default.xex"));

  EXPECT_FALSE(vel::startup::WizardRepairMode(std::nullopt));
  record.install_root = root / "gone";
  EXPECT_FALSE(vel::startup::WizardRepairMode(record));
}

TEST(EntryImage, FoundWhateverTheCase) {
  const fs::path folder = FreshFolder("entry");
  std::string guest = "game:\\default.xex";
  EXPECT_FALSE(vel::startup::FindEntryImage(folder, guest));
  EXPECT_EQ(guest, "game:\\default.xex");

  fs::create_directories(folder / "DeFault.XEX");  // a folder of that name is skipped
  Touch(folder / "DEFAULT.XEX");
  EXPECT_TRUE(vel::startup::FindEntryImage(folder, guest));
  EXPECT_EQ(guest, "game:\\DEFAULT.XEX");

  // With the lower-case file present there is no walk.
  Touch(folder / "default.xex");
  guest = "game:\\default.xex";
  EXPECT_FALSE(vel::startup::FindEntryImage(folder, guest));
  EXPECT_EQ(guest, "game:\\default.xex");

  guest = "game:\\default.xex";
  EXPECT_FALSE(vel::startup::FindEntryImage(folder / "missing", guest));
  EXPECT_EQ(guest, "game:\\default.xex");
}

TEST(Languages, NamesTagsAndIds) {
  using namespace vel::platform;
  EXPECT_EQ(XLanguageFor("en"), 1u);
  EXPECT_EQ(XLanguageFor("de"), 3u);
  EXPECT_EQ(XLanguageFor("fr"), 4u);
  EXPECT_EQ(XLanguageFor("es"), 5u);
  EXPECT_EQ(XLanguageFor("it"), 6u);
  EXPECT_EQ(XLanguageFor("auto"), SystemXLanguage());
  EXPECT_EQ(XLanguageFor("pt"), SystemXLanguage());
  EXPECT_STREQ(XLanguageName(1), "English");
  EXPECT_STREQ(XLanguageName(3), "German");
  EXPECT_STREQ(XLanguageName(4), "French");
  EXPECT_STREQ(XLanguageName(5), "Spanish");
  EXPECT_STREQ(XLanguageName(6), "Italian");
  EXPECT_STREQ(XLanguageName(2), "English");
  EXPECT_STREQ(XLanguageName(99), "English");
  EXPECT_EQ(TranslationTag("de"), "de");
  EXPECT_EQ(TranslationTag("auto"), SystemLanguageTag());
}

TEST(DisplayPresets, FromTheDesktopMode) {
  using vel::platform::Display;
  struct Case {
    Display display;
    const char* aspect;
    unsigned height;
    const char* preset;
    unsigned fps;
  } cases[] = {
      {{3024, 1964, 120}, "16:10", 1440, "1080p", 120},
      {{2560, 1080, 60}, "21:9", 1080, "1080p", 60},
      {{5120, 1440, 0}, "32:9", 1440, "1080p", 60},
      {{1024, 768, 75}, "4:3", 720, "720p", 75},
      {{1920, 1080, 60}, "16:9", 1080, "1080p", 60},
      {{0, 0, 0}, "16:9", 1080, "1080p", 60},
      {{1280, 1079, 0}, "4:3", 720, "720p", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.display.width << "x" << c.display.height);
    EXPECT_STREQ(vel::platform::AutoAspectPreset(c.display), c.aspect);
    EXPECT_EQ(vel::platform::AutoRenderHeight(c.display), c.height);
    EXPECT_STREQ(vel::platform::AutoResolutionPreset(c.display), c.preset);
    EXPECT_EQ(vel::platform::AutoFrameRateLimit(c.display), c.fps);
  }
}

TEST(UpdateCheck, BuildStampAndNoRefresh) {
  const fs::path folder = FreshFolder("stamp");
  EXPECT_FALSE(vel::platform::ReadBuildIdentity(folder / "tavel"));
  Touch(folder / "build_stamp.txt", "abc \t\r\nmore\nlines\n");
  const auto identity = vel::platform::ReadBuildIdentity(folder / "tavel");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->stamp, "abc");
  Touch(folder / "build_stamp.txt", "");
  EXPECT_FALSE(vel::platform::ReadBuildIdentity(folder / "tavel"));
  Touch(folder / "build_stamp.txt", " \r\nabc\n");
  EXPECT_FALSE(vel::platform::ReadBuildIdentity(folder / "tavel"));

  for (const char* apply : {"true", "false"}) {
    kiln::cvar::SetFlagByName("vel_update_apply", apply);
    vel::platform::UpdateInstalledCopy(folder);
    EXPECT_FALSE(vel::platform::LastInstallUpdate()) << apply;
  }
}

TEST(AchievementFeed, QueueLimitsAndTakes) {
  for (int i = 0; i < 9; ++i) vel::ui::QueueAchievementToast({"banner " + std::to_string(i), 100u + i, 5u});
  char text[32];
  int32_t value = 0, image = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(vel_ach_toast_take(text, sizeof text, &value, &image)) << i;
    EXPECT_STREQ(text, ("banner " + std::to_string(i)).c_str());
    EXPECT_EQ(image, 100 + i);
    EXPECT_EQ(value, 5);
  }
  // The ninth was dropped; an empty queue writes nothing.
  std::memset(text, 'z', sizeof text);
  value = image = -7;
  EXPECT_FALSE(vel_ach_toast_take(text, sizeof text, &value, &image));
  EXPECT_EQ(text[0], 'z');
  EXPECT_EQ(value, -7);
  EXPECT_EQ(image, -7);

  // A short buffer cuts the text and ends it with a zero byte.
  vel::ui::QueueAchievementToast({"Hello", 1, 2});
  char small[4] = {'q', 'q', 'q', 'q'};
  ASSERT_TRUE(vel_ach_toast_take(small, sizeof small, nullptr, nullptr));
  EXPECT_EQ(std::string(small, 4), std::string("Hel\0", 4));

  // Null buffers still take the banner.
  vel::ui::QueueAchievementToast({"gone", 1, 2});
  EXPECT_TRUE(vel_ach_toast_take(nullptr, 0, nullptr, nullptr));
  EXPECT_FALSE(vel_ach_toast_take(nullptr, 0, nullptr, nullptr));

  // A zero capacity writes no text byte.
  vel::ui::QueueAchievementToast({"kept out", 1, 2});
  char untouched = 'u';
  EXPECT_TRUE(vel_ach_toast_take(&untouched, 0, nullptr, nullptr));
  EXPECT_EQ(untouched, 'u');
}

TEST(AchievementFeed, TestBannerAtLaunch) {
  tavel::test::LogCapture logs;
  kiln::cvar::SetFlagByName("vel_ach_toast_test", "First steps");
  vel::ui::StartAchievementFeed();
  char text[64];
  int32_t value = 0, image = 0;
  ASSERT_TRUE(vel_ach_toast_take(text, sizeof text, &value, &image));
  EXPECT_STREQ(text, "First steps");
  EXPECT_EQ(value, 10);
  EXPECT_EQ(image, 1);
  EXPECT_TRUE(logs.Contains("[ach] vel_ach_toast_test: the banner will show \"First steps\" once"));
  kiln::cvar::ResetToDefault("vel_ach_toast_test");
}

TEST(StartupSettings, RepairIsFalseWhenNextSaved) {
  kiln::cvar::SetFlagByName("repair", "true", kiln::cvar::kSourceCommandLine);
  EXPECT_TRUE(vel::startup::TakeRepairRequest());
  EXPECT_FALSE(*FLAGS_repair_storage_());
  const fs::path file = FreshFolder("repair") / "tavel.toml";
  ASSERT_TRUE(vel::settings::SaveProfileConfig(file));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("repair = false"), std::string::npos) << text;
  EXPECT_EQ(text.find("repair = true"), std::string::npos) << text;
  EXPECT_FALSE(vel::startup::TakeRepairRequest());
}

TEST(StartupSettings, DebugSettingsFromTheFileAreReset) {
  const fs::path file = FreshFolder("debug") / "tavel.toml";
  Touch(file, "[\"HollowClock/Debug\"]\nvel_ach_toast_test = \"from the file\"\n");
  ASSERT_TRUE(kiln::cvar::LoadConfig(file));
  ASSERT_EQ(kiln::cvar::GetFlagByName("vel_ach_toast_test"), "from the file");
  vel::startup::ResetDebugSettingsFromFile();
  EXPECT_EQ(kiln::cvar::GetFlagByName("vel_ach_toast_test"), "");

  // The same setting from the command line stays.
  kiln::cvar::SetFlagByName("vel_ach_toast_test", "from the command line", kiln::cvar::kSourceCommandLine);
  vel::startup::ResetDebugSettingsFromFile();
  EXPECT_EQ(kiln::cvar::GetFlagByName("vel_ach_toast_test"), "from the command line");
}

TEST(FpsOverlay, FrameRateColours) {
  auto near = [](FpsColour c, float r, float g, float b) {
    return std::fabs(c.r - r) < 1e-4f && std::fabs(c.g - g) < 1e-4f && std::fabs(c.b - b) < 1e-4f;
  };
  // 60 lies in band 59..120, moved 1/61 of the way towards white.
  const float t = 1.0f / 61.0f;
  EXPECT_TRUE(near(FpsOverlayDialog::ColourFor(60), 0.5f + 0.5f * t, 0.8f + 0.2f * t, 1.0f));
  EXPECT_TRUE(near(FpsOverlayDialog::ColourFor(119.9f), 0.5f + 0.5f * (60.9f / 61), 0.8f + 0.2f * (60.9f / 61), 1));
  // 5 is half-way from dark red to light red.
  EXPECT_TRUE(near(FpsOverlayDialog::ColourFor(5), 0.9f, 0.3f, 0.3f));
  EXPECT_TRUE(near(FpsOverlayDialog::ColourFor(500), 1, 1, 1));
}

}  // namespace
