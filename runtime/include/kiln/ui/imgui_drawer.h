// The ImGui layer of a window: one ImGui context, the dialogs drawn in it
// once per frame, and the immediate drawer that renders its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct ImGuiIO;
struct ImGuiStyle;
struct ImFontAtlas;

namespace kiln::ui {

class ImGuiDrawer;
class ImmediateDrawer;
class Presenter;
class Window;

// Colours and sizes of the runtime's own dialogs beyond ImGui's style.
struct Style {
  float font_size = 16.0f;
  float overlay_alpha = 0.85f;
};

struct FrameStats {
  double fps = 0;
  double frame_ms = 0;
  uint64_t frames = 0;
};

class ImGuiDialog {
 public:
  explicit ImGuiDialog(ImGuiDrawer* drawer);
  // Removes itself from the drawer.
  virtual ~ImGuiDialog();
  ImGuiDialog(const ImGuiDialog&) = delete;
  ImGuiDialog& operator=(const ImGuiDialog&) = delete;

  ImGuiDrawer* drawer() const { return drawer_; }
  // Once per ImGui frame, on the UI thread.
  virtual void OnDraw(ImGuiIO& io) = 0;

 private:
  ImGuiDrawer* drawer_;
};

class ImGuiDrawer {
 public:
  using FontCallback = std::function<void(ImFontAtlas*)>;
  using StyleCallback = std::function<void(ImGuiStyle&, Style&)>;

  ImGuiDrawer(Window* window, size_t z_order, FontCallback fonts = {}, StyleCallback style = {});
  ~ImGuiDrawer();
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  Window* window() const { return window_; }
  size_t z_order() const { return z_order_; }
  const Style& style() const { return style_; }

  void SetPresenterAndImmediateDrawer(Presenter* presenter, ImmediateDrawer* drawer);
  Presenter* presenter() const { return presenter_; }
  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }

  void AddDialog(ImGuiDialog* dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  size_t dialog_count() const { return dialogs_.size(); }

  // One ImGui frame: every dialog's OnDraw, then the output to the immediate
  // drawer. Nothing is drawn without one.
  void Draw(float width, float height, float delta_seconds);
  // True when ImGui wants the keyboard or the mouse for itself.
  bool CapturesInput() const;

 private:
  Window* window_;
  size_t z_order_;
  Style style_;
  void* context_ = nullptr;  // ImGuiContext
  Presenter* presenter_ = nullptr;
  ImmediateDrawer* immediate_drawer_ = nullptr;
  std::vector<ImGuiDialog*> dialogs_;
};

}  // namespace kiln::ui
