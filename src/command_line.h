// What main does with its command line before anything else starts: the
// option list for --help, and the end of a run whose options are wrong.
#pragma once

#include <string>
#include <vector>

namespace vel::startup {

// The usage lines and every option the settings registry knows.
std::string HelpText();
// Writes HelpText() to standard output.
void PrintHelp();

// Writes each error to standard error and to this run's log file, then ends
// the process with status 2.
[[noreturn]] void EndOnOptionErrors(const std::vector<std::string>& errors);

}  // namespace vel::startup
