// The tavel program end to end, each run in its own folder under SDL's dummy
// video driver (no display needed).
#include <gtest/gtest.h>

#include <fstream>

#include "process_util.h"

namespace {

using tavel::test::MakeProgramFolder;
using tavel::test::ReadFile;
using tavel::test::RunProcess;

// The run's log: the first numbered file in the folder's "logs". Runs use
// `env` so their lock folder replaces an inherited one.
std::string FirstLog(const std::filesystem::path& folder) { return ReadFile(folder / "logs" / "tavel_001.log"); }

tavel::test::ProcessResult RunTavel(const std::filesystem::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"SDL_VIDEODRIVER=dummy", "XDG_RUNTIME_DIR=" + folder.string(), (folder / "tavel").string()});
  return RunProcess("env", args);
}

TEST(Program, StartupFailureEndsWithOneAndLogsTheBoxText) {
  const auto folder = MakeProgramFolder("startup_failure");
  const auto missing = folder / "no_such_game";
  // A named folder without the game: start-up looks for an install, finds
  // none, and cannot show the installer without the renderer.
  const auto r = RunTavel(folder, {"--game_data_root=" + missing.string()});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const std::string log = FirstLog(folder);
  EXPECT_NE(log.find("[vel] [warning] [install] " + missing.string() + " holds no Default.xex"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[vel] [error] Fatal: tavel - renderer init failed - Failed to initialize the renderer."),
            std::string::npos)
      << log;
}

TEST(Program, MissingGameRootAndMissingImageAreReported) {
  const auto folder = MakeProgramFolder("no_image");
  auto r = RunTavel(folder, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(FirstLog(folder).find("[install] no game folder and no recorded install"), std::string::npos);

  // A game folder with its image: the runtime is built and the image load
  // fails (XEX loading is not built yet).
  std::filesystem::create_directories(folder / "game");
  std::ofstream(folder / "game" / "default.xex") << "not an image";
  std::ofstream(folder / "game" / "Default.xex") << "not an image";
  std::filesystem::remove_all(folder / "logs");
  r = RunTavel(folder, {"--game_data_root=" + (folder / "game").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(FirstLog(folder).find("Failed to load XEX (game:\\default.xex)"), std::string::npos) << FirstLog(folder);
}

TEST(Program, VerboseLogLevelCases) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool debug_lines;
  } cases[] = {
      {"verbose_info", {"--log_level=info", "--log_verbose"}, true},
      {"verbose_warn", {"--log_level=warn", "--log_verbose"}, false},
      {"plain_info", {"--log_level=info"}, false},
  };
  for (const auto& c : cases) {
    const auto folder = MakeProgramFolder(c.name);
    const auto r = RunTavel(folder, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    const std::string log = FirstLog(folder);
    // "tavel starting" is a debug line: shown at trace, hidden at warn and info.
    EXPECT_EQ(log.find("tavel starting") != std::string::npos, c.debug_lines) << c.name << "\n" << log;
    // The error of the failed start-up is there at every one of these levels.
    EXPECT_NE(log.find("Failed to initialize the renderer."), std::string::npos) << c.name;
  }
}

TEST(Program, LibrariesAreFoundBesideTheProgramOnly) {
  // The search path names the program's own folder, never the absolute
  // build folder, whose libraries would win over the installed ones.
  for (const char* file : {"tavel", "libtavel_GameLogic.so"}) {
    const auto r = RunProcess("readelf", {"-d", (std::filesystem::path(TAVEL_BUILD_DIR) / file).string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Library runpath: [$ORIGIN]"), std::string::npos) << file << "\n" << r.output;
    EXPECT_EQ(r.output.find("rpath"), std::string::npos) << file << "\n" << r.output;
    EXPECT_EQ(r.output.find(TAVEL_BUILD_DIR), std::string::npos) << file << "\n" << r.output;
  }
}

}  // namespace
