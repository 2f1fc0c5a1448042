#include "theme.h"

#include <imgui.h>

#include "kiln/ui/imgui_drawer.h"

// The interface font, embedded in the program (DejaVu Sans, the Debian
// package fonts-dejavu-core: the metrics of the game's own interface font).
asm(R"(
  .section .rodata
  .balign 16
  .global vel_embed_fonts_interface_ttf
vel_embed_fonts_interface_ttf:
  .incbin "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
  .global vel_embed_fonts_interface_ttf_end
vel_embed_fonts_interface_ttf_end:
  .previous
)");
extern "C" const unsigned char vel_embed_fonts_interface_ttf[];
extern "C" const unsigned char vel_embed_fonts_interface_ttf_end[];

namespace vel::ui {

namespace {

ImVec4 Navy(int tone, float alpha) {
  static constexpr float kTones[5][3] = {{0.043f, 0.075f, 0.161f},
                                         {0.078f, 0.129f, 0.259f},
                                         {0.129f, 0.208f, 0.392f},
                                         {0.188f, 0.290f, 0.522f},
                                         {0.243f, 0.369f, 0.651f}};
  return ImVec4(kTones[tone][0], kTones[tone][1], kTones[tone][2], alpha);
}
ImVec4 White(float alpha) { return ImVec4(1, 1, 1, alpha); }
ImVec4 Black(float alpha) { return ImVec4(0, 0, 0, alpha); }

}  // namespace

void Theme::LoadFonts(ImFontAtlas* atlas) {
  if (!atlas) return;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  const int size = static_cast<int>(vel_embed_fonts_interface_ttf_end - vel_embed_fonts_interface_ttf);
  atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(vel_embed_fonts_interface_ttf), size, 18.0f, &config,
                              atlas->GetGlyphRangesDefault());
}

void Theme::Apply(ImGuiStyle& style, kiln::ui::Style& ui_style) {
  style.WindowRounding = 0;
  style.WindowBorderSize = 1;
  style.ChildRounding = 4;
  style.PopupRounding = 4;
  style.FrameRounding = 4;
  style.FrameBorderSize = 1;
  style.ScrollbarRounding = 4;
  style.GrabRounding = 4;
  style.TabRounding = 4;

  // Colours this ImGui does not have (the selected and dimmed tabs, links,
  // tree lines, the text cursor, the navigation cursor) are left out.
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = White(1);
  c[ImGuiCol_TextDisabled] = White(0.42f);
  c[ImGuiCol_WindowBg] = Navy(1, 1);
  c[ImGuiCol_ChildBg] = Black(0);
  c[ImGuiCol_PopupBg] = Navy(0, 0.98f);
  c[ImGuiCol_Border] = White(0.28f);
  c[ImGuiCol_BorderShadow] = Black(0);
  c[ImGuiCol_FrameBg] = White(0.08f);
  c[ImGuiCol_FrameBgHovered] = White(0.14f);
  c[ImGuiCol_FrameBgActive] = White(0.20f);
  c[ImGuiCol_TitleBg] = Navy(0, 1);
  c[ImGuiCol_TitleBgActive] = Navy(1, 1);
  c[ImGuiCol_TitleBgCollapsed] = Navy(0, 0.75f);
  c[ImGuiCol_MenuBarBg] = Navy(0, 1);
  c[ImGuiCol_ScrollbarBg] = White(0.06f);
  c[ImGuiCol_ScrollbarGrab] = White(0.24f);
  c[ImGuiCol_ScrollbarGrabHovered] = White(0.38f);
  c[ImGuiCol_ScrollbarGrabActive] = White(0.52f);
  c[ImGuiCol_CheckMark] = White(1);
  c[ImGuiCol_SliderGrab] = White(0.70f);
  c[ImGuiCol_SliderGrabActive] = White(1);
  c[ImGuiCol_Button] = Navy(1, 1);
  c[ImGuiCol_ButtonHovered] = Navy(2, 1);
  c[ImGuiCol_ButtonActive] = Navy(3, 1);
  c[ImGuiCol_Header] = Navy(2, 1);
  c[ImGuiCol_HeaderHovered] = Navy(3, 1);
  c[ImGuiCol_HeaderActive] = Navy(4, 1);
  c[ImGuiCol_Separator] = White(0.22f);
  c[ImGuiCol_SeparatorHovered] = White(0.45f);
  c[ImGuiCol_SeparatorActive] = White(0.70f);
  c[ImGuiCol_ResizeGrip] = White(0.20f);
  c[ImGuiCol_ResizeGripHovered] = White(0.45f);
  c[ImGuiCol_ResizeGripActive] = White(0.70f);
  c[ImGuiCol_TabHovered] = Navy(2, 1);
  c[ImGuiCol_Tab] = Navy(0, 1);
  c[ImGuiCol_PlotLines] = White(0.90f);
  c[ImGuiCol_PlotLinesHovered] = White(1);
  c[ImGuiCol_PlotHistogram] = White(0.75f);
  c[ImGuiCol_PlotHistogramHovered] = White(1);
  c[ImGuiCol_TableHeaderBg] = Navy(2, 1);
  c[ImGuiCol_TableBorderStrong] = White(0.30f);
  c[ImGuiCol_TableBorderLight] = White(0.16f);
  c[ImGuiCol_TableRowBg] = Black(0);
  c[ImGuiCol_TableRowBgAlt] = White(0.04f);
  c[ImGuiCol_TextSelectedBg] = White(0.22f);
  c[ImGuiCol_DragDropTarget] = White(0.90f);
  c[ImGuiCol_NavWindowingHighlight] = White(0.70f);
  c[ImGuiCol_NavWindowingDimBg] = Black(0.50f);
  c[ImGuiCol_ModalWindowDimBg] = Black(0.55f);

  // The runtime's dialog style has one colour of its own: the overlays' alpha.
  ui_style.overlay_alpha = 0.9f;
}

}  // namespace vel::ui
