// SIGTERM ends the program through the quit sequence with the status of its
// state; each case runs in a child process (a death test).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "core/process_signals.h"
#include "kiln/ui/message_box.h"

namespace {

[[noreturn]] void TerminateAndWait() {
  vel::InstallProcessSignals();
  raise(SIGTERM);
  sleep(10);
  _exit(9);  // SIGTERM did not end the process
}

TEST(ProcessSignals, TerminateEndsWithTheStatusOfTheState) {
  EXPECT_EXIT(TerminateAndWait(), ::testing::ExitedWithCode(0), "");
  // While an error box waits for the user, start-up has failed: 1.
  EXPECT_EXIT(
      {
        kiln::MessageBoxScope box(true);
        TerminateAndWait();
      },
      ::testing::ExitedWithCode(1), "");
  // Any other box does not change it.
  EXPECT_EXIT(
      {
        kiln::MessageBoxScope box(false);
        TerminateAndWait();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessSignals, WritingToAClosedPipeFailsInsteadOfEndingTheProcess) {
  EXPECT_EXIT(
      {
        vel::InstallProcessSignals();
        int fds[2];
        if (pipe(fds) != 0) _exit(8);
        close(fds[0]);
        const bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
        _exit(failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
