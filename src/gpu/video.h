// The GPU backend as start-up, the overlays and the quit sequence use it:
// the host rendering device, the overlay draw hook, live statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "gpu/settings.h"

namespace plume {
struct RenderDevice;
}

namespace kiln::ui {
class ImmediateDrawer;
class Window;
}  // namespace kiln::ui

namespace vel::gpu {

// Live statistics of one presented frame.
struct LiveStats {
  struct Pass {
    char name[20];
    float gpu_ms;
    uint32_t draws;
  };
  uint64_t publication = 0;
  float wall_ms = 0;
  float gpu_ms = 0;
  float capture_ms = 0;
  float wait_ms = 0;
  float draw_ms = 0;
  float record_ms = 0;
  uint32_t draws = 0;
  uint32_t resolves = 0;
  Pass passes[8] = {};
  uint32_t pass_count = 0;
};

// What the ImGui drawer draws the overlay into.
struct OverlayDrawContext {
  uint32_t width = 0;
  uint32_t height = 0;
  void* command_list = nullptr;
  void* framebuffer = nullptr;
};

using OverlayDrawHook = std::function<void(void* command_list, void* framebuffer, uint32_t width, uint32_t height)>;

std::unique_ptr<kiln::ui::ImmediateDrawer> CreateOverlayDrawer();
bool GuestShadersInit();
void PsoCachePrecache();
unsigned InternalRenderWidth();
unsigned InternalRenderHeight();
// False (and out untouched) before the first publication.
bool ReadLiveStats(LiveStats* out);
void RequestMemoryReport();
void SetOverlayDrawHook(OverlayDrawHook hook);

namespace Video {
void BeginShutdown();
bool CreateHostDevice(kiln::ui::Window* window);
// The device; null before creation.
plume::RenderDevice* HostDevice();
unsigned OutputWidth();
unsigned OutputHeight();
void PresentOverlayOnly();
void RequestResize();
void RequestShutdown();
bool IsShuttingDown();
void Shutdown();
}  // namespace Video

}  // namespace vel::gpu
