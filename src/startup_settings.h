// Settings that start-up puts right before the runtime is built.
#pragma once

namespace vel::startup {

// Every "HollowClock/Debug" setting whose value came from the settings file
// goes back to its default: debug settings take effect only from the command
// line or the environment.
void ResetDebugSettingsFromFile();
// Each run starts with the scene running, the free camera off and no input
// script, whatever the command line said (stored without change callbacks).
void ClearDebugRunState();
// The `repair` setting's value; the setting is set back to false, so a saved
// settings file never asks for a repair again.
bool TakeRepairRequest();

}  // namespace vel::startup
