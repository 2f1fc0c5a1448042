// The debug tools' read-outs and actions that the overlays and keys use.
#pragma once

#include <string>
#include <string_view>

namespace vel::debug {

// False when the free camera is off.
bool FreecamReadout(float& x, float& y, float& z, float& yaw, float& pitch, double& speed);
// Status line of the running input script; empty when none runs.
std::string InputScriptReadout();
void InputScriptReplay();
void InputScriptSet(std::string_view script);
bool ScenePauseActive();
void ScenePauseStep();
unsigned ScenePauseStepsPending();
// Flips the game's HUD hidden flag; the new value (true = hidden).
bool ToggleHud();

}  // namespace vel::debug
