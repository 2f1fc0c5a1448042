// RenderDoc's in-application interface, loaded at run time when a frame is
// to be captured, and the capture around that frame.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "gpu/diagnostics.h"
#include "gpu/settings.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

// The function table of the in-application interface, version 1.6.0, in its
// published order (entries this hook does not call are kept as untyped slots).
struct RenderDocApi160 {
  void (*GetAPIVersion)(int* major, int* minor, int* patch);
  int (*SetCaptureOptionU32)(int option, uint32_t value);
  void* SetCaptureOptionF32;
  void* GetCaptureOptionU32;
  void* GetCaptureOptionF32;
  void* SetFocusToggleKeys;
  void* SetCaptureKeys;
  void* GetOverlayBits;
  void* MaskOverlayBits;
  void* RemoveHooks;
  void* UnloadCrashHandler;
  void (*SetCaptureFilePathTemplate)(const char* path_template);
  void* GetCaptureFilePathTemplate;
  uint32_t (*GetNumCaptures)();
  uint32_t (*GetCapture)(uint32_t index, char* path, uint32_t* path_length, uint64_t* timestamp);
  void* TriggerCapture;
  void* IsTargetControlConnected;
  void* LaunchReplayUI;
  void* SetActiveWindow;
  void (*StartFrameCapture)(void* device, void* window);
  void* IsFrameCapturing;
  uint32_t (*EndFrameCapture)(void* device, void* window);
};

using GetApiFn = int (*)(int version, void** api);

RenderDocApi160* g_rdc_api = nullptr;
bool g_rdc_capturing = false;

}  // namespace

std::string RenderDocLibrary() {
  std::string library = Settings::RenderDocDll();
  if (library.size() >= 4 && library.compare(library.size() - 4, 4, ".dll") == 0) library = "librenderdoc.so";
  return library;
}

void RenderDocInit() {
  if (g_rdc_api || Settings::RenderDocFrame() <= 0) return;
  const std::string library = RenderDocLibrary();
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) handle = dlopen(library.c_str(), RTLD_NOW);
  if (!handle) {
    const char* error = dlerror();
    KILN_LOG_ERROR(vel, "[rdc] dlopen({}) failed ({})", library, error ? error : "");
    return;
  }
  auto get_api = reinterpret_cast<GetApiFn>(dlsym(handle, "RENDERDOC_GetAPI"));
  void* table = nullptr;
  if (!get_api || get_api(10600, &table) == 0 || !table) {
    KILN_LOG_ERROR(vel, "[rdc] RENDERDOC_GetAPI failed");
    return;
  }
  g_rdc_api = static_cast<RenderDocApi160*>(table);
  const std::string path = Settings::RenderDocPath();
  g_rdc_api->SetCaptureFilePathTemplate(path.c_str());
  g_rdc_api->SetCaptureOptionU32(3, 0);  // no call stacks
  g_rdc_api->SetCaptureOptionU32(8, 1);  // reference all resources
  int major = 0, minor = 0, patch = 0;
  g_rdc_api->GetAPIVersion(&major, &minor, &patch);
  KILN_LOG_INFO(vel, "[rdc] RenderDoc {}.{}.{} loaded from {}; capturing guest frame {} to {}", major, minor, patch,
                library, Settings::RenderDocFrame(), path);
}

void RenderDocFrameBoundary(uint64_t guestFrame) {
  if (!g_rdc_api) return;
  const int64_t target = Settings::RenderDocFrame();
  const int64_t frame = static_cast<int64_t>(guestFrame);
  if (!g_rdc_capturing && frame + 1 == target) {
    g_rdc_api->StartFrameCapture(nullptr, nullptr);
    g_rdc_capturing = true;
    KILN_LOG_INFO(vel, "[rdc] StartFrameCapture before guest frame {}", target);
  } else if (g_rdc_capturing && frame == target) {
    const uint32_t ok = g_rdc_api->EndFrameCapture(nullptr, nullptr);
    g_rdc_capturing = false;
    const uint32_t captures = g_rdc_api->GetNumCaptures();
    char last[512] = {};
    if (captures > 0) {
      uint32_t length = sizeof(last);
      g_rdc_api->GetCapture(captures - 1, last, &length, nullptr);
      last[sizeof(last) - 1] = '\0';
    }
    KILN_LOG_INFO(vel, "[rdc] EndFrameCapture after guest frame {} -> ok={} captures={} last={}", target, ok, captures,
                  last);
  }
}

void DrainHostDebugMessages(VideoState&, const char*) {}

}  // namespace vel::gpu
