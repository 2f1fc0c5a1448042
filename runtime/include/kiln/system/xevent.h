// Event kernel object (CreateEventA / SetEvent / ResetEvent). An auto-reset
// event lets one waiter through per Set and clears itself; a manual-reset
// event stays signalled until Reset.
#pragma once

#include "kiln/system/xobject.h"

namespace kiln::system {

class XEvent : public XObject {
 public:
  XEvent(bool manual_reset, bool initial_state);

  void Set();
  void Reset();
  bool manual_reset() const { return manual_reset_; }
  bool signalled();

 protected:
  bool TryAcquireLocked() override;

 private:
  const bool manual_reset_;
  bool signalled_;
};

}  // namespace kiln::system
