#include "kiln/ui/input_system.h"

namespace kiln::input {

std::unique_ptr<InputSystem> CreateDefaultInputSystem(bool keyboard_and_mouse) {
  return std::make_unique<InputSystem>(keyboard_and_mouse);
}

}  // namespace kiln::input
