// Desktop integration: the main window and desktop shortcuts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vel::platform {

// Brings the application's first window to the front. Call on the UI thread.
void RaiseMainWindow();

// Desktop shortcuts are not made on this platform: always false, with error
// set to the reason.
bool CreateDesktopShortcut(const std::filesystem::path& target, std::string_view name, std::string& error);
// Always false; does nothing.
bool RemoveDesktopShortcut(std::string_view name);

}  // namespace vel::platform
