// The profile's settings file: written from the registry through a temporary
// file that replaces it, and runtime setting defaults changed by the program.
#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "kiln/logging.h"
#include "settings/settings.h"

namespace vel::settings {

namespace {

std::mutex g_path_mutex;
std::filesystem::path g_profile_settings_path;
void (*g_before_replace_hook)(const std::filesystem::path&) = nullptr;

constexpr std::string_view kSeparator = " = ";

// The text before the first " = "; empty when the line has none.
std::string_view KeyOf(std::string_view line) {
  size_t pos = line.find(kSeparator);
  return pos == std::string_view::npos ? std::string_view() : line.substr(0, pos);
}

// Lines of the current file that set a value, by key; a later line for a key
// replaces an earlier one. A file that cannot be read counts as empty.
std::map<std::string, std::string, std::less<>> ReadOldLines(const std::filesystem::path& file) {
  std::map<std::string, std::string, std::less<>> lines;
  std::ifstream in(file);
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find(kSeparator) == std::string::npos) continue;
    lines[std::string(KeyOf(line))] = line;
  }
  return lines;
}

// A carried-over line must stay valid TOML on its own: one broken line would
// make the whole new file unreadable at the next start.
bool IsTomlLine(const std::string& line) {
  try {
    (void)toml::parse(line);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

// Writes the whole text and forces it to disk, so the rename never puts a
// short file in place of a good one.
bool WriteFileDurably(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// A settings file that does not parse held settings the program could not
// read (and so did not apply): before it is replaced it is kept beside as
// "<name>.bad" for the user. False when it cannot be kept; it must then not
// be replaced.
bool KeepUnreadableFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return true;
  try {
    (void)toml::parse_file(file.string());
    return true;
  } catch (const toml::parse_error&) {
  }
  std::filesystem::path kept = file;
  kept += ".bad";
  std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    KILN_LOG_WARN(core, "[settings] {} does not parse and cannot be kept as {}: {}; it is not replaced",
                  file.string(), kept.string(), ec.message());
    return false;
  }
  KILN_LOG_WARN(core, "[settings] {} does not parse; kept as {} before the current settings replace it",
                file.string(), kept.string());
  return true;
}

}  // namespace

void SetCvarDefault(std::string_view name, const std::string& value) {
  kiln::cvar::FlagMap& flags = kiln::cvar::GetRegistry();
  auto it = flags.find(name);
  if (it == flags.end()) return;
  kiln::cvar::FlagEntry& entry = it->second;
  bool holds_old_default = !entry.getter || entry.getter() == entry.default_value;
  entry.default_value = value;
  if (holds_old_default && entry.setter) entry.setter(value);
}

bool SaveProfileConfig(const std::filesystem::path& file) {
  auto old_lines = ReadOldLines(file);

  std::set<std::string, std::less<>> outside;  // values from the command line or the environment
  std::set<std::string, std::less<>> debug;
  for (const auto& [name, entry] : kiln::cvar::GetRegistry()) {
    if (entry.source == kiln::cvar::kSourceCommandLine || entry.source == kiln::cvar::kSourceEnvironment) {
      outside.insert(name);
    }
    if (entry.category == kDebugCategory) debug.insert(name);
  }

  std::string text;
  std::string serialized = kiln::cvar::SerializeToTOML();
  std::string_view rest = serialized;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string_view key = KeyOf(line);
    if (!key.empty() && (outside.count(key) || debug.count(key))) continue;
    text.append(line);
    text += '\n';
  }
  for (const auto& name : outside) {
    auto old = old_lines.find(name);
    if (old == old_lines.end() || debug.count(name)) continue;
    if (!IsTomlLine(old->second)) {
      KILN_LOG_WARN(core, "[settings] dropping unreadable line for {} from {}", name, file.string());
      continue;
    }
    text += old->second;
    text += '\n';
  }

  if (!KeepUnreadableFile(file)) return false;
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  if (!WriteFileDurably(temporary, text)) {
    KILN_LOG_WARN(core, "[settings] cannot write {}", temporary.string());
    return false;
  }
  if (g_before_replace_hook) g_before_replace_hook(temporary);
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    KILN_LOG_WARN(core, "[settings] cannot replace {}: {}", file.string(), ec.message());
    return false;
  }
  return true;
}

void SetProfileSettingsPath(std::filesystem::path path) {
  std::lock_guard lock(g_path_mutex);
  g_profile_settings_path = std::move(path);
}

std::filesystem::path ProfileSettingsPath() {
  std::lock_guard lock(g_path_mutex);
  return g_profile_settings_path;
}

void SetBeforeReplaceHookForTesting(void (*hook)(const std::filesystem::path&)) { g_before_replace_hook = hook; }

}  // namespace vel::settings
