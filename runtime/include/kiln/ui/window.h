// A top-level window of the application on SDL2, and the listeners that
// receive its events. Windows live on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace kiln::ui {

class Presenter;
class Window;
class WindowedAppContext;

struct KeyEvent {
  int32_t key_code = 0;  // SDL key code
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool repeat = false;
  bool handled = false;
};

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void OnClosing(Window&) {}
  // False keeps the window open.
  virtual bool OnCloseRequested(Window&) { return true; }
  virtual void OnResize(Window&) {}
  virtual void OnDpiChanged(Window&) {}
  virtual void OnGotFocus(Window&) {}
  virtual void OnLostFocus(Window&) {}
  virtual void OnMinimized(Window&) {}
  virtual void OnRestored(Window&) {}
};

class WindowInputListener {
 public:
  virtual ~WindowInputListener() = default;
  virtual void OnKeyDown(KeyEvent&) {}
  virtual void OnKeyUp(KeyEvent&) {}
};

class Window {
 public:
  // The DPI at which one logical unit is one pixel.
  static constexpr float kBaseDpi = 96.0f;

  Window(WindowedAppContext& context, std::string_view title, uint32_t desired_width,
         uint32_t desired_height);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowedAppContext& app_context() { return context_; }

  // Creates the SDL window (shown). False with SDL's error logged.
  bool Open();
  bool IsOpen() const { return sdl_window_ != nullptr; }
  // Destroys the SDL window after telling the listeners (OnClosing).
  void Close();
  // Asks the listeners; closes when none refuses.
  void RequestClose();

  const std::string& title() const { return title_; }
  void SetTitle(std::string_view title);
  bool IsFullscreen() const { return fullscreen_; }
  void SetFullscreen(bool fullscreen);
  // Re-applies the full-screen state (after the mode or resolution changed).
  void RefreshFullscreen();
  int monitor() const { return monitor_; }
  void SetMonitor(int monitor);
  uint32_t desired_width() const { return desired_width_; }
  uint32_t desired_height() const { return desired_height_; }
  void SetDesiredSize(uint32_t width, uint32_t height);

  // Size in pixels while open, else 0.
  uint32_t physical_width() const;
  uint32_t physical_height() const;
  // Current DPI; 0 when unknown.
  float dpi() const;
  bool HasFocus() const { return has_focus_; }
  SDL_Window* sdl_window() const { return sdl_window_; }
  uint32_t sdl_window_id() const { return sdl_window_id_; }

  void AddListener(WindowListener* listener);
  void RemoveListener(WindowListener* listener);
  // Higher priority first.
  void AddInputListener(WindowInputListener* listener, int priority);
  void RemoveInputListener(WindowInputListener* listener);

  void SetPresenter(std::unique_ptr<Presenter> presenter);
  std::unique_ptr<Presenter> TakePresenter();
  Presenter* presenter() const { return presenter_.get(); }

  // Called by the app context for SDL events of this window.
  void HandleEvent(const SDL_Event& event);

 private:
  void ApplyFullscreen();

  WindowedAppContext& context_;
  std::string title_;
  uint32_t desired_width_;
  uint32_t desired_height_;
  bool fullscreen_ = false;
  int monitor_ = 0;
  bool has_focus_ = false;
  SDL_Window* sdl_window_ = nullptr;
  uint32_t sdl_window_id_ = 0;
  std::vector<WindowListener*> listeners_;
  struct InputEntry {
    WindowInputListener* listener;
    int priority;
  };
  std::vector<InputEntry> input_listeners_;
  std::unique_ptr<Presenter> presenter_;
};

}  // namespace kiln::ui
