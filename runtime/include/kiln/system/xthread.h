// A guest thread: a host thread with its own register context, guest stack
// and guest thread id (never 0).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "kiln/ppc_context.h"
#include "kiln/system/xobject.h"

namespace kiln::system {

class XThread;

namespace detail {
// The guest thread bound to the calling host thread. Read inline by
// XThread::GetCurrent, which sits on every lock and thread-local lookup of
// guest code; constinit tells the compiler it needs no per-access
// initialisation check.
extern constinit thread_local XThread* current_thread;
}  // namespace detail

class XThread : public XObject {
 public:
  struct CreateParams {
    uint32_t stack_size = 0x10000;
    uint32_t start_address = 0;  // guest function run by the thread
    uint32_t start_context = 0;  // its argument (r3)
    bool suspended = false;
    uint32_t processor = 0;
    const char* name = nullptr;
  };

  XThread();
  ~XThread() override;

  // The guest thread running on the calling host thread, or null.
  static XThread* GetCurrent() { return detail::current_thread; }

  // Makes the calling host thread a guest thread (the game's main thread, a
  // test's thread): allocates a stack and a context and binds them. Undo
  // with UnbindCurrent before the runtime goes away.
  static std::shared_ptr<XThread> BindCurrent(uint32_t stack_size = 0x40000, const char* name = "bound");
  static void UnbindCurrent();

  // Creates a host thread that runs the guest function at params.start_address.
  static std::shared_ptr<XThread> Create(const CreateParams& params);
  // The two halves of Create: Prepare makes the thread object with its stack
  // (null when no stack can be had) without a host thread, so the caller can
  // give it a handle first; Start launches the host thread once.
  static std::shared_ptr<XThread> Prepare(const CreateParams& params);
  void Start();

  // Starts a suspended thread (or lowers its suspend count).
  uint32_t Resume();
  // Waits for the host thread to end (for tests and shutdown).
  void Join();
  // Joins the host thread when it has left its body; false when it has not.
  bool TryJoin();

  PPCContext& context() { return *context_; }
  uint32_t thread_id() const { return thread_id_; }
  uint32_t stack_base() const { return stack_base_; }
  uint32_t stack_size() const { return stack_size_; }
  uint32_t exit_code() const { return exit_code_.load(); }
  bool finished() const { return finished_.load(); }

  // Thread-local slot values (KeTls*), 0 until set.
  uint32_t GetTlsValue(uint32_t slot) const { return slot < tls_.size() ? tls_[slot] : 0; }
  void SetTlsValue(uint32_t slot, uint32_t value);
  // Per-thread last error (GetLastError/SetLastError).
  uint32_t last_error() const { return last_error_; }
  void set_last_error(uint32_t e) { last_error_ = e; }

  // Scheduling hints of the console (SetThreadPriority, XSetThreadProcessor).
  // The host scheduler places threads itself; the values are kept so the
  // guest reads back what it set.
  int32_t priority() const { return priority_.load(); }
  void set_priority(int32_t priority) { priority_.store(priority); }
  uint32_t processor() const { return processor_.load(); }
  // Returns the previous hardware thread.
  uint32_t set_processor(uint32_t processor) { return processor_.exchange(processor); }

  // I/O completion routines queued for this thread, run by its alertable waits.
  void QueueCompletion(std::function<void()> routine);
  // Queues the guest routine at routine_address, called with (arg0, arg1,
  // arg2) in r3..r5 on a copy of this thread's register context, so the
  // interrupted caller's registers stay as they were.
  void QueueGuestCompletion(uint32_t routine_address, uint32_t arg0, uint32_t arg1, uint32_t arg2);
  // Runs every queued routine; returns how many ran.
  int RunPendingCompletions();
  bool HasPendingCompletions();
  // Alertable sleep of the calling thread (which must be this one): returns
  // true as soon as queued completion routines ran, false when timeout_ms
  // passed without any (kInfinite: no limit).
  bool AlertableSleep(uint32_t timeout_ms);

 protected:
  bool TryAcquireLocked() override { return finished_.load(); }

 private:
  void AllocateStack(uint32_t size);
  void Exit(uint32_t code);
  void Main();

  std::unique_ptr<PPCContext> context_;
  uint32_t thread_id_ = 0;
  uint32_t stack_base_ = 0;
  uint32_t stack_size_ = 0;
  CreateParams params_;
  std::thread host_thread_;
  std::atomic<bool> host_done_{false};  // the host thread has left Main
  std::atomic<uint32_t> exit_code_{0};
  std::atomic<bool> finished_{false};
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  int suspend_count_ = 0;
  std::vector<uint32_t> tls_;
  uint32_t last_error_ = 0;
  std::atomic<int32_t> priority_{0};
  std::atomic<uint32_t> processor_{0};
  std::mutex completion_mutex_;
  std::condition_variable completion_cv_;
  std::deque<std::function<void()>> completions_;
};

}  // namespace kiln::system
