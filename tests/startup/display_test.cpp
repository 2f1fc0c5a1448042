// The display presets of a real X screen: this test program runs itself
// under its own Xvfb at a fixed screen size and reads the desktop mode.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/display.h"
#include "process_util.h"

namespace {

TEST(DisplayOfTheScreen, ChildReadsTheDesktopMode) {
  if (!std::getenv("TAVEL_DISPLAY_CHILD")) GTEST_SKIP() << "runs under Xvfb from the test below";
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const vel::platform::Display display = vel::platform::DisplayFor(nullptr);
  std::printf("display %ux%u aspect %s height %u preset %s\n", display.width, display.height,
              vel::platform::AutoAspectPreset(display), vel::platform::AutoRenderHeight(display),
              vel::platform::AutoResolutionPreset(display));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(DisplayOfTheScreen, PresetsFollowTheScreenSize) {
  if (std::getenv("TAVEL_DISPLAY_CHILD")) GTEST_SKIP();
  if (tavel::test::RunProcess("sh", {"-c", "command -v xvfb-run"}).exit_code != 0) GTEST_SKIP() << "no xvfb-run";
  struct Case {
    const char* screen;
    const char* line;
  } cases[] = {
      {"1920x1080x24", "display 1920x1080 aspect 16:9 height 1080 preset 1080p"},
      {"2560x1080x24", "display 2560x1080 aspect 21:9 height 1080 preset 1080p"},
      {"1024x768x24", "display 1024x768 aspect 4:3 height 720 preset 720p"},
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    const auto r = tavel::test::RunProcess(
        "xvfb-run", {"-a", "-s", std::string("-screen 0 ") + c.screen, self,
                     "--gtest_filter=DisplayOfTheScreen.ChildReadsTheDesktopMode"},
        {"TAVEL_DISPLAY_CHILD=1", "SDL_VIDEODRIVER=x11"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.screen << "\n" << r.output;
  }
}

}  // namespace
