// The runtime's overlay dialogs and the log capture sink the console reads.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "kiln/ui/achievements.h"
#include "kiln/ui/imgui_drawer.h"

namespace kiln {
class Runtime;
}

namespace kiln::ui {

class ImmediateDrawer;

// Keeps the most recent log records (2048 by default) for the console.
class LogCaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogCaptureSink(size_t capacity = 2048) : capacity_(capacity) {}
  std::vector<std::string> Lines();
  size_t capacity() const { return capacity_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  size_t capacity_;
  std::deque<std::string> lines_;
};

class ConsoleDialog final : public ImGuiDialog {
 public:
  ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink);
  void OnDraw(ImGuiIO& io) override;

 private:
  std::shared_ptr<LogCaptureSink> sink_;
};

// Lists the settings by category; Save writes them to the settings file.
class SettingsDialog final : public ImGuiDialog {
 public:
  using Saver = std::function<bool(const std::filesystem::path&)>;
  // `save` writes the file when given; otherwise Save writes the registry's
  // TOML over it.
  SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path settings_file, Saver save = nullptr);
  void OnDraw(ImGuiIO& io) override;
  // False when the file could not be written.
  bool Save();

 private:
  std::filesystem::path settings_file_;
  Saver save_;
};

class DebugOverlayDialog final : public ImGuiDialog {
 public:
  using StatsProvider = std::function<FrameStats()>;
  DebugOverlayDialog(ImGuiDrawer* drawer, StatsProvider provider);
  void SetStatsProvider(StatsProvider provider) { provider_ = std::move(provider); }
  void OnDraw(ImGuiIO& io) override;

 private:
  StatsProvider provider_;
};

class AchievementsOverlayDialog final : public ImGuiDialog {
 public:
  AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate, Runtime* runtime,
                            system::AchievementManager* manager);
  ~AchievementsOverlayDialog() override;
  void OnDraw(ImGuiIO& io) override;

 private:
  system::AchievementManager* manager_;
  uint64_t callback_id_ = 0;
  std::mutex mutex_;
  std::vector<system::AchievementEvent> unlocked_;
};

// Shows each pushed achievement as a banner for a few seconds.
class AchievementToastDialog : public ImGuiDialog {
 public:
  AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate, Runtime* runtime);
  // Any thread.
  virtual void Push(const system::AchievementEvent& event);
  void OnDraw(ImGuiIO& io) override;
  size_t pending();

 private:
  std::mutex mutex_;
  std::deque<system::AchievementEvent> queue_;
  double shown_for_ = 0;
};

}  // namespace kiln::ui
