// Under a virtual X server the program opens its window with its title and
// size and shows the start-up error box over it.
#include <gtest/gtest.h>

#include "process_util.h"

namespace {

bool OnPath(const char* tool) { return tavel::test::RunProcess("sh", {"-c", std::string("command -v ") + tool}).exit_code == 0; }

TEST(ProgramWindow, OpensTitledWindowAndShowsTheBox) {
  for (const char* tool : {"xvfb-run", "import", "identify", "xwininfo"}) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  const auto folder = tavel::test::MakeProgramFolder("window_shot");
  const std::filesystem::path script = std::filesystem::path(TAVEL_SOURCE_DIR) / "tests" / "app" / "window_shot.sh";
  const auto shot = folder / "window.png";
  const auto r = tavel::test::RunProcess(
      "xvfb-run", {"-a", "-s", "-screen 0 1600x900x24", script.string(), (folder / "tavel").string(), shot.string()});
  EXPECT_NE(r.output.find("main 1280x720"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("box found"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
