// Message boxes. Every message is logged (category "vel") with its title
// before it is shown, so it survives when no box can be shown.
#pragma once

#include <string_view>

namespace kiln::ui {
class Window;
}

namespace vel::platform {

void ShowFatalError(std::string_view title, std::string_view message);
void ShowWarning(std::string_view title, std::string_view message);
void ShowInfo(std::string_view title, std::string_view message);
// True when the user chose "Yes"; false for "No", Escape, Return or no box.
bool ShowConfirm(std::string_view title, std::string_view message);
bool ShowQuestion(std::string_view title, std::string_view message);
// True when the user chose the action button rather than "Quit".
bool ShowFatalErrorWithAction(std::string_view title, std::string_view message, std::string_view action,
                              kiln::ui::Window* window);

}  // namespace vel::platform
