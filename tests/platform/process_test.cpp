#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/process.h"
#include "platform_test_support.h"

namespace tavel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "tavel-single-instance.lock";

// Exit status of util-linux flock trying the lock without waiting.
int FlockStatus(const fs::path& lock_file) {
  return RunCommand("flock -n '" + lock_file.string() + "' true");
}

TEST(InstanceLock, HeldWhileOwnerLivesAndFreedWhenItIsKilled) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  Child holder = StartHelper({"hold-lock"}, runtime.path());
  ASSERT_EQ(ReadLine(holder.stdout_fd), "acquired");

  const fs::path lock_file = runtime.path() / kLockName;
  EXPECT_TRUE(fs::exists(lock_file));
  EXPECT_EQ(fs::file_size(lock_file), 0u);
  EXPECT_EQ(FlockStatus(lock_file), 1);
  EXPECT_FALSE(vel::platform::AcquireInstanceLock());

  kill(holder.pid, SIGKILL);
  const int status = WaitFor(holder.pid);
  close(holder.stdout_fd);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(FlockStatus(lock_file), 0);
  EXPECT_TRUE(vel::platform::AcquireInstanceLock());
}

TEST(InstanceLock, SecondCopyIsRefusedWhileThisOneHoldsIt) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  ASSERT_TRUE(vel::platform::AcquireInstanceLock());
  // Asking again in the same process keeps the lock rather than colliding with it.
  EXPECT_TRUE(vel::platform::AcquireInstanceLock());

  Child second = StartHelper({"hold-lock"}, runtime.path());
  EXPECT_EQ(ReadLine(second.stdout_fd), "busy");
  const int status = WaitFor(second.pid);
  close(second.stdout_fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(FlockStatus(runtime.path() / kLockName), 1);
}

TEST(InstanceLock, UnusableRuntimeFolderRunsWithoutLock) {
  TempDir runtime;
  const fs::path missing = runtime.path() / "missing";
  ScopedEnv env("XDG_RUNTIME_DIR", missing.string());
  LogCapture logs;
  EXPECT_TRUE(vel::platform::AcquireInstanceLock());
  EXPECT_TRUE(logs.Contains("vel warning [process] instance lock " + (missing / kLockName).string() +
                            " unavailable (errno 2)"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST(InstanceLock, AForkedChildDoesNotKeepTheLockAfterTheOwnerEnds) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  const pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    // The owner takes the lock, forks a child that never execs (as SDL does
    // for a message box) and ends at once.
    if (!vel::platform::AcquireInstanceLock()) _exit(2);
    const pid_t child = fork();
    if (child == 0) {
      // The child reports itself once fork has returned here, that is after
      // the fork handlers ran in it, so the check below cannot overtake them.
      const pid_t self = getpid();
      [[maybe_unused]] const ssize_t n = write(pids[1], &self, sizeof self);
      sleep(30);
      _exit(0);
    }
    _exit(child > 0 ? 0 : 3);
  }
  close(pids[1]);
  pid_t child = -1;
  ASSERT_EQ(read(pids[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(pids[0]);
  const int status = WaitFor(owner);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child lives on, but the lock went with its owner.
  EXPECT_EQ(kill(child, 0), 0);
  EXPECT_EQ(FlockStatus(runtime.path() / kLockName), 0);
  kill(child, SIGKILL);
}

std::vector<std::string> ReadRecord(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.emplace_back(raw, start, end - start);
  }
  return fields;
}

TEST(SpawnReplacement, NewCopyGetsSameArgumentsStartsInProgramFolderAndTakesTheLock) {
  TempDir work;
  ScopedEnv env("XDG_RUNTIME_DIR", work.path().string());
  ScopedEnv copy_env("PLATFORM_HELPER_COPY", std::nullopt);
  const fs::path record = work.path() / "record";
  const std::vector<std::string> args = {"restart", record.string(), "two words", "", "--flag=x"};

  // Started from another folder than its own, so the new copy's folder shows.
  Child first = StartHelper(args, work.path());
  const int status = WaitFor(first.pid);
  close(first.stdout_fd);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the first copy saw no record from its replacement";

  const std::vector<std::string> fields = ReadRecord(record);
  ASSERT_EQ(fields.size(), 2 + 1 + args.size());
  const fs::path helper = fs::canonical(PLATFORM_HELPER);
  EXPECT_EQ(fs::path(fields[0]), helper.parent_path());
  EXPECT_EQ(fields[1], "1") << "the new copy could not take the lock the old one held";
  EXPECT_EQ(fs::path(fields[2]), helper);
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 3, fields.end()), args);
}

TEST(SpawnReplacement, ReleasesTheLockAndReportsExecFailureAsStatus127) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  ASSERT_TRUE(vel::platform::AcquireInstanceLock());
  ASSERT_EQ(FlockStatus(runtime.path() / kLockName), 1);

  // fork succeeds; only the child learns that execv failed.
  EXPECT_TRUE(vel::platform::SpawnReplacement(runtime.path() / "no-such-program"));
  const int status = WaitFor(-1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  EXPECT_EQ(FlockStatus(runtime.path() / kLockName), 0);
}

}  // namespace
}  // namespace tavel::test
