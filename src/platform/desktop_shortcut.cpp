#include "platform/desktop.h"

namespace vel::platform {

bool CreateDesktopShortcut(const std::filesystem::path&, std::string_view, std::string& error) {
  error = "desktop shortcuts are only made on Windows and Linux";
  return false;
}

bool RemoveDesktopShortcut(std::string_view) { return false; }

}  // namespace vel::platform
