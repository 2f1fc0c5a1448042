// Orderly end of the process: one quit sequence for every caller, bounded by
// a 3-second watchdog, leaving through _Exit (no static destructors, no exit
// handlers). A restart starts a replacement copy first.
#pragma once

namespace vel {

[[noreturn]] void QuitProcess(int code);
[[noreturn]] void RestartProcess();

namespace quit {
// The renderer's shutdown step of the sequence. The application frame
// installs the renderer's BeginShutdown once the renderer exists; until then
// there is nothing to stop and the step does nothing.
void SetRendererShutdown(void (*shutdown)());
// How a restart starts the new copy (vel::platform::RelaunchSelf by default).
void SetRelaunch(bool (*relaunch)());
}  // namespace quit

}  // namespace vel

extern "C" {
[[noreturn]] void vel_quit_process(int code);
[[noreturn]] void vel_restart_process();
}
