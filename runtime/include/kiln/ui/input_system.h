// The runtime's input system: the window it listens to, the activity test
// that says whether input reaches the game, and the device assignment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kiln::ui {
class Window;
}

namespace kiln::input {

// Maps a physical controller to the guest's user slot; -1 leaves it unused.
using DeviceAssignment = std::function<int(uint32_t device_index)>;

class InputSystem {
 public:
  explicit InputSystem(bool keyboard_and_mouse) : keyboard_and_mouse_(keyboard_and_mouse) {}
  virtual ~InputSystem() = default;

  void AttachWindow(ui::Window* window) { window_ = window; }
  ui::Window* window() const { return window_; }
  void SetActiveCallback(std::function<bool()> fn) { active_ = std::move(fn); }
  // True when input should reach the game (no test set: always).
  bool IsActive() const { return !active_ || active_(); }
  void SetDeviceAssignment(DeviceAssignment assignment) { assignment_ = std::move(assignment); }
  // Guest user slot of a device: the assignment's, else the device index.
  int UserSlotForDevice(uint32_t device_index) const {
    return assignment_ ? assignment_(device_index) : static_cast<int>(device_index);
  }
  bool keyboard_and_mouse() const { return keyboard_and_mouse_; }

 private:
  bool keyboard_and_mouse_;
  ui::Window* window_ = nullptr;
  std::function<bool()> active_;
  DeviceAssignment assignment_;
};

std::unique_ptr<InputSystem> CreateDefaultInputSystem(bool keyboard_and_mouse);

}  // namespace kiln::input
