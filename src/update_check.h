// The seam through which start-up asks to refresh an installed copy of the
// program with this newer build. On this platform no refresh is performed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vel::platform {

// A refresh that took place.
struct InstallUpdate {
  std::string source;   // not shown
  std::string version;  // the version now installed
  std::string folder;   // where it is installed
};

struct BuildIdentity {
  std::string name;
  std::string revision;
  std::string stamp;  // the first line of build_stamp.txt
};

// Does nothing on this platform.
void UpdateInstalledCopy(const std::filesystem::path& root);
// The recorded refresh; always empty on this platform.
std::optional<InstallUpdate> LastInstallUpdate();
// Reads "build_stamp.txt" in the folder of program: its first line, without
// trailing blanks and line ends, is the stamp. Empty when missing or blank.
std::optional<BuildIdentity> ReadBuildIdentity(const std::filesystem::path& program);

}  // namespace vel::platform
