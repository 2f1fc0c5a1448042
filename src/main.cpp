// Program entry of tavel: settings and early logging, the UI thread's app
// context, the application, its message loop, and the hard exit.
#include <cstdlib>
#include <memory>

#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "kiln/ui/windowed_app.h"
#include "kiln/ui/windowed_app_context.h"

int main(int argc, char** argv, char** envp) {
  const std::vector<std::string> positional = kiln::cvar::Init(argc, argv, envp);
  kiln::cvar::ApplyEnvironment();
  kiln::InitLoggingEarly();

  auto context = std::make_unique<kiln::ui::SDLWindowedAppContext>();
  if (!context->Initialize()) {
    kiln::FlushLogging();
    std::_Exit(1);
  }
  std::unique_ptr<kiln::ui::WindowedApp> app = kiln::ui::GetWindowedAppCreator()(*context);
  app->SetPositionalArguments(positional);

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
