// The program's look: the interface font and the style values and colours
// given to ImGui and to the runtime's own dialogs.
#pragma once

struct ImFontAtlas;
struct ImGuiStyle;
namespace kiln::ui {
struct Style;
}

namespace vel::ui {

struct Theme {
  // The embedded interface font at 18 pixels; the atlas does not own its data.
  static void LoadFonts(ImFontAtlas* atlas);
  static void Apply(ImGuiStyle& style, kiln::ui::Style& ui_style);
};

}  // namespace vel::ui
