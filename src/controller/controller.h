// Controller remapping as start-up uses it: the window's input listeners,
// the debug mode, the device assignment and the mouse cursor.
#pragma once

#include "kiln/ui/input_system.h"

namespace kiln::ui {
class Window;
}

namespace vel::controller {

void AttachMouseInput(kiln::ui::Window* window);
void AttachKeyboard(kiln::ui::Window* window);
void AttachBindCapture(kiln::ui::Window* window);
void AttachMenuKeys(kiln::ui::Window* window);
bool DebugModeActive();
kiln::input::DeviceAssignment MakeTrackedAssignment();
void MouseCursorTick(bool overlay_takes_input);

}  // namespace vel::controller
