#include "command_line.h"

#include <spdlog/sinks/basic_file_sink.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "log_files.h"
#include "platform/folders.h"

namespace vel::startup {

std::string HelpText() {
  return "Usage: tavel [options] [game folder]\n"
         "       tavel [options] mods <command> [arguments]\n"
         "\n"
         "Options are --name=value; a bool option alone (--name) means true. A bool\n"
         "takes 1, 0, true, false, yes or no. KILN_<NAME>=value in the environment\n"
         "sets an option as well; the command line wins.\n"
         "\n" +
         kiln::cvar::DescribeOptions();
}

void PrintHelp() {
  std::fputs(HelpText().c_str(), stdout);
  std::fflush(stdout);
}

void EndOnOptionErrors(const std::vector<std::string>& errors) {
  for (const auto& error : errors) std::fprintf(stderr, "tavel: %s\n", error.c_str());
  std::fprintf(stderr, "tavel: nothing was started; tavel --help lists the options\n");
  std::fflush(stderr);
  // Logging is not set up yet: the run's log file gets the lines alone
  // (standard error has them already, in plain words).
  try {
    const std::filesystem::path file = RotateLogFiles(LogFolder(platform::ProgramDir()));
    kiln::AddSink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false));
  } catch (const spdlog::spdlog_ex&) {
    // No log file: standard error is all there is.
  }
  for (const auto& error : errors) KILN_LOG_ERROR(vel, "[options] {}", error);
  KILN_LOG_ERROR(vel, "[options] nothing was started; tavel --help lists the options");
  kiln::FlushLogging();
  std::_Exit(2);
}

}  // namespace vel::startup
