// The application context: the UI thread, its queue of calls from other
// threads, and (SDLWindowedAppContext) the SDL2 event loop that runs them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

union SDL_Event;

namespace kiln::ui {

class Window;

class WindowedAppContext {
 public:
  virtual ~WindowedAppContext() = default;

  bool IsInUIThread() const { return std::this_thread::get_id() == ui_thread_; }

  // Queues fn for the UI thread and wakes its loop. False (fn dropped) once
  // the loop has ended for good.
  bool CallInUIThread(std::function<void()> fn);
  // Queues fn even when called on the UI thread; it runs on the next pass.
  bool CallInUIThreadDeferred(std::function<void()> fn);
  // Runs fn on the UI thread and waits for it: directly when called there.
  // False when the loop has ended and fn cannot run any more.
  bool CallInUIThreadSynchronous(std::function<void()> fn);
  // Runs the queued functions on the UI thread; with repeat_until_empty also
  // those the functions queue themselves.
  void ExecutePendingFunctionsFromUIThread(bool repeat_until_empty = false);
  // Ends the message loop with exit_code (UI thread).
  void QuitFromUIThread(int exit_code = 0);
  bool HasQuitFromUIThread() const { return quit_requested_.load(); }
  // True while RunMainMessageLoop is running.
  bool IsMessageLoopRunning() const { return loop_running_.load(); }

  void RegisterWindow(Window* window);
  void UnregisterWindow(Window* window);

 protected:
  WindowedAppContext();
  // Wakes the loop after something was queued.
  virtual void NotifyUILoop() = 0;
  // Called once the loop is over: queued and later calls are refused.
  void CloseQueue();

  std::thread::id ui_thread_;
  std::atomic<bool> quit_requested_{false};
  std::atomic<bool> loop_running_{false};
  int exit_code_ = 0;
  std::vector<Window*> windows_;

 private:
  bool Enqueue(std::function<void()> fn);

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> pending_;
  bool queue_closed_ = false;
  uint64_t executed_generation_ = 0;
};

class SDLWindowedAppContext final : public WindowedAppContext {
 public:
  // Binds the context to the calling thread (the UI thread).
  SDLWindowedAppContext();
  ~SDLWindowedAppContext() override;

  // Starts SDL's video and event parts. False with SDL's error logged.
  bool Initialize();
  // Pumps SDL events and runs queued calls until QuitFromUIThread.
  int RunMainMessageLoop();

  // The context of this process, or null.
  static SDLWindowedAppContext* current();

 protected:
  void NotifyUILoop() override;

 private:
  void Dispatch(const SDL_Event& event);

  uint32_t wake_event_type_ = 0;
  bool initialized_ = false;
};

}  // namespace kiln::ui
