// The FPS overlay: the game's frame rate, the engine's frame time, the host's
// frame times and live GPU statistics in a small panel, while
// show_fps_overlay is on (F8 flips it).
#pragma once

#include <cstdint>
#include <optional>

#include "kiln/ui/imgui_drawer.h"

struct FpsColour {
  float r, g, b;
};

class FpsOverlayDialog final : public kiln::ui::ImGuiDialog {
 public:
  explicit FpsOverlayDialog(kiln::ui::ImGuiDrawer* drawer);
  void OnDraw(ImGuiIO& io) override;
  // Adds or removes the dialog when the enabled flag changed since last time.
  void SyncEnabledState();

  // The game's frame rate from guest memory; none when not published or not
  // a plausible value.
  static std::optional<float> ReadFrameRate();
  // The text colour of a frame rate, by band.
  static FpsColour ColourFor(float fps);

 private:
  void DrawFpsBlock();
  void DrawGpuBlock();

  bool applied_enabled_ = true;
};

bool FpsOverlayEnabled();
