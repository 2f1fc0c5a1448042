// Shared between the runtime's content files.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace kiln::content::internal {
// A drive or root name as a key: "Save:\\" -> "save".
inline std::string DriveKey(std::string_view drive) {
  std::string key(drive);
  while (!key.empty() && (key.back() == '\\' || key.back() == '/' || key.back() == ':')) key.pop_back();
  std::transform(key.begin(), key.end(), key.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
  return key;
}
// Forgets the package roots Create mounted (a new run's table starts empty).
void ForgetMounts();
}  // namespace kiln::content::internal
