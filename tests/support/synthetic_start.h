// The synthetic image's start routine: what the console libraries' start-up
// code does before and after the title's entry function. It runs the
// image's start-up initialisers (the engine's memory set-up and any the test
// adds), splits the command line into argc and argv for the C runtime,
// calls vel_Engine_Init, runs the atexit list and ends the main thread with
// vel_Engine_Init's result as its exit code.
#pragma once

#include <vector>

#include "kiln/ppc_context.h"

namespace kiln {
class Runtime;
}

namespace tavel::test {

// Makes the start routine the runtime's entry point; `initialisers` run
// after vel_Engine_InitMemoryAndThreads, in order.
void InstallStartRoutine(kiln::Runtime& runtime, std::vector<PPCFunc*> initialisers = {});
// argc and argv the start routine handed to vel_Engine_Init.
uint32_t StartArgc();
uint32_t StartArgv();

}  // namespace tavel::test
