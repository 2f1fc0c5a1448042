// Start-up of the tavel program end to end: each run in its own folder with
// its own lock folder, under SDL's offscreen video driver unless it needs a
// display (then under its own Xvfb).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "process_util.h"

namespace fs = std::filesystem;

namespace {

using tavel::test::MakeProgramFolder;
using tavel::test::ProcessResult;
using tavel::test::ReadFile;
using tavel::test::RunProcess;

std::vector<std::string> Env(const fs::path& folder, std::vector<std::string> more = {}) {
  std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "XDG_RUNTIME_DIR=" + folder.string(), "DISPLAY="};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

std::string Log(const fs::path& folder, int number = 1) {
  return ReadFile(folder / "logs" / fmt::format("tavel_{:03d}.log", number));
}

// Runs the program with the variables set (replacing inherited values, which
// an appended environment entry would not).
ProcessResult RunTavel(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> all = env;
  all.push_back(program.string());
  all.insert(all.end(), args.begin(), args.end());
  return RunProcess("env", all);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A game folder holding a stand-in Default.xex (the image itself is never
// loaded by these runs).
fs::path MakeGame(const fs::path& root) {
  fs::create_directories(root / "hc");
  std::ofstream(root / "hc" / "Default.xex") << "stand-in";
  return root / "hc";
}

TEST(ProgramStartup, FreshMachineWithoutAGame) {
  const auto folder = MakeProgramFolder("startup_fresh");
  const auto r = RunTavel(folder / "tavel", {}, Env(folder));
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const std::string log = Log(folder);
  for (const char* line : {"[vel] [info] tavel v1.0.0 [Release] linux-",
                           "installer::ReadInstallRegistry (no install record can be read): the installer is not part of this build yet",
                           "[install] no game folder and no recorded install; opening the installer",
                           "Fatal: tavel - renderer init failed - Failed to initialize the renderer."}) {
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  }
  // No settings file is written or read without an install.
  EXPECT_FALSE(fs::exists(folder / "tavel.toml"));
}

TEST(ProgramStartup, LogFilesAreNumberedAndRotated) {
  const auto folder = MakeProgramFolder("startup_rotation");
  fs::create_directories(folder / "logs");
  for (int i = 1; i <= 12; ++i) std::ofstream(folder / "logs" / fmt::format("tavel_{:03d}.log", i)) << "old";
  std::ofstream(folder / "logs" / "tavel_abc.log") << "old";
  RunTavel(folder / "tavel", {}, Env(folder));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder / "logs")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // 12 numbered + tavel_abc = 13: the four first by name go, then tavel_013 is written.
  const std::vector<std::string> expected = {"tavel_005.log", "tavel_006.log", "tavel_007.log", "tavel_008.log",
                                             "tavel_009.log", "tavel_010.log", "tavel_011.log", "tavel_012.log",
                                             "tavel_013.log", "tavel_abc.log"};
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(Has(Log(folder, 13), "tavel v1.0.0"));
}

TEST(ProgramStartup, ModsCommandWords) {
  struct Case {
    const char* word;
    bool mods;
  } cases[] = {{"mods", true}, {"MODS", true}, {"Mods", true}, {"mod", false}};
  for (const auto& c : cases) {
    const auto folder = MakeProgramFolder(std::string("startup_mods_") + c.word);
    const auto r = RunTavel(folder / "tavel", {c.word, "list"}, Env(folder));
    EXPECT_EQ(r.exit_code, 1) << c.word;
    const std::string log = Log(folder);
    // The mods command ends before the renderer and the installer.
    EXPECT_EQ(Has(log, "mods::RunCli: the mod manager is not part of this build yet"), c.mods) << c.word << log;
    EXPECT_EQ(Has(r.output, "the mods command needs the mod manager"), c.mods) << c.word;
    EXPECT_EQ(Has(log, "opening the installer"), !c.mods) << c.word;
  }
}

TEST(ProgramStartup, UninstallFailsLoudlyWhileTheInstallerIsMissing) {
  const auto folder = MakeProgramFolder("startup_uninstall");
  const auto r = RunTavel(folder / "tavel", {"--uninstall"}, Env(folder));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.output, "the uninstaller is not part of this build yet; nothing was removed")) << r.output;
}

