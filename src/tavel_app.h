// The program's application class on the application frame.
#pragma once

#include <memory>
#include <string_view>

#include "kiln/app/kiln_app.h"

class TavelApp final : public kiln::KilnApp {
 public:
  static std::unique_ptr<kiln::ui::WindowedApp> Create(kiln::ui::WindowedAppContext& context);
  explicit TavelApp(kiln::ui::WindowedAppContext& context);
  ~TavelApp() override;

  // True when the text, lower-cased, is "mods".
  static bool IsCliCommand(std::string_view text);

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
};
