// Program entry of tavel: crash and signal handling, the command line,
// settings and early logging, the UI thread's app context, the application,
// its message loop, and the hard exit.
#include <cstdlib>
#include <memory>

#include "command_line.h"
#include "core/process_signals.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "kiln/ui/windowed_app.h"
#include "kiln/ui/windowed_app_context.h"
#include "platform/crash_handler.h"

int main(int argc, char** argv, char** envp) {
  // First: a fault anywhere in start-up is reported, and SIGTERM and a closed
  // output are handled, before SDL or anything else starts.
  vel::platform::InstallCrashHandler();
  vel::InstallProcessSignals();

  kiln::cvar::CommandLine command_line = kiln::cvar::ParseCommandLine(argc, argv, envp);
  if (command_line.help) {
    vel::startup::PrintHelp();
    std::_Exit(0);
  }
  if (!command_line.errors.empty()) vel::startup::EndOnOptionErrors(command_line.errors);
  kiln::cvar::ApplyEnvironment();
  kiln::InitLoggingEarly();

  auto context = std::make_unique<kiln::ui::SDLWindowedAppContext>();
  if (!context->Initialize()) {
    kiln::FlushLogging();
    std::_Exit(1);
  }
  std::unique_ptr<kiln::ui::WindowedApp> app = kiln::ui::GetWindowedAppCreator()(*context);
  app->SetPositionalArguments(command_line.positional);

  int code = 1;
  if (app->OnInitialize()) code = context->RunMainMessageLoop();

  context->ExecutePendingFunctionsFromUIThread();
  app->OnDestroy();
  app.reset();
  context.reset();
  // Never return from main: static destructors and exit handlers must not
  // run while other threads may still use what they tear down.
  kiln::FlushLogging();
  std::_Exit(code);
}
