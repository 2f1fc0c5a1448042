#include "core/process_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/quit.h"
#include "kiln/logging.h"
#include "kiln/ui/message_box.h"
#include "platform/crash_handler.h"

namespace vel {

namespace {

// The handler only writes a byte here; a thread of its own does the rest,
// outside signal context.
int g_term_pipe[2] = {-1, -1};

void OnTerminate(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_term_pipe[1], &byte, 1);
  errno = saved;
}

// A handler that does nothing, rather than SIG_IGN: an ignored SIGPIPE would
// stay ignored in programs this one starts, a handler is reset by exec.
void OnBrokenPipe(int) {}

void WaitForTerminate() {
  char byte = 0;
  ssize_t n;
  do {
    n = read(g_term_pipe[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return;
  // The crash report is flushed before its box shows; a handler that faulted
  // inside the logger must not be waited for.
  if (platform::CrashReported()) std::_Exit(3);
  const int status = TerminationStatus();
  KILN_LOG_INFO(vel, "[quit] SIGTERM received; ending with status {}", status);
  QuitProcess(status);
}

// A forked child shares the pipe but has no thread reading it: its SIGTERM
// would end this process instead. Children end on SIGTERM as any program.
void DefaultTerminateInChild() {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTERM, &plain, nullptr);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

int TerminationStatus() {
  if (platform::CrashReported()) return 3;
  return kiln::ErrorBoxShowing() ? 1 : 0;
}

void InstallProcessSignals() {
  Handle(SIGPIPE, &OnBrokenPipe);
  if (g_term_pipe[0] >= 0 || pipe2(g_term_pipe, O_CLOEXEC) != 0) return;
  pthread_atfork(nullptr, nullptr, &DefaultTerminateInChild);
  std::thread(&WaitForTerminate).detach();
  // Installed before SDL starts: SDL then leaves SIGTERM to this handler
  // instead of queueing a quit event that nobody reads while a box waits.
  Handle(SIGTERM, &OnTerminate);
}

}  // namespace vel
