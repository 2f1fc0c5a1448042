#include "kiln/ui/dialogs.h"

#include <imgui.h>

#include <fstream>

#include "kiln/cvar.h"
#include "kiln/logging.h"

namespace kiln::ui {

void LogCaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  lines_.emplace_back(formatted.data(), formatted.size());
  while (lines_.size() > capacity_) lines_.pop_front();
}

std::vector<std::string> LogCaptureSink::Lines() {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

ConsoleDialog::ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink)
    : ImGuiDialog(drawer), sink_(std::move(sink)) {}

void ConsoleDialog::OnDraw(ImGuiIO&) {
  ImGui::SetNextWindowSize(ImVec2(720, 360), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Console")) {
    for (const auto& line : sink_->Lines()) ImGui::TextUnformatted(line.c_str());
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::End();
}

SettingsDialog::SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path settings_file, Saver save)
    : ImGuiDialog(drawer), settings_file_(std::move(settings_file)), save_(std::move(save)) {}

bool SettingsDialog::Save() {
  if (save_) return save_(settings_file_);
  std::ofstream out(settings_file_, std::ios::binary | std::ios::trunc);
  if (!out) {
    KILN_LOG_WARN(core, "[settings] cannot write {}", settings_file_.string());
    return false;
  }
  out << cvar::SerializeToTOML();
  return static_cast<bool>(out);
}

void SettingsDialog::OnDraw(ImGuiIO&) {
  ImGui::SetNextWindowSize(ImVec2(640, 480), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Settings")) {
    for (const auto& [category, names] : cvar::ListFlagsByCategory()) {
      if (!ImGui::CollapsingHeader(category.c_str())) continue;
      for (const auto& name : names) {
        ImGui::Text("%s = %s", name.c_str(), cvar::GetFlagByName(name).c_str());
      }
    }
    if (ImGui::Button("Save")) Save();
  }
  ImGui::End();
}

DebugOverlayDialog::DebugOverlayDialog(ImGuiDrawer* drawer, StatsProvider provider)
    : ImGuiDialog(drawer), provider_(std::move(provider)) {}

void DebugOverlayDialog::OnDraw(ImGuiIO& io) {
  ImGui::SetNextWindowPos(ImVec2(8, 8));
  ImGui::SetNextWindowBgAlpha(drawer()->style().overlay_alpha);
  if (ImGui::Begin("##debug_overlay", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs)) {
    ImGui::Text("host %.1f fps", io.Framerate);
    if (provider_) {
      const FrameStats stats = provider_();
      ImGui::Text("guest %.1f fps  %.2f ms  frame %llu", stats.fps, stats.frame_ms,
                  static_cast<unsigned long long>(stats.frames));
    }
  }
  ImGui::End();
}

AchievementsOverlayDialog::AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer*, Runtime*,
                                                     system::AchievementManager* manager)
    : ImGuiDialog(drawer), manager_(manager) {
  callback_id_ = manager_->RegisterNotificationCallback([this](const system::AchievementEvent& event) {
    std::lock_guard lock(mutex_);
    unlocked_.push_back(event);
  });
}

AchievementsOverlayDialog::~AchievementsOverlayDialog() { manager_->UnregisterCallback(callback_id_); }

void AchievementsOverlayDialog::OnDraw(ImGuiIO&) {
  ImGui::SetNextWindowSize(ImVec2(480, 320), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Achievements")) {
    std::lock_guard lock(mutex_);
    if (unlocked_.empty()) ImGui::TextUnformatted("No achievement unlocked in this run.");
    for (const auto& event : unlocked_) ImGui::Text("%s (%u)", event.text.c_str(), event.points);
  }
  ImGui::End();
}

AchievementToastDialog::AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer*, Runtime*)
    : ImGuiDialog(drawer) {}

void AchievementToastDialog::Push(const system::AchievementEvent& event) {
  std::lock_guard lock(mutex_);
  queue_.push_back(event);
}

size_t AchievementToastDialog::pending() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void AchievementToastDialog::OnDraw(ImGuiIO& io) {
  constexpr double kShowSeconds = 4.0;
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return;
  shown_for_ += io.DeltaTime;
  if (shown_for_ > kShowSeconds) {
    queue_.pop_front();
    shown_for_ = 0;
    if (queue_.empty()) return;
  }
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - 48), 0, ImVec2(0.5f, 1.0f));
  if (ImGui::Begin("##achievement_toast", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs)) {
    ImGui::Text("Achievement unlocked: %s", queue_.front().text.c_str());
  }
  ImGui::End();
}

}  // namespace kiln::ui
