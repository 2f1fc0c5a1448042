#include "bastion/ui/achievement_feed.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "kiln/ui/achievements.h"

KILN_DEFINE_string(vel_ach_toast_test, "", "Test achievement banner text", "HollowClock/Debug");

namespace vel::ui {

namespace {

struct PendingBanner {
  std::string text;
  int32_t value = 0;
  int32_t image = 0;
};

std::mutex g_mutex;
std::deque<PendingBanner>& Queue() {
  static std::deque<PendingBanner> queue;
  return queue;
}

}  // namespace

void StartAchievementFeed() {
  const std::string& text = *FLAGS_vel_ach_toast_test_storage_();
  if (text.empty()) return;
  {
    std::lock_guard lock(g_mutex);
    Queue().push_back({text, 10, 1});
  }
  KILN_LOG_INFO(vel, "[ach] vel_ach_toast_test: the banner will show \"{}\" once", text);
}

void QueueAchievementToast(const kiln::system::AchievementEvent& event) {
  std::lock_guard lock(g_mutex);
  if (Queue().size() >= kMaxQueuedAchievementToasts) return;
  Queue().push_back({event.text, static_cast<int32_t>(event.points), static_cast<int32_t>(event.id)});
}

}  // namespace vel::ui

extern "C" bool vel_ach_toast_take(char* text, int32_t capacity, int32_t* value, int32_t* image) {
  vel::ui::PendingBanner banner;
  {
    std::lock_guard lock(vel::ui::g_mutex);
    auto& queue = vel::ui::Queue();
    if (queue.empty()) return false;
    banner = std::move(queue.front());
    queue.pop_front();
  }
  if (text && capacity > 0) {
    const size_t room = static_cast<size_t>(capacity) - 1;
    const size_t n = std::min(room, banner.text.size());
    std::memcpy(text, banner.text.data(), n);
    std::memset(text + n, 0, room - n);
    text[room] = '\0';
  }
  if (value) *value = banner.value;
  if (image) *image = banner.image;
  return true;
}
