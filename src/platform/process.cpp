#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "kiln/filesystem.h"
#include "kiln/logging.h"
#include "platform/instance_lock.h"

namespace vel::platform {

namespace {

// The process's own argument vector as the kernel keeps it (NUL-terminated
// entries, empty arguments included).
std::vector<std::string> ProcessArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace

bool SpawnReplacement(const std::filesystem::path& executable) {
  detail::ReleaseInstanceLock();

  // The child changes folder before execv, so a relative path would no longer
  // name the same file there.
  std::error_code ec;
  std::filesystem::path program = std::filesystem::absolute(executable, ec);
  if (ec) program = executable;

  // Everything the child needs is built before fork: after it, the child of a
  // threaded process may only make async-signal-safe calls.
  std::vector<std::string> args = ProcessArguments();
  if (args.empty()) args.emplace_back();
  args[0] = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string folder = program.parent_path().string();

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(folder.c_str()) != 0) {
      // The copy still starts; it then runs in the inherited folder.
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    const int error = errno;
    KILN_LOG_ERROR(vel, "[process] fork failed for {} (errno {})", program.string(), error);
    AcquireInstanceLock();
    return false;
  }
  return true;
}

bool RelaunchSelf() { return SpawnReplacement(kiln::filesystem::GetExecutablePath()); }

}  // namespace vel::platform
