// Crash reporting: faults (through the runtime's last-chance handler),
// std::terminate and abort() write one report with a backtrace to the log,
// tell the user in a fatal box and end the process with status 3.
#pragma once

#include <cstdint>
#include <string>

namespace vel::platform {

// Terminate and SIGABRT handlers on a 128 KiB alternate signal stack.
void InstallTerminateHandler();
// The above, plus the last-chance fault handler; the runtime's fault
// handlers are moved onto the alternate stack.
void InstallCrashHandler();
// Removes the last-chance handler; the terminate and abort handlers stay.
void UninstallCrashHandler();
bool CrashHandlerInstalled();
// True once a failure is being reported (the process then ends with 3).
bool CrashReported();

// "build: tavel 1.0.0 <revision> [kilnbridge-v0.10.0.24-dev-Release]"
const std::string& BuildLine();

}  // namespace vel::platform
