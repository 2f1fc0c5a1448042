#include "kiln/ui/imgui_drawer.h"

#include <imgui.h>

#include <algorithm>

#include "kiln/ui/graphics.h"

namespace kiln::ui {

ImGuiDialog::ImGuiDialog(ImGuiDrawer* drawer) : drawer_(drawer) {
  if (drawer_) drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
  if (drawer_) drawer_->RemoveDialog(this);
}

ImGuiDrawer::ImGuiDrawer(Window* window, size_t z_order, FontCallback fonts, StyleCallback style)
    : window_(window), z_order_(z_order) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  auto* context = ImGui::CreateContext();
  context_ = context;
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini beside the program
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  if (fonts) fonts(io.Fonts);
  if (style) style(ImGui::GetStyle(), style_);
  if (previous) ImGui::SetCurrentContext(previous);
}

ImGuiDrawer::~ImGuiDrawer() {
  auto* context = static_cast<ImGuiContext*>(context_);
  if (ImGui::GetCurrentContext() == context) ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(context);
}

void ImGuiDrawer::SetPresenterAndImmediateDrawer(Presenter* presenter, ImmediateDrawer* drawer) {
  presenter_ = presenter;
  immediate_drawer_ = drawer;
}

void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) dialogs_.push_back(dialog);
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) {
  dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), dialog), dialogs_.end());
}

void ImGuiDrawer::Draw(float width, float height, float delta_seconds) {
  if (!immediate_drawer_ || width <= 0 || height <= 0) return;
  auto* context = static_cast<ImGuiContext*>(context_);
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = delta_seconds > 0 ? delta_seconds : 1.0f / 60.0f;
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ImGui::NewFrame();
  // A dialog may close itself (and others) while drawing.
  for (auto* dialog : std::vector(dialogs_)) {
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end()) dialog->OnDraw(io);
  }
  ImGui::Render();
  immediate_drawer_->RenderDrawData(ImGui::GetDrawData());
}

bool ImGuiDrawer::CapturesInput() const {
  auto* context = static_cast<ImGuiContext*>(context_);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  const ImGuiIO& io = ImGui::GetIO();
  const bool captures = io.WantCaptureKeyboard || io.WantCaptureMouse;
  ImGui::SetCurrentContext(previous);
  return captures;
}

}  // namespace kiln::ui
