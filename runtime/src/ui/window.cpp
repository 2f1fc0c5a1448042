#include "kiln/ui/window.h"

#include <SDL.h>

#include <algorithm>

#include "kiln/logging.h"
#include "kiln/ui/graphics.h"
#include "kiln/ui/windowed_app_context.h"

namespace kiln::ui {

Window::Window(WindowedAppContext& context, std::string_view title, uint32_t desired_width,
               uint32_t desired_height)
    : context_(context), title_(title), desired_width_(desired_width), desired_height_(desired_height) {
  context_.RegisterWindow(this);
}

Window::~Window() {
  presenter_.reset();
  if (sdl_window_) SDL_DestroyWindow(sdl_window_);
  context_.UnregisterWindow(this);
}

bool Window::Open() {
  if (sdl_window_) return true;
  const int display = std::max(0, std::min(monitor_, SDL_GetNumVideoDisplays() - 1));
  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN;
  sdl_window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                                 SDL_WINDOWPOS_CENTERED_DISPLAY(display), static_cast<int>(desired_width_),
                                 static_cast<int>(desired_height_), flags);
  if (!sdl_window_) {
    KILN_LOG_ERROR(core, "[window] SDL_CreateWindow failed: {}", SDL_GetError());
    return false;
  }
  sdl_window_id_ = SDL_GetWindowID(sdl_window_);
  has_focus_ = (SDL_GetWindowFlags(sdl_window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  if (fullscreen_) ApplyFullscreen();
  for (auto* listener : std::vector(listeners_)) listener->OnResize(*this);
  return true;
}

void Window::Close() {
  if (!sdl_window_) return;
  for (auto* listener : std::vector(listeners_)) listener->OnClosing(*this);
  presenter_.reset();
  SDL_DestroyWindow(sdl_window_);
  sdl_window_ = nullptr;
  sdl_window_id_ = 0;
}

void Window::RequestClose() {
  for (auto* listener : std::vector(listeners_)) {
    if (!listener->OnCloseRequested(*this)) return;
  }
  Close();
}

void Window::SetTitle(std::string_view title) {
  title_ = title;
  if (sdl_window_) SDL_SetWindowTitle(sdl_window_, title_.c_str());
}

void Window::ApplyFullscreen() {
  if (!sdl_window_) return;
  // Borderless desktop full screen: the mode of the display stays as it is.
  SDL_SetWindowFullscreen(sdl_window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void Window::SetFullscreen(bool fullscreen) {
  fullscreen_ = fullscreen;
  ApplyFullscreen();
}

void Window::RefreshFullscreen() { ApplyFullscreen(); }

void Window::SetMonitor(int monitor) {
  monitor_ = monitor;
  if (!sdl_window_) return;
  const int display = std::max(0, std::min(monitor_, SDL_GetNumVideoDisplays() - 1));
  SDL_SetWindowPosition(sdl_window_, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
  ApplyFullscreen();
}

void Window::SetDesiredSize(uint32_t width, uint32_t height) {
  desired_width_ = width;
  desired_height_ = height;
  if (sdl_window_ && !fullscreen_) SDL_SetWindowSize(sdl_window_, static_cast<int>(width), static_cast<int>(height));
}

uint32_t Window::physical_width() const {
  if (!sdl_window_) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(sdl_window_, &w, &h);
  return static_cast<uint32_t>(std::max(w, 0));
}

uint32_t Window::physical_height() const {
  if (!sdl_window_) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(sdl_window_, &w, &h);
  return static_cast<uint32_t>(std::max(h, 0));
}

float Window::dpi() const {
  if (!sdl_window_) return 0.0f;
  float ddpi = 0, hdpi = 0, vdpi = 0;
  if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(sdl_window_), &ddpi, &hdpi, &vdpi) != 0) return 0.0f;
  return hdpi;
}

void Window::AddListener(WindowListener* listener) { listeners_.push_back(listener); }

void Window::RemoveListener(WindowListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void Window::AddInputListener(WindowInputListener* listener, int priority) {
  auto it = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                         [&](const InputEntry& e) { return e.priority < priority; });
  input_listeners_.insert(it, InputEntry{listener, priority});
}

void Window::RemoveInputListener(WindowInputListener* listener) {
  input_listeners_.erase(std::remove_if(input_listeners_.begin(), input_listeners_.end(),
                                        [&](const InputEntry& e) { return e.listener == listener; }),
                         input_listeners_.end());
}

void Window::SetPresenter(std::unique_ptr<Presenter> presenter) { presenter_ = std::move(presenter); }

std::unique_ptr<Presenter> Window::TakePresenter() { return std::move(presenter_); }

void Window::HandleEvent(const SDL_Event& event) {
  auto listeners = listeners_;
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        RequestClose();
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        for (auto* l : listeners) l->OnResize(*this);
        break;
      case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        for (auto* l : listeners) l->OnDpiChanged(*this);
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        has_focus_ = true;
        for (auto* l : listeners) l->OnGotFocus(*this);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        has_focus_ = false;
        for (auto* l : listeners) l->OnLostFocus(*this);
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        for (auto* l : listeners) l->OnMinimized(*this);
        break;
      case SDL_WINDOWEVENT_RESTORED:
        for (auto* l : listeners) l->OnRestored(*this);
        break;
      default:
        break;
    }
    return;
  }
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
    KeyEvent key;
    key.key_code = event.key.keysym.sym;
    key.shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
    key.ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
    key.alt = (event.key.keysym.mod & KMOD_ALT) != 0;
    key.repeat = event.key.repeat != 0;
    for (auto entry : std::vector(input_listeners_)) {
      if (event.type == SDL_KEYDOWN) {
        entry.listener->OnKeyDown(key);
      } else {
        entry.listener->OnKeyUp(key);
      }
      if (key.handled) break;
    }
  }
}

}  // namespace kiln::ui