TEST(ProgramStartup, NamedGameFolderGivesInstallRootAndProfile) {
  const auto folder = MakeProgramFolder("startup_named");
  const fs::path games = folder / "games";
  const fs::path game = MakeGame(games);
  const auto r = RunTavel(folder / "tavel", {"--game_data_root=" + game.string(), "--profile= ../My:Pro\\file. "},
                            Env(folder));
  EXPECT_EQ(r.exit_code, 1);
  const std::string log = Log(folder);
  EXPECT_TRUE(Has(log, "  profile: MyProfile (" + (games / "profiles" / "MyProfile").string() + ")")) << log;
  EXPECT_TRUE(Has(log, "[install] game folder " + game.string())) << log;
  EXPECT_TRUE(fs::is_directory(games / "profiles" / "MyProfile"));
  // The entry image was found under its own spelling.
  EXPECT_TRUE(Has(log, "[boot] entry xex is game:\\Default.xex")) << log;

  // The positional command names the folder as well; "mods" never does.
  const auto folder2 = MakeProgramFolder("startup_named_positional");
  const fs::path game2 = MakeGame(folder2 / "games");
  RunTavel(folder2 / "tavel", {game2.string()}, Env(folder2));
  EXPECT_TRUE(Has(Log(folder2), "  profile: default (" + (folder2 / "games" / "profiles" / "default").string() + ")"));
}

TEST(ProgramStartup, GameFolderWithoutImageLooksForAnInstall) {
  const auto folder = MakeProgramFolder("startup_no_image");
  fs::create_directories(folder / "empty");
  RunTavel(folder / "tavel", {"--game_data_root=" + (folder / "empty").string()}, Env(folder));
  EXPECT_TRUE(Has(Log(folder), "[install] " + (folder / "empty").string() +
                                   " holds no Default.xex; looking for an install instead"));
}

TEST(ProgramStartup, DebugSettingFromTheProfileFileIsReset) {
  const auto folder = MakeProgramFolder("startup_debug_reset");
  const fs::path game = MakeGame(folder / "games");
  const fs::path settings = folder / "games" / "profiles" / "default" / "tavel.toml";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "[\"HollowClock/Debug\"]\nvel_ach_toast_test = \"from the file\"\n";
  RunTavel(folder / "tavel", {"--game_data_root=" + game.string(), "--log_level=debug"}, Env(folder));
  EXPECT_TRUE(Has(Log(folder), "vel_ach_toast_test from the settings file is back at its default")) << Log(folder);
}

