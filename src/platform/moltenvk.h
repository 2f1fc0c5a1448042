// Vulkan preparation before the host GPU device is created, and the window
// record the device presents to.
//
// macOS reaches Vulkan through MoltenVK; on Linux the system Vulkan loader
// (libvulkan.so.1) is loaded instead, from the program's data folder first.
// The MoltenVK environment defaults apply only on Apple platforms.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plume {
struct RenderWindow;
}

namespace vel::platform {

// True when a Vulkan library is loaded. The work runs once per process; later
// calls return the first call's result.
bool PrepareMoltenVK();

// Native handles of the window for a Vulkan surface (X11 or Wayland).
struct NativeWindowHandles {
  enum class Kind { kNone, kX11, kWayland } kind = Kind::kNone;
  void* display = nullptr;      // Display* or wl_display*
  unsigned long x11_window = 0; // Window
  void* wayland_surface = nullptr;
};

// Fills the record from the first SDL window (its SDL window) and the native
// handles; false with a logged reason when there is no usable window.
bool GetMetalRenderWindow(plume::RenderWindow& window, NativeWindowHandles* native = nullptr);

namespace detail {
// The candidate library paths, in the order they are tried.
std::vector<std::filesystem::path> VulkanCandidates(const std::filesystem::path& data_dir);
// Sets name to value unless it is set and not empty.
void SetDefaultEnv(const char* name, const std::string& value);
}  // namespace detail

}  // namespace vel::platform
