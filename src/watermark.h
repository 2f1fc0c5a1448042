// Debug read-outs in the top-left corner and, with vel_watermark on, the
// build's identity in the bottom-right corner, on ImGui's foreground list.
#pragma once

#include <string>
#include <vector>

#include "kiln/ui/imgui_drawer.h"

namespace vel::ui {

class WatermarkOverlay final : public kiln::ui::ImGuiDialog {
 public:
  explicit WatermarkOverlay(kiln::ui::ImGuiDrawer* drawer);
  ~WatermarkOverlay() override;
  void OnDraw(ImGuiIO& io) override;

  // The lines of each corner, top to bottom.
  static std::vector<std::string> DebugLines();
  static std::vector<std::string> BuildLines();
};

}  // namespace vel::ui
