#include "kiln/ui/achievements.h"

#include <vector>

namespace kiln::system {

uint64_t AchievementManager::RegisterNotificationCallback(Callback fn) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  callbacks_.emplace(id, std::move(fn));
  return id;
}

void AchievementManager::UnregisterCallback(uint64_t id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

void AchievementManager::Notify(const AchievementEvent& event) {
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, fn] : callbacks_) callbacks.push_back(fn);
  }
  for (auto& fn : callbacks) fn(event);
}

AchievementManager& achievement_manager() {
  static AchievementManager manager;
  return manager;
}

}  // namespace kiln::system
