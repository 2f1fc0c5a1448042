#include "platform/display.h"

#include <SDL.h>

#include <cmath>

namespace vel::platform {

namespace {

struct AspectPreset {
  const char* name;
  double ratio;
};

constexpr AspectPreset kAspectPresets[] = {
    {"4:3", 4.0 / 3.0}, {"16:10", 1.6}, {"16:9", 16.0 / 9.0}, {"21:9", 7.0 / 3.0}, {"32:9", 32.0 / 9.0},
};

SDL_Window* FirstWindow() {
  // SDL2 has no window list: window ids start at 1 and rise.
  for (uint32_t id = 1; id < 64; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
  }
  return nullptr;
}

}  // namespace

Display DisplayFor(void* window) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return {};
  SDL_Window* sdl_window = window ? static_cast<SDL_Window*>(window) : FirstWindow();
  int index = sdl_window ? SDL_GetWindowDisplayIndex(sdl_window) : -1;
  // SDL2 numbers displays from 0, the primary one first.
  if (index < 0) index = 0;
  if (index >= SDL_GetNumVideoDisplays()) return {};
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(index, &mode) != 0) return {};
  // SDL2 reports the desktop mode in pixels already: the density is 1.
  Display display;
  display.width = mode.w > 0 ? static_cast<uint32_t>(mode.w) : 0;
  display.height = mode.h > 0 ? static_cast<uint32_t>(mode.h) : 0;
  display.refresh = mode.refresh_rate > 1 ? static_cast<uint32_t>(mode.refresh_rate) : 0;
  return display;
}

unsigned AutoRenderHeight(const Display& display) {
  const uint32_t height = display.height ? display.height : 1080;
  if (height < 1080) return 720;
  if (height < 1440) return 1080;
  return 1440;
}

const char* AutoResolutionPreset(const Display& display) {
  return display.height >= 1 && display.height < 1080 ? "720p" : "1080p";
}

const char* AutoAspectPreset(const Display& display) {
  if (display.width == 0 || display.height == 0) return "16:9";
  const double ratio = static_cast<double>(display.width) / static_cast<double>(display.height);
  const AspectPreset* best = &kAspectPresets[2];
  for (const AspectPreset& preset : kAspectPresets) {
    if (std::fabs(preset.ratio - ratio) < std::fabs(best->ratio - ratio)) best = &preset;
  }
  return best->name;
}

unsigned AutoFrameRateLimit(const Display& display) { return display.refresh ? display.refresh : 60; }

}  // namespace vel::platform
