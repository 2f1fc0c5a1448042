#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "kiln/filesystem.h"

namespace vel::platform {

namespace {

// The variable's value, or an empty string when it is unset or empty.
std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::filesystem::path ProgramDir() { return kiln::filesystem::GetExecutableFolder(); }

bool InAppBundle(const std::filesystem::path& program_dir) {
  if (program_dir.filename() != "MacOS") return false;
  const std::filesystem::path contents = program_dir.parent_path();
  if (contents.filename() != "Contents") return false;
  return contents.parent_path().extension() == ".app";
}

bool InAppBundle() { return InAppBundle(ProgramDir()); }

std::filesystem::path DataDir(const std::filesystem::path& program_dir) {
  if (InAppBundle(program_dir)) return program_dir.parent_path() / "Resources";
  return program_dir;
}

std::filesystem::path DataDir() { return DataDir(ProgramDir()); }

std::filesystem::path LaunchPath() { return kiln::filesystem::GetExecutablePath(); }

std::filesystem::path HomeDir() { return EnvValue("HOME"); }

std::filesystem::path BaseDir(const char* variable, const char* fallback) {
  if (std::string value = EnvValue(variable); !value.empty()) return value;
  if (std::string home = EnvValue("HOME"); !home.empty()) return std::filesystem::path(home) / fallback;
  return {};
}

std::filesystem::path ConfigHome() { return BaseDir("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path DataHome() { return BaseDir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path StateHome() { return BaseDir("XDG_STATE_HOME", ".local/state"); }

std::filesystem::path RuntimeDir() {
  if (std::string value = EnvValue("XDG_RUNTIME_DIR"); !value.empty()) return value;
  return "/tmp";
}

std::filesystem::path UserDir(const char* key, const char* fallback) {
  const std::string home = EnvValue("HOME");
  if (home.empty()) return {};

  // Lines of the form KEY="$HOME/Folder"; the first one with a value wins.
  const std::string prefix = std::string(key) + "=";
  std::ifstream file(ConfigHome() / "user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    constexpr std::string_view kHomeVariable = "$HOME";
    if (value.compare(0, kHomeVariable.size(), kHomeVariable) == 0) value.replace(0, kHomeVariable.size(), home);
    if (!value.empty()) return value;
  }
  return std::filesystem::path(home) / fallback;
}

}  // namespace vel::platform
