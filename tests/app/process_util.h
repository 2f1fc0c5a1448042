// Helpers of the application tests: run a program with an argument vector
// and an environment, read files, resolve addresses with addr2line.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tavel::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string output;  // standard output and error
};

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& extra_env = {}) {
  ProcessResult result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& e : extra_env) env_strings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Function names (demangled) at the given offsets of an executable.
inline std::vector<std::string> Addr2Line(const std::filesystem::path& exe, const std::vector<std::string>& offsets) {
  // -i: a frame inside inlined code also names the function it is inlined in.
  std::vector<std::string> args{"-f", "-i", "-C", "-e", exe.string()};
  args.insert(args.end(), offsets.begin(), offsets.end());
  const ProcessResult r = RunProcess("addr2line", args);
  std::vector<std::string> names;
  std::istringstream lines(r.output);
  std::string function, location;
  while (std::getline(lines, function) && std::getline(lines, location)) names.push_back(function);
  return names;
}

// A private folder holding a hard link of the program and links to its
// libraries, so a run's settings file and logs stay its own.
inline std::filesystem::path MakeProgramFolder(const std::string& name) {
  const std::filesystem::path build = TAVEL_BUILD_DIR;
  const std::filesystem::path folder = build / "tests" / "app_runs" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::create_hard_link(build / "tavel", folder / "tavel");
  for (const char* lib : {"libkilnruntime.so", "libtavel_GameLogic.so"}) {
    if (std::filesystem::exists(build / lib)) std::filesystem::create_symlink(build / lib, folder / lib);
  }
  return folder;
}

}  // namespace tavel::test
