#include "kiln/ui/message_box.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "kiln/logging.h"

namespace kiln {

namespace {

// Boxes shown by this thread right now (a crash box can open inside another).
thread_local int t_box_depth = 0;
std::atomic<int> g_error_boxes{0};
std::atomic<pid_t> g_box_process{0};

// Xlib's I/O error handler type, kept opaque: the program does not link Xlib.
using IOErrorHandler = int (*)(void* display);
using SetIOErrorHandlerFn = IOErrorHandler (*)(IOErrorHandler);
SetIOErrorHandlerFn g_set_io_error_handler = nullptr;
std::atomic<IOErrorHandler> g_previous_io_handler{nullptr};

// Xlib calls this when the connection to the display breaks; its default
// calls exit(). In a forked box copy that runs static destructors that wait
// for threads that were not copied, so the copy would hang for ever.
int OnDisplayLost(void* display) {
  if (getpid() != g_box_process.load()) _exit(1);
  // This process itself: what it did before a box was shown.
  if (IOErrorHandler previous = g_previous_io_handler.load()) return previous(display);
  KILN_LOG_CRITICAL(core, "[dialog] the connection to the display is lost");
  FlushLogging();
  _exit(1);
}

// Runs in the child of every fork. A copy forked by a thread inside a box
// scope dies with this process (it could otherwise stay on screen, and
// hang, long after the program is gone). A fault in it ends it quietly: the
// process's crash report (or another fault handler) is not its to run, and
// SDL falls back to another way of showing the box.
void OnForkChild() {
  if (t_box_depth == 0) return;
  const pid_t parent = g_box_process.load();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);  // the parent ended before the line above
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &plain, nullptr);
}

void PrepareBoxCopies() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork(nullptr, nullptr, &OnForkChild);
    // The same library SDL loads for X11; when it is missing there are no
    // X11 boxes to look after.
    if (void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL)) {
      g_set_io_error_handler = reinterpret_cast<SetIOErrorHandlerFn>(dlsym(xlib, "XSetIOErrorHandler"));
    }
  });
  g_box_process.store(getpid());
  // SDL's video part may have set its own handler since the last box: keep
  // it as the one this process falls back to.
  if (g_set_io_error_handler) {
    const IOErrorHandler previous = g_set_io_error_handler(&OnDisplayLost);
    if (previous != &OnDisplayLost) g_previous_io_handler.store(previous);
  }
}

}  // namespace

MessageBoxScope::MessageBoxScope(bool error) : error_(error) {
  PrepareBoxCopies();
  ++t_box_depth;
  if (error_) g_error_boxes.fetch_add(1);
}

MessageBoxScope::~MessageBoxScope() {
  if (error_) g_error_boxes.fetch_sub(1);
  --t_box_depth;
}

bool ErrorBoxShowing() { return g_error_boxes.load() > 0; }

bool ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view title, std::string_view message) {
  uint32_t flags = SDL_MESSAGEBOX_INFORMATION;
  if (type == SimpleMessageBoxType::kWarning) flags = SDL_MESSAGEBOX_WARNING;
  if (type == SimpleMessageBoxType::kError) flags = SDL_MESSAGEBOX_ERROR;
  const std::string t(title), m(message);
  MessageBoxScope scope(type == SimpleMessageBoxType::kError);
  if (SDL_ShowSimpleMessageBox(flags, t.c_str(), m.c_str(), nullptr) != 0) {
    KILN_LOG_WARN(core, "[dialog] {} could not be shown: {}", t, SDL_GetError());
    return false;
  }
  return true;
}

}  // namespace kiln
