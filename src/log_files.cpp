#include "log_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"

namespace vel::startup {

std::filesystem::path LogFolder(const std::filesystem::path& program_dir) {
  const std::filesystem::path home = platform::HomeDir();
  if (platform::InAppBundle(program_dir) && !home.empty()) return home / "Library" / "Logs" / "tavel";
  return program_dir / "logs";
}

std::filesystem::path RotateLogFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  // Each file with its number, when its name has one.
  struct LogFile {
    std::filesystem::path path;
    std::optional<unsigned long> number;
  };
  std::vector<LogFile> logs;
  unsigned long highest = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->path().extension() != ".log") continue;
    const std::string stem = it->path().stem().string();
    if (stem.size() < 6 || stem.compare(0, 6, "tavel_") != 0) continue;
    LogFile log{it->path(), std::nullopt};
    const char* first = stem.data() + 6;
    const char* last = stem.data() + stem.size();
    unsigned long number = 0;
    const auto [ptr, err] = std::from_chars(first, last, number);
    if (err == std::errc() && ptr == last && first != last) {
      log.number = number;
      highest = std::max(highest, number);
    }
    logs.push_back(std::move(log));
  }
  if (logs.size() > kKeptLogFiles) {
    // Oldest first: numbered files by their number (as text, tavel_1000
    // would sort before tavel_999 and the newest would go), then the others
    // by name, as a sort by name puts them after the digits.
    std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
      if (a.number.has_value() != b.number.has_value()) return a.number.has_value();
      if (a.number && *a.number != *b.number) return *a.number < *b.number;
      return a.path < b.path;
    });
    for (size_t i = 0; i + kKeptLogFiles < logs.size(); ++i) std::filesystem::remove(logs[i].path, ec);
  }
  return folder / fmt::format("tavel_{:03d}.log", highest + 1);
}

}  // namespace vel::startup
