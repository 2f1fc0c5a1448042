// Crash reports: each failure runs in a child process (a death test), which
// logs to its own file; the parent checks the exit status, the report, and
// that the report's addresses resolve with addr2line to the failing function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "default_image.h"
#include "kiln/filesystem.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include <spdlog/sinks/sink.h>
#include "kiln/runtime.h"
#include "platform/crash_handler.h"
#include "process_util.h"

// A guest function that makes the engine's fatal-assertion store.
KILN_GUEST_FUNCTION(test_App_FatalStore, 0) { kiln::memory::Store<uint32_t>(base, 0xCAFECAFEu, ctx.r3.u32); }

namespace {

using tavel::test::Addr2Line;
using tavel::test::ReadFile;

std::filesystem::path LogPath(const char* name) {
  const std::filesystem::path dir = std::filesystem::path(TAVEL_BUILD_DIR) / "tests" / "app_runs";
  std::filesystem::create_directories(dir);
  return dir / (std::string(name) + ".log");
}

// Child side: log to the file at every level, handlers installed, no box.
void PrepareChild(const std::filesystem::path& log) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Without a display the crash box goes to standard error instead of waiting
  // on screen for a click that never comes.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  kiln::LogConfig config;
  config.level = 0;
  config.file = log;
  kiln::InitLogging(config);
  vel::platform::InstallCrashHandler();
}

__attribute__((noinline)) void ThrowUncaughtRuntimeError() {
  throw std::runtime_error("bad thing");
}

// An exception leaving a noexcept function ends in std::terminate, as one
// escaping any thread's function does.
__attribute__((noinline)) void LetExceptionEscape() noexcept { ThrowUncaughtRuntimeError(); }

__attribute__((noinline)) void CallAbortLikeALibrary() {
  std::abort();
}

class FaultingSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).find("uncaught") != std::string_view::npos) {
      *static_cast<volatile int*>(nullptr) = 1;  // the second failure, inside the report
    }
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

std::vector<std::string> Offsets(const std::string& log, const std::regex& pattern, bool return_addresses) {
  std::vector<std::string> offsets;
  for (std::sregex_iterator it(log.begin(), log.end(), pattern), end; it != end; ++it) {
    uint64_t value = std::stoull((*it)[1].str(), nullptr, 16);
    // A return address points after the call, maybe past a noreturn call's
    // function: look one byte back.
    if (return_addresses && value > 0) value -= 1;
    offsets.push_back(fmt::format("{:#x}", value));
  }
  return offsets;
}

bool AnyResolvesTo(const std::vector<std::string>& offsets, const std::string& function) {
  const auto names = Addr2Line(kiln::filesystem::GetExecutablePath(), offsets);
  for (const auto& name : names) {
    if (name.find(function) != std::string::npos) return true;
  }
  return false;
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::string ModuleName() { return kiln::filesystem::GetExecutablePath().filename().string(); }

std::regex BacktraceFrames() { return std::regex("\\(" + ModuleName() + "\\+(0x[0-9a-f]+)\\)"); }

TEST(CrashHandler, UncaughtRuntimeErrorIsReportedAndEndsWithThree) {
  const auto log = LogPath("uncaught");
  std::filesystem::remove(log);
  EXPECT_EXIT(
      {
        PrepareChild(log);
        LetExceptionEscape();
      },
      ::testing::ExitedWithCode(3), "");
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("================ tavel host crash ================"), std::string::npos);
  EXPECT_NE(text.find(vel::platform::BuildLine()), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("\\] uncaught \\S*runtime_error\\S*: bad thing")));
  // The box text (logged first) ends with the same reason.
  EXPECT_TRUE(std::regex_search(text, std::regex("Fatal: tavel crashed - tavel hit a fatal error and has to close\\.\\s+"
                                                 "uncaught \\S*runtime_error\\S*: bad thing")));
  EXPECT_TRUE(AnyResolvesTo(Offsets(text, BacktraceFrames(), true), "ThrowUncaughtRuntimeError")) << text;
}

TEST(CrashHandler, AbortIsReportedOnceAndEndsWithThree) {
  const auto log = LogPath("abort");
  std::filesystem::remove(log);
  EXPECT_EXIT(
      {
        PrepareChild(log);
        CallAbortLikeALibrary();
      },
      ::testing::ExitedWithCode(3), "");
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("abort() called (a CRT assert, an invalid parameter, or a library giving up)"), std::string::npos);
  EXPECT_NE(text.find("abort() was called; the log has the stack."), std::string::npos);
  EXPECT_EQ(CountOf(text, "tavel host crash"), 1u);
  EXPECT_TRUE(AnyResolvesTo(Offsets(text, BacktraceFrames(), true), "CallAbortLikeALibrary")) << text;
}

TEST(CrashHandler, FaultInGuestCodeNamesHostAndGuestAddress) {
  const auto log = LogPath("guest_fault");
  std::filesystem::remove(log);
  EXPECT_EXIT(
      {
        PrepareChild(log);
        kiln::Runtime runtime(kiln::PathConfig{});
        if (kiln::StatusFailed(runtime.Setup(PPCImageConfig, kiln::RuntimeConfig{}))) std::_Exit(10);
        PPCContext ctx{};
        ctx.r3.u64 = 0x82001234u;
        test_App_FatalStore(ctx, runtime.virtual_membase());
        std::_Exit(11);
      },
      ::testing::ExitedWithCode(3), "");
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("exception: ACCESS_VIOLATION @ host pc"), std::string::npos) << text;
  EXPECT_NE(text.find("(write)"), std::string::npos);
  EXPECT_NE(text.find("guest fault VA: 0xcafecafe"), std::string::npos);
  std::smatch rva;
  ASSERT_TRUE(std::regex_search(text, rva, std::regex("faulting RVA: " + ModuleName() + "\\+(0x[0-9a-f]+)")));
  EXPECT_TRUE(AnyResolvesTo({rva[1].str()}, "test_App_FatalStore")) << text;
  EXPECT_NE(text.find("tavel crashed - tavel hit a fatal error and has to close.\n\nACCESS_VIOLATION at " + ModuleName() + "+"),
            std::string::npos);
}

TEST(CrashHandler, SecondFaultWhileReportingEndsWithThreeAndNoSecondReport) {
  const auto log = LogPath("second_fault");
  std::filesystem::remove(log);
  EXPECT_EXIT(
      {
        PrepareChild(log);
        kiln::AddSink(std::make_shared<FaultingSink>());
        LetExceptionEscape();
      },
      ::testing::ExitedWithCode(3), "");
  const std::string text = ReadFile(log);
  EXPECT_EQ(CountOf(text, "tavel host crash"), 1u);
  EXPECT_EQ(text.find("ACCESS_VIOLATION"), std::string::npos);
}

}  // namespace
