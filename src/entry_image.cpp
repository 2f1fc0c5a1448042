#include "entry_image.h"

#include <algorithm>

namespace vel::startup {

bool FindEntryImage(const std::filesystem::path& game_folder, std::string& guest_path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(game_folder / "default.xex", ec)) return false;
  for (std::filesystem::directory_iterator it(game_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    std::error_code type_ec;
    if (lower != "default.xex" || !it->is_regular_file(type_ec)) continue;
    guest_path = "game:\\" + name;
    return true;
  }
  return false;
}

}  // namespace vel::startup
