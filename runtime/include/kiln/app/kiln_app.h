// The reusable application frame: owns the window, the runtime, the overlay
// dialogs and the launch of the guest's main thread. A program derives from
// it and changes its behaviour only through the virtual hooks, which are
// declared in their fixed slot order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kiln/image.h"
#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "kiln/ui/graphics.h"
#include "kiln/ui/imgui_drawer.h"
#include "kiln/ui/window.h"
#include "kiln/ui/windowed_app.h"

namespace kiln::input {
class InputSystem;
}
namespace kiln::system {
class AchievementManager;
class XThread;
}  // namespace kiln::system
namespace kiln::ui {
class AchievementToastDialog;
class AchievementsOverlayDialog;
class ConsoleDialog;
class DebugOverlayDialog;
class LogCaptureSink;
class SettingsDialog;
}  // namespace kiln::ui

namespace kiln {

// The runtime's configuration as the frame builds it: the runtime's own
// options plus the services the frame hands to it.
struct AppRuntimeConfig : RuntimeConfig {
  std::unique_ptr<ui::GraphicsSystem> graphics_system;
  std::string gpu_plugin;
  std::function<void()> audio_factory;
  std::function<std::unique_ptr<input::InputSystem>()> input_factory;
  std::function<void()> kernel_initializer;
};

class KilnApp : public ui::WindowedApp, public ui::WindowListener, public ui::WindowInputListener {
 public:
  using ResumeFn = std::function<void(const PathConfig&)>;

  KilnApp(ui::WindowedAppContext& context, std::string_view name, PPCImageInfo image, std::string_view usage);
  ~KilnApp() override;                                                   // slots 0, 1
  bool OnInitialize() override;                                          // 2
  void OnDestroy() override;                                             // 3

 protected:
  virtual void OnPreSetup(AppRuntimeConfig&) {}                          // 4
  virtual void OnLoadXexImage(std::string&) {}                           // 5
  virtual void OnPostSetup() {}                                          // 6
  virtual void OnCreateDialogs(ui::ImGuiDrawer*) {}                      // 7
  virtual void OnShutdown() {}                                           // 8
  virtual void OnConfigurePaths(PathConfig&) {}                          // 9
  virtual void OnConfigureLogging(LogConfig&) {}                         // 10
  virtual std::optional<PathConfig> OnFinalizePaths(const PathConfig& config, ResumeFn resume);  // 11
  virtual void OnConfigureFonts(ImFontAtlas*) {}                         // 12
  virtual void OnConfigureStyle(ImGuiStyle&, ui::Style&) {}              // 13
  virtual void OnPostInitLogging() {}                                    // 14
  virtual void OnPostLoadXexImage() {}                                   // 15
  virtual void OnPreLaunchModule() {}                                    // 16
  virtual void OnPostLaunchModule(system::XThread*) {}                   // 17
  virtual void OnGuestThreadExit(system::XThread*) {}                    // 18
  virtual std::unique_ptr<ui::ImmediateDrawer> OnCreateImmediateDrawer();  // 19
  virtual void OnWindowResized(uint32_t, uint32_t) {}                    // 20
  virtual void OnWindowPixelSizeChanged(uint32_t, uint32_t) {}           // 21
  virtual bool OnWindowCloseRequested() { return true; }                 // 22
  virtual void OnWindowFocusChanged(bool) {}                             // 23
  virtual void OnDpiScaleChanged(float) {}                               // 24
  virtual void OnWindowMinimized() {}                                    // 25
  virtual void OnWindowRestored() {}                                     // 26
  virtual std::unique_ptr<ui::ImGuiDialog> CreateAchievementsOverlay();  // 27
  virtual std::unique_ptr<ui::ImGuiDialog> CreateAchievementNotificationDialog();  // 28
  virtual bool SetupEnvironment();                                       // 29
  virtual bool ConstructRuntime(const PathConfig& config);              // 30
  virtual bool SetupPresentation();                                      // 31
  virtual void LaunchModule();                                           // 32

