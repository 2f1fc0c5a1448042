#include "kiln/ui/message_box.h"

#include <SDL.h>

#include <string>

#include "kiln/logging.h"

namespace kiln {

bool ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view title, std::string_view message) {
  uint32_t flags = SDL_MESSAGEBOX_INFORMATION;
  if (type == SimpleMessageBoxType::kWarning) flags = SDL_MESSAGEBOX_WARNING;
  if (type == SimpleMessageBoxType::kError) flags = SDL_MESSAGEBOX_ERROR;
  const std::string t(title), m(message);
  if (SDL_ShowSimpleMessageBox(flags, t.c_str(), m.c_str(), nullptr) != 0) {
    KILN_LOG_WARN(core, "[dialog] {} could not be shown: {}", t, SDL_GetError());
    return false;
  }
  return true;
}

}  // namespace kiln
