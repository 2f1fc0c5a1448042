// The application frame's own rules, in process.
#include <gtest/gtest.h>

#include <thread>

#include "kiln/app/kiln_app.h"
#include "kiln/ui/windowed_app_context.h"
#include "platform/file_dialog.h"
#include "tavel_app.h"

namespace {

TEST(AppFrame, PositionalArgumentsPairWithOptionNames) {
  kiln::ui::SDLWindowedAppContext context;
  TavelApp app(context);
  app.SetPositionalArguments({});
  EXPECT_TRUE(app.positional_args().empty());

  app.SetPositionalArguments({"mods", "list", "a", "b", "extra"});
  const std::map<std::string, std::string> expected{
      {"command", "mods"}, {"arg1", "list"}, {"arg2", "a"}, {"arg3", "b"}};
  EXPECT_EQ(app.positional_args(), expected);

  app.SetPositionalArguments({"mods"});
  EXPECT_EQ(app.positional_args().size(), 1u);
  EXPECT_EQ(app.positional_args().at("command"), "mods");
}

TEST(AppFrame, VerboseTurnsOnlyInfoIntoTrace) {
  struct Case {
    const char* level;
    bool verbose;
    const char* expected;
  } cases[] = {{"info", true, "trace"}, {"warn", true, "warn"}, {"info", false, "info"}, {"debug", true, "debug"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kiln::KilnApp::ResolveLogLevel(c.level, c.verbose), c.expected) << c.level << " " << c.verbose;
  }
}

TEST(AppFrame, GuestImagePathResolvesUnderGameRoot) {
  const std::filesystem::path root = "/games/hc";
  EXPECT_EQ(kiln::KilnApp::HostImagePath(root, "game:\\default.xex"), root / "default.xex");
  EXPECT_EQ(kiln::KilnApp::HostImagePath(root, "game:\\Default.xex"), root / "Default.xex");
  EXPECT_EQ(kiln::KilnApp::HostImagePath(root, "d:\\sub\\main.xex"), root / "sub/main.xex");
}

TEST(AppFrame, MonitorSettingParses) {
  EXPECT_EQ(kiln::KilnApp::ParseMonitor("2"), 2);
  EXPECT_EQ(kiln::KilnApp::ParseMonitor("0x10"), 16);
  EXPECT_EQ(kiln::KilnApp::ParseMonitor("1Ah"), 26);
  EXPECT_EQ(kiln::KilnApp::ParseMonitor("two"), 0);
  EXPECT_EQ(kiln::KilnApp::ParseMonitor(""), 0);
}

TEST(AppFrame, MountsCommandIsCaseInsensitive) {
  EXPECT_TRUE(TavelApp::IsCliCommand("MODS"));
  EXPECT_TRUE(TavelApp::IsCliCommand("mods"));
  EXPECT_FALSE(TavelApp::IsCliCommand("mod"));
}

TEST(UiQueue, SynchronousCallFromWorkerRunsOnUiThreadInOrder) {
  kiln::ui::SDLWindowedAppContext context;
  std::vector<int> order;
  std::thread::id ran_on;
  std::thread worker([&] {
    context.CallInUIThread([&] { order.push_back(1); });
    EXPECT_TRUE(context.CallInUIThreadSynchronous([&] {
      order.push_back(2);
      ran_on = std::this_thread::get_id();
    }));
  });
  // Stand in for the message loop until the worker's call ran.
  while (order.size() < 2) {
    context.ExecutePendingFunctionsFromUIThread();
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(FileDialog, PatternsReachTheToolInItsForm) {
  using vel::platform::detail::DialogPattern;
  EXPECT_EQ(DialogPattern(L"*.iso;*.xex"), "iso;xex");
  EXPECT_EQ(DialogPattern(L"*.*"), "*");
  EXPECT_EQ(DialogPattern(L";*.bin;"), "bin");
  EXPECT_EQ(DialogPattern(L""), "*");
  EXPECT_EQ(DialogPattern(L"*.bin;*"), "*");
}

TEST(FileDialog, ArgumentsCarryTitleAndFiltersAsSingleArguments) {
  using vel::platform::FileFilter;
  const FileFilter filters[] = {{L"Disc images", L"*.iso;*.xex"}, {L"All files", L"*.*"}};
  // A title with shell syntax stays one argument, untouched.
  const auto zenity = vel::platform::detail::DialogArguments(false, false, "a; rm -rf $HOME", filters);
  EXPECT_EQ(zenity, (std::vector<std::string>{"--file-selection", "--title=a; rm -rf $HOME",
                                              "--file-filter=Disc images | *.iso *.xex",
                                              "--file-filter=All files | *"}));
  const auto folder = vel::platform::detail::DialogArguments(false, true, "Game", {});
  EXPECT_EQ(folder, (std::vector<std::string>{"--file-selection", "--directory", "--title=Game"}));
  const auto kdialog = vel::platform::detail::DialogArguments(true, false, "Pick", filters);
  EXPECT_EQ(kdialog, (std::vector<std::string>{"--getopenfilename", ".",
                                               "Disc images (*.iso *.xex)|All files (*)", "--title", "Pick"}));
}

TEST(FileDialog, WithoutAToolThereIsNoChoice) {
  const std::string saved = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(vel::platform::ShowOpenFolderDialog(L"Game folder").has_value());
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
