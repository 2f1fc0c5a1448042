// Helpers of the platform tests: environment changes undone at scope end,
// fresh temporary folders, and running the helper program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavel::test {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A fresh empty folder, removed with its contents at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path Write(const std::filesystem::path& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// A child process running the helper program with args, in folder cwd, its
// standard output readable through stdout_fd.
struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;
};
Child StartHelper(const std::vector<std::string>& args, const std::filesystem::path& cwd);
// Reads one line of the child's output (without the newline); empty at end.
std::string ReadLine(int fd);
// Waits for the child; its exit status as waitpid gives it.
int WaitFor(pid_t pid);
// Exit status of running a shell command (-1 when it did not exit normally).
int RunCommand(const std::string& command);

}  // namespace tavel::test
