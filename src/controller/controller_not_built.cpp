// Controller remapping and the debug tools are not part of this build yet.
// Attaching listeners and actions log so; the read-outs answer "off" (no
// free camera, no frozen scene, no script), which is what a build without
// the tools has, and debug mode is never on, so the debug keys do nothing.
#include "controller/controller.h"
#include "core/not_built.h"
#include "debug/debug_tools.h"

namespace vel {

namespace {
constexpr std::string_view kController = "controller remapping";
constexpr std::string_view kDebug = "debug tools module";
}  // namespace

namespace controller {
void AttachMouseInput(kiln::ui::Window*) { ReportNotBuilt(kController, "controller::AttachMouseInput"); }
void AttachKeyboard(kiln::ui::Window*) { ReportNotBuilt(kController, "controller::AttachKeyboard"); }
void AttachBindCapture(kiln::ui::Window*) { ReportNotBuilt(kController, "controller::AttachBindCapture"); }
void AttachMenuKeys(kiln::ui::Window*) { ReportNotBuilt(kController, "controller::AttachMenuKeys"); }
bool DebugModeActive() { return false; }
kiln::input::DeviceAssignment MakeTrackedAssignment() {
  // Without remapping each device keeps the slot of its own index.
  ReportNotBuilt(kController, "controller::MakeTrackedAssignment");
  return {};
}
void MouseCursorTick(bool) {}
}  // namespace controller

namespace debug {
bool FreecamReadout(float&, float&, float&, float&, float&, double&) { return false; }
std::string InputScriptReadout() { return {}; }
void InputScriptReplay() { ReportNotBuilt(kDebug, "debug::InputScriptReplay"); }
void InputScriptSet(std::string_view script) {
  if (!script.empty()) ReportNotBuilt(kDebug, "debug::InputScriptSet");
}
bool ScenePauseActive() { return false; }
void ScenePauseStep() { ReportNotBuilt(kDebug, "debug::ScenePauseStep"); }
unsigned ScenePauseStepsPending() { return 0; }
bool ToggleHud() {
  ReportNotBuilt(kDebug, "debug::ToggleHud");
  return false;
}
}  // namespace debug

}  // namespace vel
