// Holds a mutex on a thread of its own until released (or destroyed), for
// tests of code that must not wait for a lock someone else holds.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavel::test {

class HeldMutex {
 public:
  // Returns once the other thread holds the mutex.
  explicit HeldMutex(std::mutex& held) {
    holder_ = std::thread([this, &held] {
      std::lock_guard<std::mutex> hold(held);
      std::unique_lock<std::mutex> lock(m_);
      holding_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return release_; });
    });
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return holding_; });
  }
  ~HeldMutex() { Release(); }
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;

  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      release_ = true;
    }
    cv_.notify_all();
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool holding_ = false;
  bool release_ = false;
  std::thread holder_;
};

}  // namespace tavel::test
