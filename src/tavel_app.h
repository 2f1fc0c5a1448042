// The program's application class on the application frame.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kiln/app/kiln_app.h"

namespace vel::installer {
struct InstallConfig;
struct WizardChoices;
}  // namespace vel::installer
namespace vel::ui {
class WatermarkOverlay;
}
class FpsOverlayDialog;

class TavelApp final : public kiln::KilnApp {
 public:
  static std::unique_ptr<kiln::ui::WindowedApp> Create(kiln::ui::WindowedAppContext& context);
  explicit TavelApp(kiln::ui::WindowedAppContext& context);
  ~TavelApp() override;

  // True when the text, lower-cased, is "mods".
  static bool IsCliCommand(std::string_view text);
  // Logs whether the controller works while the window is in the background.
  static void ApplyBackgroundInput(bool on);

 protected:
  void OnPreSetup(kiln::AppRuntimeConfig& config) override;
  void OnLoadXexImage(std::string& guest_path) override;
  void OnCreateDialogs(kiln::ui::ImGuiDrawer* drawer) override;
  void OnShutdown() override;
  void OnConfigurePaths(kiln::PathConfig& config) override;
  void OnConfigureLogging(kiln::LogConfig& config) override;
  std::optional<kiln::PathConfig> OnFinalizePaths(const kiln::PathConfig& config, ResumeFn resume) override;
  void OnConfigureFonts(ImFontAtlas* atlas) override;
  void OnConfigureStyle(ImGuiStyle& style, kiln::ui::Style& ui_style) override;
  void OnPostInitLogging() override;
  void OnPreLaunchModule() override;
  std::unique_ptr<kiln::ui::ImmediateDrawer> OnCreateImmediateDrawer() override;
  void OnWindowPixelSizeChanged(uint32_t width, uint32_t height) override;
  bool OnWindowCloseRequested() override;
  std::unique_ptr<kiln::ui::ImGuiDialog> CreateAchievementNotificationDialog() override;

 private:
  // Game folder named by `game_data_root` or the positional command.
  std::optional<std::filesystem::path> NamedGameFolder() const;
  // The install root known before the runtime is built.
  std::optional<std::filesystem::path> EarlyInstallRoot() const;
  void UseInstallRoot(const std::filesystem::path& root, kiln::PathConfig& paths);
  kiln::PathConfig PathsForInstall(const kiln::PathConfig& paths, const vel::installer::InstallConfig& record);
  // The named game folder, else install root/game; empty without either.
  std::filesystem::path GameFolder() const;
  void InitializeMods() const;
  bool BeginPreGuestUI();
  void InstallOverlayHook();
  void StartPreGuestPump();
  void StopPreGuestPump();
  void FinishInstaller(kiln::PathConfig paths, ResumeFn resume, bool accepted,
                       const vel::installer::InstallConfig& record, const vel::installer::WizardChoices& choices);
  [[noreturn]] void QuitNow();
  void ResolveGameLanguage();
  void LoadTranslation(const std::filesystem::path& game_folder);
  void OfferLanguageMods();
  bool InputActive() const;
  void RegisterKeys();

  std::unique_ptr<kiln::ui::ImGuiDialog> installer_wizard_;
  std::string profile_name_ = "default";
  bool repair_requested_ = false;
  std::filesystem::path install_root_;
  std::filesystem::path profile_folder_;
  std::thread pump_thread_;
  std::atomic<bool> pump_stop_{false};
  std::atomic<bool> pump_stopped_{true};
  bool overlay_hook_installed_ = false;
  std::unique_ptr<FpsOverlayDialog> fps_overlay_;
  std::unique_ptr<vel::ui::WatermarkOverlay> watermark_;
};
