#include "kiln/system/xevent.h"

namespace kiln::system {

XEvent::XEvent(bool manual_reset, bool initial_state)
    : XObject(Type::kEvent), manual_reset_(manual_reset), signalled_(initial_state) {}

void XEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  // Every waiter re-checks under the lock; an auto-reset event lets only the
  // first of them through.
  NotifyWaiters(true);
}

void XEvent::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool XEvent::signalled() {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool XEvent::TryAcquireLocked() {
  if (!signalled_) return false;
  if (!manual_reset_) signalled_ = false;
  return true;
}

}  // namespace kiln::system
