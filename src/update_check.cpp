#include "update_check.h"

#include <fstream>
#include <mutex>

#include "kiln/cvar.h"

KILN_DEFINE_bool(vel_update_apply, true, "Copy newer builds over install", "HollowClock/Config");

namespace vel::platform {

namespace {
std::mutex g_mutex;
std::optional<InstallUpdate> g_last_update;  // never filled on this platform
}  // namespace

void UpdateInstalledCopy(const std::filesystem::path&) {}

std::optional<InstallUpdate> LastInstallUpdate() {
  std::lock_guard lock(g_mutex);
  return g_last_update;
}

std::optional<BuildIdentity> ReadBuildIdentity(const std::filesystem::path& program) {
  std::ifstream in(program.parent_path() / "build_stamp.txt", std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const size_t end = line.find_last_not_of(" \t\r\n");
  line.erase(end == std::string::npos ? 0 : end + 1);
  if (line.empty()) return std::nullopt;
  BuildIdentity identity;
  identity.stamp = line;
  return identity;
}

}  // namespace vel::platform