TEST(ProgramStartup, LanguageFromTheLocale) {
  struct Case {
    const char* lang;
    const char* setting;
    const char* line;
  } cases[] = {
      {"fr_FR.UTF-8", nullptr, "[language] vel_language auto -> French (XLanguage 4)"},
      {"de_DE", nullptr, "[language] vel_language auto -> German (XLanguage 3)"},
      {"pt_BR.UTF-8", nullptr, "[language] vel_language auto -> English (XLanguage 1)"},
      {"de_DE", "--vel_language=en", "[language] vel_language en -> English (XLanguage 1)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = MakeProgramFolder("startup_language_" + std::to_string(n++));
    std::vector<std::string> args;
    if (c.setting) args.push_back(c.setting);
    RunTavel(folder / "tavel", args,
               Env(folder, {std::string("LANG=") + c.lang, "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}));
    EXPECT_TRUE(Has(Log(folder), c.line)) << c.lang << "\n" << Log(folder);
  }
}

TEST(ProgramStartup, HelpListsTheOptionsAndStartsNothing) {
  for (const char* flag : {"--help", "-h"}) {
    const auto folder = MakeProgramFolder(std::string("startup_help") + flag);
    const auto r = RunTavel(folder / "tavel", {flag}, Env(folder));
    EXPECT_EQ(r.exit_code, 0) << flag;
    for (const char* line : {"Usage: tavel [options] [game folder]", "  --vel_no_installer=<bool>  (default: false)\n"
                             "      Never open the installer\n",
                             "  --profile=<string>  (default: \"default\")", "  --window_width=<int32>  (default: 1280)"}) {
      EXPECT_TRUE(Has(r.output, line)) << flag << ": " << line << "\n" << r.output;
    }
    // A command is no option.
    EXPECT_FALSE(Has(r.output, "vel_save_settings")) << flag;
    EXPECT_FALSE(fs::exists(folder / "logs")) << flag;
  }
}

TEST(ProgramStartup, WrongOptionsEndWithTwoBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--no_such_option=1"}, "unknown option --no_such_option"},
      {{"--log_level"}, "option --log_level needs a value (--log_level=<string>)"},
      {{"--window_width=wide"}, "option --window_width: 'wide' is not an accepted int32 value"},
      {{"--window_width=12px"}, "option --window_width: '12px' is not an accepted int32 value"},
      {{"--fullscreen=maybe"}, "option --fullscreen: 'maybe' is not an accepted bool value"},
      {{"--vel_save_settings"}, "--vel_save_settings is a command, not an option"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = MakeProgramFolder("startup_bad_option_" + std::to_string(n++));
    const auto r = RunTavel(folder / "tavel", c.args, Env(folder));
    EXPECT_EQ(r.exit_code, 2) << c.message << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, std::string("tavel: ") + c.message)) << r.output;
    const std::string log = Log(folder);
    EXPECT_TRUE(Has(log, std::string("[vel] [error] [options] ") + c.message)) << log;
    // Nothing else ran: no banner, no lock.
    EXPECT_FALSE(Has(log, "tavel v1.0.0")) << log;
    EXPECT_FALSE(fs::exists(folder / "tavel-single-instance.lock"));
  }
  // Well-formed values of each type start the program as usual.
  const auto folder = MakeProgramFolder("startup_good_options");
  const auto r = RunTavel(folder / "tavel", {"--window_width=-640", "--fullscreen=no", "--log_flush_interval=2"},
                          Env(folder));
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(Log(folder), "opening the installer"));
}

TEST(ProgramStartup, ClosedOutputDoesNotEndTheProgram) {
  // As in `tavel 2>&1 | head -1` once head has ended: both outputs go to a
  // pipe nobody reads.
  const auto folder = MakeProgramFolder("startup_closed_output");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::vector<std::string> args = Env(folder);
  args.insert(args.begin(), "env");
  args.push_back((folder / "tavel").string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "env", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string log = Log(folder);
  EXPECT_TRUE(Has(log, "tavel v1.0.0")) << log;
  EXPECT_TRUE(Has(log, "Fatal: tavel - renderer init failed")) << log;
}

TEST(ProgramStartup, UnreadableSettingsFileIsLoggedAndLeftAlone) {
  const auto folder = MakeProgramFolder("startup_bad_settings");
  const fs::path game = MakeGame(folder / "games");
  const fs::path settings = folder / "games" / "profiles" / "default" / "tavel.toml";
  fs::create_directories(settings.parent_path());
  const std::string broken = "[\"HollowClock/Config\"]\nvel_language = \"de\"\nvel_no_installer = = true\n";
  std::ofstream(settings) << broken;
  const auto r = RunTavel(folder / "tavel", {"--game_data_root=" + game.string()}, Env(folder));
  const std::string log = Log(folder);
  const std::string line = "[core] [error] [settings] cannot read the settings file " + settings.string() + ": ";
  EXPECT_TRUE(Has(log, line)) << log;
  EXPECT_TRUE(Has(log, "(line 3, column ")) << log;
  EXPECT_TRUE(Has(log, "none of its settings apply this run")) << log;
  EXPECT_TRUE(Has(r.output, "cannot read the settings file")) << r.output;
  // None of the file's values were taken, and the file is as it was.
  EXPECT_TRUE(Has(log, "[language] vel_language auto ->")) << log;
  EXPECT_EQ(ReadFile(settings), broken);
}

TEST(ProgramStartup, GameFolderThatCannotBeSearchedSaysWhy) {
  const auto folder = MakeProgramFolder("startup_folder_errors");
  std::ofstream(folder / "plain_file") << "not a folder";
  struct Case {
    fs::path root;
    const char* reason;
  } cases[] = {
      {folder / std::string(300, 'x'), "File name too long"},
      {folder / "plain_file" / "game", "Not a directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder / "logs");
    RunTavel(folder / "tavel", {"--game_data_root=" + c.root.string()}, Env(folder));
    const std::string log = Log(folder);
    EXPECT_TRUE(Has(log, "[install] cannot look for Default.xex in " + c.root.string() + ": " + c.reason +
                             "; looking for an install instead"))
        << log;
    EXPECT_FALSE(Has(log, "holds no Default.xex")) << log;
  }
}

// A program started in the background, ended with SIGKILL (its whole group).
struct Background {
  pid_t pid = -1;
  ~Background() { Kill(); }
  void Kill() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // The exit status of the group's first process (xvfb-run passes on the
  // program's), or -1 when it has not ended within the time.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 10 && pid > 0; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
};

// The processes of a name in a process group, a child of the group's first
// process (for "tavel": the program's own copy) first.
std::vector<pid_t> ProcessesNamed(pid_t group, const std::string& command) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (line.substr(open + 1, close - open - 1) != command || pgrp != group || state == 'Z') continue;
    const pid_t pid = std::stoi(name);
    if (parent == group) {
      found.insert(found.begin(), pid);
    } else {
      found.push_back(pid);
    }
  }
  return found;
}

std::vector<pid_t> ProgramProcesses(pid_t group) { return ProcessesNamed(group, "tavel"); }

pid_t SpawnInGroup(const std::vector<std::string>& argv_strings, const std::vector<std::string>& extra_env) {
  // "env" replaces inherited values of the variables and runs the program in
  // this very process, so the group is the program's.
  std::vector<std::string> args{"env"};
  args.insert(args.end(), extra_env.begin(), extra_env.end());
  args.insert(args.end(), argv_strings.begin(), argv_strings.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

bool HaveXvfb() { return RunProcess("sh", {"-c", "command -v xvfb-run"}).exit_code == 0; }

// A first copy waiting at its "game not installed" box on its own X display,
// with the lock in the given folder.
//
// The X authority file lives in the program folder: with a folder of its own
// in the temporary directory, xvfb-run ends with status 5 instead of the
// program's when removing that folder fails while the box's copy is still
// going away, which would hide the status these tests check.
void StartWaitingCopy(Background& first, const fs::path& program_folder, const fs::path& lock_folder) {
  const fs::path authority = program_folder / "Xauthority";
  std::ofstream{authority}.flush();
  first.pid = SpawnInGroup({"xvfb-run", "-a", "-f", authority.string(), "-s", "-screen 0 1024x768x24",
                            (program_folder / "tavel").string(), "--vel_no_installer"},
                           {"XDG_RUNTIME_DIR=" + lock_folder.string(), "SDL_VIDEODRIVER=x11"});
  ASSERT_GT(first.pid, 0);
  bool waiting = false;
  for (int i = 0; i < 300 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting = Has(Log(program_folder), "Fatal: tavel - game not installed") && !ProgramProcesses(first.pid).empty();
  }
  ASSERT_TRUE(waiting) << Log(program_folder);
}

bool WaitForLog(const fs::path& folder, const std::string& line) {
  for (int i = 0; i < 100; ++i) {
    if (Has(Log(folder), line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(ProgramStartup, KilledCopyLeavesNeitherLockNorBoxBehind) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is needed to keep a first copy waiting at a message box";
  const auto folder = MakeProgramFolder("startup_killed");
  const auto first_folder = MakeProgramFolder("startup_killed_first");
  Background first;
  StartWaitingCopy(first, first_folder, folder);
  if (HasFatalFailure()) return;
  const std::vector<pid_t> copies = ProgramProcesses(first.pid);
  ASSERT_FALSE(copies.empty());
  ASSERT_EQ(kill(copies.front(), SIGKILL), 0);

  // The copy SDL forked for the box ends with the program.
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = ProgramProcesses(first.pid).empty();
  }
  EXPECT_TRUE(gone);
  const auto next = RunTavel(folder / "tavel", {}, Env(folder));
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_FALSE(Has(Log(folder), "tavel is already running")) << Log(folder);
  EXPECT_TRUE(Has(Log(folder), "opening the installer")) << Log(folder);
}

TEST(ProgramStartup, BoxWhoseDisplayGoesAwayEndsAndTheProgramGoesOn) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is needed to keep a copy waiting at a message box";
  const auto folder = MakeProgramFolder("startup_display_gone");
  Background first;
  StartWaitingCopy(first, folder, folder);
  if (HasFatalFailure()) return;
  const std::vector<pid_t> servers = ProcessesNamed(first.pid, "Xvfb");
  ASSERT_EQ(servers.size(), 1u);
  const pid_t group = first.pid;
  kill(servers.front(), SIGKILL);
  // The box's copy leaves (rather than hang in its exit handlers), and the
  // program ends as after a dismissed box.
  EXPECT_EQ(first.Wait(10), 1);
  EXPECT_TRUE(ProgramProcesses(group).empty());
}

TEST(ProgramStartup, FaultAtTheBoxIsReportedAndEndsWithThree) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is needed to keep a copy waiting at a message box";
  const auto folder = MakeProgramFolder("startup_segv");
  Background first;
  StartWaitingCopy(first, folder, folder);
  if (HasFatalFailure()) return;
  kill(ProgramProcesses(first.pid).front(), SIGSEGV);
  ASSERT_TRUE(WaitForLog(folder, "Fatal: tavel crashed - tavel hit a fatal error and has to close.")) << Log(folder);
  const std::string log = Log(folder);
  EXPECT_TRUE(Has(log, "================ tavel host crash ================")) << log;
  EXPECT_TRUE(Has(log, "exception: ACCESS_VIOLATION @ host pc")) << log;
  // The crash box now waits in turn; ending the program keeps the crash's status.
  kill(ProgramProcesses(first.pid).front(), SIGTERM);
  EXPECT_EQ(first.Wait(10), 3);
}

TEST(ProgramStartup, TerminateEndsTheProgramWithTheStatusOfItsBox) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is needed to keep a copy waiting at a message box";
  const auto folder = MakeProgramFolder("startup_term");
  Background first;
  StartWaitingCopy(first, folder, folder);
  if (HasFatalFailure()) return;
  kill(ProgramProcesses(first.pid).front(), SIGTERM);
  // Start-up had failed: the box's status is 1.
  EXPECT_EQ(first.Wait(10), 1);
  EXPECT_TRUE(Has(Log(folder), "[quit] SIGTERM received; ending with status 1")) << Log(folder);
}

TEST(ProgramStartup, SecondCopyEndsWithOneWhileTheFirstRuns) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is needed to keep a first copy waiting at a message box";
  const auto folder = MakeProgramFolder("startup_instance");
  const auto first_folder = MakeProgramFolder("startup_instance_first");
  // The first copy waits at its fatal box (shown on its own X display) with
  // the lock held.
  Background first;
  StartWaitingCopy(first, first_folder, folder);
  if (HasFatalFailure()) return;

  const auto second = RunTavel(folder / "tavel", {}, Env(folder));
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(Has(Log(folder), "Fatal: tavel is already running - Close the running copy before starting another."))
      << Log(folder);

  first.Kill();
  const auto third = RunTavel(folder / "tavel", {}, Env(folder));
  EXPECT_EQ(third.exit_code, 1);
  const std::string log = Log(folder, 2);
  EXPECT_FALSE(Has(log, "tavel is already running")) << log;
  EXPECT_TRUE(Has(log, "opening the installer")) << log;
}

}  // namespace
