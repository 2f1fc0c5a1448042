// Counting semaphore kernel object (CreateSemaphoreA / ReleaseSemaphore).
#pragma once

#include "kiln/system/xobject.h"

namespace kiln::system {

class XSemaphore : public XObject {
 public:
  // initial must lie in [0, maximum] and maximum be at least 1; Create
  // returns null otherwise.
  static std::shared_ptr<XSemaphore> Create(int32_t initial, int32_t maximum);

  XSemaphore(int32_t initial, int32_t maximum);

  // Adds count (at least 1) unless that would pass the maximum; previous
  // receives the count before the release. False, with nothing changed, when
  // the count is not positive or too large.
  bool Release(int32_t count, int32_t* previous);
  int32_t count();
  int32_t maximum() const { return maximum_; }

 protected:
  bool TryAcquireLocked() override;

 private:
  int32_t count_;
  const int32_t maximum_;
};

}  // namespace kiln::system
