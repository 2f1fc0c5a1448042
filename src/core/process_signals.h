// The process's answer to outside signals, set up first thing in main:
// SIGTERM ends the program through the quit sequence in every state (also
// while a message box waits for the user), and a closed output (SIGPIPE)
// makes writes fail instead of killing the program.
#pragma once

namespace vel {

void InstallProcessSignals();

// The status SIGTERM ends the program with: 3 while a crash is reported, 1
// while an error box is shown (start-up has failed), 0 otherwise.
int TerminationStatus();

}  // namespace vel
