#include "kiln/system/xsemaphore.h"

namespace kiln::system {

std::shared_ptr<XSemaphore> XSemaphore::Create(int32_t initial, int32_t maximum) {
  if (maximum < 1 || initial < 0 || initial > maximum) return nullptr;
  return std::make_shared<XSemaphore>(initial, maximum);
}

XSemaphore::XSemaphore(int32_t initial, int32_t maximum)
    : XObject(Type::kSemaphore), count_(initial), maximum_(maximum) {}

bool XSemaphore::Release(int32_t count, int32_t* previous) {
  {
    std::lock_guard lock(mutex_);
    // Compared in 64 bits: count + count_ may not fit in 32.
    if (count < 1 || int64_t(count_) + count > maximum_) return false;
    if (previous) *previous = count_;
    count_ += count;
  }
  NotifyWaiters(true);
  return true;
}

int32_t XSemaphore::count() {
  std::lock_guard lock(mutex_);
  return count_;
}

bool XSemaphore::TryAcquireLocked() {
  if (count_ <= 0) return false;
  --count_;
  return true;
}

}  // namespace kiln::system
