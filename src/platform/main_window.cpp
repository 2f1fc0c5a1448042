#include <SDL.h>

#include "platform/desktop.h"

namespace vel::platform {

namespace {
// Window ids worth probing. The main window is made first and lives for the
// whole run, so its id is the lowest live one and lies near the start.
constexpr Uint32 kLastProbedWindowId = 1024;
}  // namespace

void RaiseMainWindow() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  // SDL2 has no window list (SDL_GetWindows): it numbers windows from 1 upward
  // in creation order, so SDL_GetWindowFromID over the ids, lowest first,
  // finds the application's first live window.
  for (Uint32 id = 1; id <= kLastProbedWindowId; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) {
      SDL_RaiseWindow(window);
      return;
    }
  }
}

}  // namespace vel::platform
