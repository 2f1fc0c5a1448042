#include "log_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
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

  std::vector<std::filesystem::path> logs;
  unsigned long highest = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->path().extension() != ".log") continue;
    const std::string stem = it->path().stem().string();
    if (stem.size() < 6 || stem.compare(0, 6, "tavel_") != 0) continue;
    logs.push_back(it->path());
    const char* first = stem.data() + 6;
    const char* last = stem.data() + stem.size();
    unsigned long number = 0;
    const auto [ptr, err] = std::from_chars(first, last, number);
    if (err == std::errc() && ptr == last && first != last) highest = std::max(highest, number);
  }
  if (logs.size() > kKeptLogFiles) {
    std::sort(logs.begin(), logs.end());
    for (size_t i = 0; i + kKeptLogFiles < logs.size(); ++i) std::filesystem::remove(logs[i], ec);
  }
  return folder / fmt::format("tavel_{:03d}.log", highest + 1);
}

}  // namespace vel::startup
