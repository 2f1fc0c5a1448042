#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "kiln/filesystem.h"

namespace kiln::filesystem {

std::filesystem::path GetExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

std::filesystem::path GetExecutableFolder() { return GetExecutablePath().parent_path(); }

std::filesystem::path GetUserFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace kiln::filesystem
