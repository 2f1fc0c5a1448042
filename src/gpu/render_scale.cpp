// The internal render scale: rows chosen from the window state and
// vel_resolution, over the game's 632 rows, times vel_render_scale, clamped;
// fixed by its first use.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "gpu/quality.h"
#include "gpu/settings.h"
#include "kiln/logging.h"

namespace vel::gpu {
namespace {

uint32_t g_auto_render_height = 0;
uint32_t g_display_height = 0;

// Rows a fullscreen resolution text names; 0 when it names none.
uint32_t RowsOfResolution(const std::string& text) {
  if (text == "native") return 0;
  if (text == "display") return g_display_height != 0 ? g_display_height : g_auto_render_height;
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "4k" || t == "uhd") return 2160;
  if (t == "2k" || t == "qhd") return 1440;
  if (t == "fhd") return 1080;
  if (t == "hd") return 720;
  if (!t.empty() && t.back() == 'p') t.pop_back();
  if (t.empty()) return 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
  }
  const uint32_t v = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 10));
  return v >= 360 && v <= 4320 ? v : 0;
}

}  // namespace

void SetAutoRenderHeight(uint32_t rows) { g_auto_render_height = rows; }
void SetDisplayHeight(uint32_t rows) { g_display_height = rows; }

float ComputeRenderScale() {
  uint32_t rows = 0;
  if (!Settings::Fullscreen()) {
    rows = g_auto_render_height;
  } else {
    const std::string r = Settings::Resolution();
    if (r != "native") {
      rows = RowsOfResolution(r);
      if (rows == 0) {
        rows = g_auto_render_height;
        KILN_LOG_WARN(vel,
                      "[gpu] vel_resolution \"{}\" is not a preset (native, 720p, 900p, 1080p, 1440p, 2160p, "
                      "display); rendering at the {} rows the display suggests",
                      r, rows);
      }
    }
  }
  double scale = Settings::RenderScale();
  if (!std::isfinite(scale)) {
    // Not a number or infinite: the clamp below cannot order it.
    KILN_LOG_WARN(vel, "[gpu] vel_render_scale {} is not a finite number; using 1.0", scale);
    scale = 1.0;
  }
  double factor = (rows != 0 ? rows / 632.0 : 1.0) * scale;
  if (factor > 5.0) factor = 5.0;
  if (factor < 0.25) factor = 0.25;
  return static_cast<float>(factor);
}

float RenderScaleFactor() {
  static const float factor = ComputeRenderScale();
  return factor;
}

unsigned ScaledRenderSize(float factor, uint32_t base) {
  const long size = std::lround(factor * static_cast<float>(base));
  return size < 1 ? 1u : static_cast<unsigned>(size);
}

unsigned InternalRenderWidth() { return ScaledRenderSize(RenderScaleFactor(), kGuestRenderWidth); }
unsigned InternalRenderHeight() { return ScaledRenderSize(RenderScaleFactor(), kGuestRenderHeight); }

}  // namespace vel::gpu