 public:
  // Window events (33 to 41).
  void OnClosing(ui::Window&) override;
  bool OnCloseRequested(ui::Window&) override;
  void OnResize(ui::Window&) override;
  void OnDpiChanged(ui::Window&) override;
  void OnGotFocus(ui::Window&) override;
  void OnLostFocus(ui::Window&) override;
  void OnMinimized(ui::Window&) override;
  void OnRestored(ui::Window&) override;
  void OnKeyDown(ui::KeyEvent& event) override;

  // Unless shutting down: ConstructRuntime(config) then LaunchModule; a failed
  // construction quits the app context.
  ResumeFn MakeResumeCallback();
  void SetGuestFrameStats(std::function<ui::FrameStats()> provider);
  // How the settings overlay writes the settings file (the program's own
  // writer keeps what the file must keep); without one it writes the
  // registry's TOML.
  using SettingsSaver = std::function<bool(const std::filesystem::path&)>;
  void SetSettingsSaver(SettingsSaver saver) { settings_saver_ = std::move(saver); }
  system::AchievementManager* achievements();

  const PPCImageInfo& image() const { return image_; }
  const PathConfig& path_config() const { return path_config_; }
  AppRuntimeConfig& runtime_config() { return runtime_config_; }
  Runtime* runtime() const { return runtime_.get(); }
  ui::Window* window() const { return window_.get(); }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
  ui::ImmediateDrawer* immediate_drawer() const { return immediate_drawer_.get(); }
  bool shutting_down() const { return shutting_down_.load(); }
  input::InputSystem* input_system() const { return input_system_.get(); }

  // The log level the settings give: `log_level`, or "trace" when
  // `log_verbose` is set and the level is "info".
  static std::string ResolveLogLevel(std::string level, bool verbose);
  // The host path of a guest image path under the game data root: a leading
  // "game:\" or "d:\" is dropped and backslashes become slashes.
  static std::filesystem::path HostImagePath(const std::filesystem::path& game_root, std::string_view guest_path);
  // Integer of a monitor setting: decimal, or hexadecimal with a 0x prefix or
  // an h suffix; 0 when it does not parse.
  static int ParseMonitor(std::string_view text);

 private:
  void SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* drawer);
  void RegisterWindowSettingCallbacks();
  void ToggleDebugOverlay();
  void ToggleConsole();
  void ToggleSettings();
  void ToggleAchievements();
  bool InputActive() const;

  PPCImageInfo image_;                                          // 1
  PathConfig path_config_;                                      // 2
  AppRuntimeConfig runtime_config_;                             // 3
  std::filesystem::path game_root_, user_root_, update_root_, cache_root_, metadata_root_;  // 4
  std::unique_ptr<Runtime> runtime_;                            // 5
  std::unique_ptr<ui::Window> window_;                          // 6
  std::thread module_waiter_;                                   // 7
  std::atomic<bool> shutting_down_{false};                      // 8
  std::unique_ptr<ui::ImmediateDrawer> immediate_drawer_;       // 9
  std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;               // 10
  std::shared_ptr<ui::LogCaptureSink> log_capture_;             // 11
  std::unique_ptr<ui::DebugOverlayDialog> debug_overlay_;       // 12
  std::unique_ptr<ui::ConsoleDialog> console_dialog_;
  std::unique_ptr<ui::SettingsDialog> settings_dialog_;
  std::unique_ptr<ui::ImGuiDialog> achievements_overlay_;
  std::shared_ptr<ui::ImGuiDialog> notification_dialog_;        // 13
  uint64_t achievement_callback_id_ = 0;                        // 14
  std::function<ui::FrameStats()> guest_frame_stats_;           // 15
  std::filesystem::path settings_file_;                         // 16
  SettingsSaver settings_saver_;
  std::unique_ptr<input::InputSystem> input_system_;
  std::unique_ptr<ui::Presenter> presenter_holder_;
};

}  // namespace kiln
