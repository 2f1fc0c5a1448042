#include "kiln/system/xobject.h"

#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"

namespace kiln::system {

uint32_t XObject::Wait(uint32_t timeout_ms, bool alertable) {
  XThread* self = alertable ? XThread::GetCurrent() : nullptr;
  if (self && self->RunPendingCompletions() > 0) return kWaitIoCompletion;
  std::unique_lock lock(mutex_);
  if (TryAcquireLocked()) return kWaitObject0;
  if (timeout_ms == 0) return kWaitTimeout;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Alertable waits wake up now and then to look for queued completion routines.
  const auto slice = std::chrono::milliseconds(alertable ? 1 : 100);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (timeout_ms != kInfinite && now >= deadline) return kWaitTimeout;
    auto until = now + slice;
    if (timeout_ms != kInfinite && deadline < until) until = deadline;
    cv_.wait_until(lock, until);
    if (TryAcquireLocked()) return kWaitObject0;
    if (self && self->HasPendingCompletions()) {
      lock.unlock();
      self->RunPendingCompletions();
      return kWaitIoCompletion;
    }
  }
}

void XObject::NotifyWaiters(bool all) {
  if (all) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void XObject::Release() {
  if (KernelState* kernel = kernel_state(); kernel && handle_ != 0) kernel->RemoveHandle(handle_);
}

}  // namespace kiln::system
