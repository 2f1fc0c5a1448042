// The tavel program end to end, each run in its own folder under SDL's dummy
// video driver (no display needed).
#include <gtest/gtest.h>

#include "process_util.h"

namespace {

using tavel::test::MakeProgramFolder;
using tavel::test::ReadFile;
using tavel::test::RunProcess;

const std::vector<std::string> kDummyVideo = {"SDL_VIDEODRIVER=dummy"};

TEST(Program, StartupFailureEndsWithOneAndLogsTheBoxText) {
  const auto folder = MakeProgramFolder("startup_failure");
  const auto missing = folder / "no_such_game";
  const auto r = RunProcess((folder / "tavel").string(), {"--game_data_root=" + missing.string()}, kDummyVideo);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const std::string log = ReadFile(folder / "logs" / "tavel.log");
  EXPECT_NE(log.find("[core] [error] --game_data_root does not exist: " + missing.string()), std::string::npos) << log;
}

TEST(Program, MissingGameRootAndMissingImageAreReported) {
  const auto folder = MakeProgramFolder("no_image");
  auto r = RunProcess((folder / "tavel").string(), {}, kDummyVideo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(ReadFile(folder / "logs" / "tavel.log").find("--game_data_root was not provided."), std::string::npos);

  std::filesystem::create_directories(folder / "game");
  r = RunProcess((folder / "tavel").string(), {"--game_data_root=" + (folder / "game").string()}, kDummyVideo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(ReadFile(folder / "logs" / "tavel.log")
                .find("Entrypoint XEX not found: " + (folder / "game" / "default.xex").string()),
            std::string::npos);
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
    const auto r = RunProcess((folder / "tavel").string(), c.args, kDummyVideo);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    const std::string log = ReadFile(folder / "logs" / "tavel.log");
    // "tavel starting" is a debug line: shown at trace, hidden at warn and info.
    EXPECT_EQ(log.find("tavel starting") != std::string::npos, c.debug_lines) << c.name << "\n" << log;
    // The error of the failed start-up is there at every one of these levels.
    EXPECT_NE(log.find("--game_data_root was not provided."), std::string::npos) << c.name;
  }
}

}  // namespace
