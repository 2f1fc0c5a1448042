#include "kiln/ui/binds.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "kiln/ui/window.h"

namespace kiln::ui {

namespace {

struct Bind {
  std::string label;
  std::function<void()> fn;
  std::shared_ptr<std::string> key;  // the setting's storage
};

std::map<std::string, Bind, std::less<>>& Binds() {
  static std::map<std::string, Bind, std::less<>> binds;
  return binds;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string KeyName(int32_t key_code) {
  if (key_code == SDLK_BACKQUOTE) return "Backtick";
  const char* name = SDL_GetKeyName(key_code);
  return name ? name : "";
}

int32_t KeyCodeFromName(std::string_view name) {
  if (SameName(name, "Backtick")) return SDLK_BACKQUOTE;
  if (name.empty()) return 0;
  const SDL_Keycode code = SDL_GetKeyFromName(std::string(name).c_str());
  return code == SDLK_UNKNOWN ? 0 : code;
}

bool RegisterBind(std::string_view name, std::string_view key, std::string_view label, std::function<void()> fn) {
  auto& binds = Binds();
  if (binds.find(name) != binds.end()) return false;
  Bind bind{std::string(label), std::move(fn), std::make_shared<std::string>(key)};
  // The bind's key is a setting, so the settings file and the command line
  // can move it; a setting of that name from elsewhere is left alone.
  cvar::FlagEntry entry;
  entry.name = std::string(name);
  entry.type = cvar::kTypeString;
  entry.category = "Binds";
  entry.description = std::string(label);
  entry.default_value = std::string(key);
  std::weak_ptr<std::string> storage = bind.key;
  entry.setter = [storage](const std::string& value) {
    if (auto key = storage.lock()) *key = value;
    return true;
  };
  entry.getter = [storage] {
    auto key = storage.lock();
    return key ? *key : std::string();
  };
  cvar::RegisterFlag(std::move(entry));
  binds.emplace(std::string(name), std::move(bind));
  return true;
}

void UnregisterBind(std::string_view name) {
  auto& binds = Binds();
  auto it = binds.find(name);
  if (it == binds.end()) return;
  binds.erase(it);
  cvar::UnregisterFlag(name);
}

bool DispatchBind(const KeyEvent& event) {
  if (event.repeat) return false;
  const std::string name = KeyName(event.key_code);
  if (name.empty()) return false;
  std::vector<std::function<void()>> matched;
  for (auto& [bind_name, bind] : Binds()) {
    if (SameName(*bind.key, name)) matched.push_back(bind.fn);
  }
  // Run after the walk: a bind may register or remove binds.
  for (auto& fn : matched) fn();
  return !matched.empty();
}

}  // namespace kiln::ui
