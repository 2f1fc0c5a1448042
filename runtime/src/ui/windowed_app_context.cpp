#include "kiln/ui/windowed_app_context.h"

#include <SDL.h>

#include <algorithm>

#include "kiln/logging.h"
#include "kiln/ui/window.h"

namespace kiln::ui {

namespace {
std::atomic<SDLWindowedAppContext*> g_current{nullptr};
}

WindowedAppContext::WindowedAppContext() : ui_thread_(std::this_thread::get_id()) {}

bool WindowedAppContext::Enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_closed_) return false;
    pending_.push_back(std::move(fn));
  }
  NotifyUILoop();
  return true;
}

bool WindowedAppContext::CallInUIThread(std::function<void()> fn) { return Enqueue(std::move(fn)); }

bool WindowedAppContext::CallInUIThreadDeferred(std::function<void()> fn) { return Enqueue(std::move(fn)); }

bool WindowedAppContext::CallInUIThreadSynchronous(std::function<void()> fn) {
  if (IsInUIThread()) {
    fn();
    return true;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  if (!Enqueue([fn = std::move(fn), wait] {
        fn();
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->cv.notify_all();
      })) {
    return false;
  }
  std::unique_lock lock(wait->mutex);
  // The queue may be closed while we wait (the loop ended): then the call
  // never runs, so stop waiting once that is certain.
  while (!wait->done) {
    wait->cv.wait_for(lock, std::chrono::milliseconds(20));
    std::lock_guard queue_lock(queue_mutex_);
    if (queue_closed_ && !wait->done && pending_.empty()) return false;
  }
  return true;
}

void WindowedAppContext::ExecutePendingFunctionsFromUIThread(bool repeat_until_empty) {
  do {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_mutex_);
      batch.swap(pending_);
    }
    if (batch.empty()) return;
    for (auto& fn : batch) fn();
  } while (repeat_until_empty);
}

void WindowedAppContext::QuitFromUIThread(int exit_code) {
  if (!quit_requested_.exchange(true)) exit_code_ = exit_code;
  NotifyUILoop();
}

void WindowedAppContext::CloseQueue() {
  std::lock_guard lock(queue_mutex_);
  queue_closed_ = true;
}

void WindowedAppContext::RegisterWindow(Window* window) { windows_.push_back(window); }

void WindowedAppContext::UnregisterWindow(Window* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

SDLWindowedAppContext::SDLWindowedAppContext() {
  SDLWindowedAppContext* expected = nullptr;
  g_current.compare_exchange_strong(expected, this);
}

SDLWindowedAppContext::~SDLWindowedAppContext() {
  CloseQueue();
  SDLWindowedAppContext* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  if (initialized_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

SDLWindowedAppContext* SDLWindowedAppContext::current() { return g_current.load(); }

bool SDLWindowedAppContext::Initialize() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    KILN_LOG_ERROR(core, "SDL could not start its video part: {}", SDL_GetError());
    return false;
  }
  initialized_ = true;
  wake_event_type_ = SDL_RegisterEvents(1);
  if (wake_event_type_ == static_cast<uint32_t>(-1)) {
    KILN_LOG_ERROR(core, "SDL has no user event left for the UI queue");
    return false;
  }
  return true;
}

void SDLWindowedAppContext::NotifyUILoop() {
  if (!initialized_ || wake_event_type_ == 0) return;
  SDL_Event event{};
  event.type = wake_event_type_;
  SDL_PushEvent(&event);
}

void SDLWindowedAppContext::Dispatch(const SDL_Event& event) {
  uint32_t window_id = 0;
  switch (event.type) {
    case SDL_WINDOWEVENT:
      window_id = event.window.windowID;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      window_id = event.key.windowID;
      break;
    case SDL_QUIT:
      // SIGINT and SIGTERM (SDL turns them into this event unless the
      // program handles them itself) end the loop; a
      // window's own close already went through its listeners.
      QuitFromUIThread(0);
      return;
    default:
      return;
  }
  // A listener may destroy windows: look the window up each time.
  for (Window* window : windows_) {
    if (window->sdl_window_id() == window_id) {
      window->HandleEvent(event);
      return;
    }
  }
}

int SDLWindowedAppContext::RunMainMessageLoop() {
  loop_running_ = true;
  while (!quit_requested_) {
    ExecutePendingFunctionsFromUIThread();
    if (quit_requested_) break;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100)) {
      do {
        if (event.type != wake_event_type_) Dispatch(event);
      } while (!quit_requested_ && SDL_PollEvent(&event));
    }
  }
  loop_running_ = false;
  return exit_code_;
}

}  // namespace kiln::ui
