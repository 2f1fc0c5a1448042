// The desktop mode of the display that holds the window, and the render
// height, presets and frame cap suggested for it.
#pragma once

#include <cstdint>

namespace vel::platform {

// Width and height in pixels, refresh in whole hertz; all 0 when unknown.
struct Display {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refresh = 0;
};

// The display of an SDL window (null: the first window, else the primary display).
Display DisplayFor(void* window);
// 720, 1080 or 1440.
unsigned AutoRenderHeight(const Display& display);
// "720p" or "1080p".
const char* AutoResolutionPreset(const Display& display);
// "4:3", "16:10", "16:9", "21:9" or "32:9".
const char* AutoAspectPreset(const Display& display);
// Frames per second.
unsigned AutoFrameRateLimit(const Display& display);

}  // namespace vel::platform
