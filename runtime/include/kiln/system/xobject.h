// Kernel objects of the emulated console and the handle table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kiln::system {

// Wait results as the console reports them.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitIoCompletion = 0xC0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Base of every waitable kernel object. Signalled state and waiting are kept
// in one mutex/condition pair per object.
class XObject : public std::enable_shared_from_this<XObject> {
 public:
  enum class Type { kThread, kSemaphore, kEvent, kModule, kNotification, kFile, kOther };

  explicit XObject(Type type) : type_(type) {}
  virtual ~XObject() = default;

  Type type() const { return type_; }
  uint32_t handle() const { return handle_; }
  void set_handle(uint32_t handle) { handle_ = handle; }

  // Waits up to timeout_ms (kInfinite: no limit). With alertable set, I/O
  // completion routines queued for the calling guest thread run during the
  // wait and end it with kWaitIoCompletion. Returns kWaitObject0 or kWaitTimeout.
  uint32_t Wait(uint32_t timeout_ms, bool alertable = false);

  // Closes the handle's reference (CloseHandle).
  void Release();

 protected:
  // Called with mutex_ held: true when a waiter may proceed; consumes the
  // signal for objects that are taken by waiting (auto events, semaphores).
  virtual bool TryAcquireLocked() = 0;
  // Wakes waiters after the state changed; caller holds no lock.
  void NotifyWaiters(bool all);

  std::mutex mutex_;
  std::condition_variable cv_;

 private:
  Type type_;
  uint32_t handle_ = 0;
};

}  // namespace kiln::system
