// Pending achievement banners: filled from the runtime's unlock reports,
// taken one at a time by the game-logic library's HUD through the exported
// vel_ach_toast_take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiln::system {
struct AchievementEvent;
}

namespace vel::ui {

// At most this many banners are queued from events.
inline constexpr size_t kMaxQueuedAchievementToasts = 8;

// Once at launch: queues the test banner of vel_ach_toast_test when set.
void StartAchievementFeed();
// Any thread. Dropped silently when the queue is full.
void QueueAchievementToast(const kiln::system::AchievementEvent& event);

}  // namespace vel::ui

extern "C" {
// Takes the oldest banner: its text (cut to capacity - 1 bytes and ended with
// a zero byte), value and image, each only when its pointer is given. False,
// with nothing written, when the queue is empty.
bool vel_ach_toast_take(char* text, int32_t capacity, int32_t* value, int32_t* image);
}
