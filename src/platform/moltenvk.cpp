#include "platform/moltenvk.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "kiln/logging.h"
#include "platform/folders.h"
#include "plume/plume_types.h"

namespace vel::platform {

namespace {

bool g_done = false;
bool g_result = false;

#if defined(__APPLE__)
constexpr const char* kLibraryNames[] = {"libvulkan.1.dylib", "libvulkan.dylib", "libMoltenVK.dylib"};
#else
constexpr const char* kLibraryNames[] = {"libvulkan.so.1", "libvulkan.so"};
#endif

}  // namespace

namespace detail {

void SetDefaultEnv(const char* name, const std::string& value) {
  const char* current = std::getenv(name);
  if (current && *current) return;
  setenv(name, value.c_str(), 1);
}

std::vector<std::filesystem::path> VulkanCandidates(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> folders = {data_dir / "vulkan" / "lib"};
#if defined(__APPLE__)
  folders.push_back("/opt/homebrew/lib");
  folders.push_back("/usr/local/lib");
#endif
  std::vector<std::filesystem::path> candidates;
  for (const char* name : kLibraryNames) {
    for (const auto& folder : folders) candidates.push_back(folder / name);
#if !defined(__APPLE__)
    // Then the system loader's own search (ld.so.conf, LD_LIBRARY_PATH).
    candidates.push_back(name);
#endif
  }
  return candidates;
}

}  // namespace detail

bool PrepareMoltenVK() {
  if (g_done) return g_result;
  g_done = true;
  const std::filesystem::path vulkan_dir = DataDir() / "vulkan";
#if defined(__APPLE__)
  detail::SetDefaultEnv("MVK_CONFIG_SYNCHRONOUS_QUEUE_SUBMITS", "1");
  detail::SetDefaultEnv("MVK_CONFIG_SEMAPHORE_SUPPORT_STYLE", "3");
  detail::SetDefaultEnv("MVK_CONFIG_PRESENT_WITH_COMMAND_BUFFER", "1");
  const std::filesystem::path icd = vulkan_dir / "share" / "vulkan" / "icd.d" / "MoltenVK_icd.json";
#else
  // A driver description shipped beside the program is used the same way.
  const std::filesystem::path icd = vulkan_dir / "share" / "vulkan" / "icd.d" / "icd.json";
#endif
  std::error_code ec;
  const bool has_icd = std::filesystem::exists(icd, ec);
  if (has_icd) {
    detail::SetDefaultEnv("VK_DRIVER_FILES", icd.string());
    detail::SetDefaultEnv("VK_ICD_FILENAMES", icd.string());
  }
  for (const auto& candidate : detail::VulkanCandidates(DataDir())) {
    const bool bare = !candidate.has_parent_path();
    if (!bare && !std::filesystem::exists(candidate, ec)) continue;
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      // A bare name that the system does not have is not worth a warning.
      if (!bare) KILN_LOG_WARN(vel, "[mvk] {} did not load: {}", candidate.string(), dlerror());
      continue;
    }
    if (!dlsym(handle, "vkGetInstanceProcAddr")) {
      KILN_LOG_WARN(vel, "[mvk] {} did not load: it has no vkGetInstanceProcAddr", candidate.string());
      dlclose(handle);
      continue;
    }
    // Kept loaded for the life of the process; volk (in the GPU device)
    // resolves its entry points from this loader.
    KILN_LOG_INFO(vel, "[mvk] Vulkan runtime {} ({})", candidate.string(),
                  has_icd ? "ICD " + icd.string() : std::string("system ICD search"));
    g_result = true;
    return true;
  }
  KILN_LOG_ERROR(vel, "[mvk] no Vulkan runtime: neither {}/lib nor the system library path holds libvulkan.so.1 "
                 "(install libvulkan1 and a Vulkan driver)", vulkan_dir.string());
  return false;
}

bool GetMetalRenderWindow(plume::RenderWindow& window, NativeWindowHandles* native) {
  SDL_Window* sdl_window = nullptr;
  for (uint32_t id = 1; id < 64 && !sdl_window; ++id) sdl_window = SDL_GetWindowFromID(id);
  if (!sdl_window) {
    KILN_LOG_ERROR(vel, "No SDL window exists yet");
    return false;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_window, &info)) {
    KILN_LOG_ERROR(vel, "The SDL window exposed no native window for the Vulkan surface: {}", SDL_GetError());
    return false;
  }
  NativeWindowHandles handles;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    handles.kind = NativeWindowHandles::Kind::kX11;
    handles.display = info.info.x11.display;
    handles.x11_window = info.info.x11.window;
  }
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
  if (info.subsystem == SDL_SYSWM_WAYLAND) {
    handles.kind = NativeWindowHandles::Kind::kWayland;
    handles.display = info.info.wl.display;
    handles.wayland_surface = info.info.wl.surface;
  }
#endif
  if (handles.kind == NativeWindowHandles::Kind::kNone) {
    KILN_LOG_ERROR(vel, "The SDL window exposed no X11 or Wayland window for the Vulkan surface");
    return false;
  }
  window.sdlWindow = sdl_window;
  if (native) *native = handles;
  return true;
}

}  // namespace vel::platform
