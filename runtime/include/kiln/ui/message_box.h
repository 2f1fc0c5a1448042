// A plain modal message box (SDL). Returns once dismissed, or at once when no
// box can be shown (false).
#pragma once

#include <string_view>

namespace kiln {

enum class SimpleMessageBoxType { kHelp, kWarning, kError };

bool ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view title, std::string_view message);

// Held by a thread for as long as it shows a message box through SDL; every
// box of the program is shown inside one. SDL shows X11 boxes from a forked
// copy of the process, which inherits its descriptors and state: a copy
// forked inside the scope is killed when this process ends, and when its
// display goes away it leaves with _exit instead of running exit handlers
// that wait for threads it does not have. `error` marks a box after which the
// program fails (status 1).
class MessageBoxScope {
 public:
  explicit MessageBoxScope(bool error);
  ~MessageBoxScope();
  MessageBoxScope(const MessageBoxScope&) = delete;
  MessageBoxScope& operator=(const MessageBoxScope&) = delete;

 private:
  bool error_;
};

// True while an error box is shown on any thread.
bool ErrorBoxShowing();

}  // namespace kiln
