// Achievement notifications: the runtime reports an unlocked achievement to
// every registered callback, on whatever thread it noticed the unlock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kiln::system {

struct AchievementEvent {
  std::string text;      // display text
  uint32_t id = 0;       // achievement id
  uint32_t points = 0;   // gamer points
};

class AchievementManager {
 public:
  using Callback = std::function<void(const AchievementEvent&)>;
  // Returns the callback's id (never 0).
  uint64_t RegisterNotificationCallback(Callback fn);
  void UnregisterCallback(uint64_t id);
  // Calls every callback with the event (outside the manager's lock).
  void Notify(const AchievementEvent& event);

 private:
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Callback> callbacks_;
};

// The process's achievement manager.
AchievementManager& achievement_manager();

}  // namespace kiln::system
