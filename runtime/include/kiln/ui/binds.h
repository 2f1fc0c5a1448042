// Key binds: named actions on keys. Each bind is also a string setting of
// the category "Binds" (its value the key name) so users can move it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kiln::ui {

struct KeyEvent;

// Registers a bind with its default key ("F8", "Backtick", "A", ...). False
// when the name is taken. Call on the UI thread.
bool RegisterBind(std::string_view name, std::string_view key, std::string_view label, std::function<void()> fn);
void UnregisterBind(std::string_view name);
// Runs every bind whose key is the event's; true when one ran.
bool DispatchBind(const KeyEvent& event);
// The bind key name of an SDL key code ("Backtick" for the back quote, else
// SDL's own name); SDL key code of a name, 0 when unknown.
std::string KeyName(int32_t key_code);
int32_t KeyCodeFromName(std::string_view name);

}  // namespace kiln::ui
