// Message boxes over SDL2.
//
// Linux has no system alert that works without an event loop, so a simple box
// asked for off the main thread goes to the UI thread when the message loop
// runs (the caller waits for it) and is otherwise written to standard error.
// Either way the message was logged first; nothing is dropped silently.
#include "platform/fatal_dialog.h"

#include <SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "kiln/logging.h"
#include "kiln/ui/message_box.h"
#include "kiln/ui/windowed_app_context.h"

namespace vel::platform {

namespace {

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

// Starts SDL's video part when it is not running; true when it did here.
bool PrepareMessageBox() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      KILN_LOG_WARN(vel, "[dialog] no usable dialog backend ({}); the message above is log-only", SDL_GetError());
      return false;
    }
    if (const char* driver = SDL_GetCurrentVideoDriver()) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    return true;
  }
  if (const char* driver = SDL_GetCurrentVideoDriver()) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
  return false;
}

void ShowOnThisThread(uint32_t flags, const std::string& title, const std::string& message) {
  kiln::MessageBoxScope scope((flags & SDL_MESSAGEBOX_ERROR) != 0);
  const bool started = PrepareMessageBox();
  if (SDL_ShowSimpleMessageBox(flags, title.c_str(), message.c_str(), nullptr) != 0) {
    KILN_LOG_WARN(vel, "[dialog] {} could not be shown: {}", title, SDL_GetError());
  }
  if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void ShowModal(uint32_t flags, std::string_view title, std::string_view message) {
  const std::string t(title), m(message);
  if (OnMainThread()) {
    ShowOnThisThread(flags, t, m);
    return;
  }
  // Hand the box to the UI thread and wait until the user dismisses it. A UI
  // thread that does not take it up within two seconds (busy, or waiting on
  // this very thread) gets it cancelled, so a crashing thread never hangs.
  struct Handoff {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool abandoned = false;
    bool done = false;
  };
  auto handoff = std::make_shared<Handoff>();
  auto* context = kiln::ui::SDLWindowedAppContext::current();
  if (context && context->IsMessageLoopRunning() &&
      context->CallInUIThread([flags, t, m, handoff] {
        {
          std::lock_guard lock(handoff->mutex);
          if (handoff->abandoned) return;
          handoff->started = true;
          handoff->cv.notify_all();
        }
        ShowOnThisThread(flags, t, m);
        std::lock_guard lock(handoff->mutex);
        handoff->done = true;
        handoff->cv.notify_all();
      })) {
    std::unique_lock lock(handoff->mutex);
    if (handoff->cv.wait_for(lock, std::chrono::seconds(2), [&] { return handoff->started; })) {
      handoff->cv.wait(lock, [&] { return handoff->done; });
      return;
    }
    handoff->abandoned = true;
  }
  // No UI thread to show it: standard error is the user's last channel.
  std::fprintf(stderr, "%s: %s\n", t.c_str(), m.c_str());
  std::fflush(stderr);
}

bool ShowChoice(std::string_view title, std::string_view message, std::string_view first, std::string_view second,
                uint32_t flags, kiln::ui::Window* window) {
  const std::string t(title), m(message), a(first), b(second);
  SDL_Window* parent = nullptr;
  if (window) {
    // The first window SDL knows (ids start at 1).
    for (uint32_t id = 1; id < 64 && !parent; ++id) parent = SDL_GetWindowFromID(id);
  }
  SDL_MessageBoxButtonData buttons[2] = {
      {0, 1, a.c_str()},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, b.c_str()},
  };
  SDL_MessageBoxData data{};
  data.flags = flags;
  data.window = parent;
  data.title = t.c_str();
  data.message = m.c_str();
  data.numbuttons = 2;
  data.buttons = buttons;
  int chosen = -1;
  kiln::MessageBoxScope scope((flags & SDL_MESSAGEBOX_ERROR) != 0);
  if (SDL_ShowMessageBox(&data, &chosen) != 0) {
    KILN_LOG_WARN(vel, "[dialog] {} could not be shown: {}", t, SDL_GetError());
    return false;
  }
  return chosen == 1;
}

}  // namespace

void ShowFatalError(std::string_view title, std::string_view message) {
  // Counted as a showing error box from before its line is logged, so a
  // SIGTERM that arrives while the box is still being set up already ends
  // with the box's status.
  kiln::MessageBoxScope scope(true);
  KILN_LOG_ERROR(vel, "Fatal: {} - {}", title, message);
  ShowModal(SDL_MESSAGEBOX_ERROR, title, message);
}

void ShowWarning(std::string_view title, std::string_view message) {
  KILN_LOG_WARN(vel, "{} - {}", title, message);
  ShowModal(SDL_MESSAGEBOX_WARNING, title, message);
}

void ShowInfo(std::string_view title, std::string_view message) {
  KILN_LOG_INFO(vel, "{} - {}", title, message);
  ShowModal(SDL_MESSAGEBOX_INFORMATION, title, message);
}

bool ShowConfirm(std::string_view title, std::string_view message) {
  KILN_LOG_INFO(vel, "{} - {}", title, message);
  return ShowChoice(title, message, "Yes", "No", SDL_MESSAGEBOX_WARNING, nullptr);
}

bool ShowQuestion(std::string_view title, std::string_view message) {
  KILN_LOG_INFO(vel, "{} - {}", title, message);
  return ShowChoice(title, message, "Yes", "No", SDL_MESSAGEBOX_INFORMATION, nullptr);
}

bool ShowFatalErrorWithAction(std::string_view title, std::string_view message, std::string_view action,
                              kiln::ui::Window* window) {
  KILN_LOG_ERROR(vel, "Fatal: {} - {}", title, message);
  return ShowChoice(title, message, action, "Quit", SDL_MESSAGEBOX_ERROR, window);
}

}  // namespace vel::platform
