// TavelApp: the frame's hooks as the program uses them. The start-up content
// of the hooks (installer, profiles, mods, language, theme, key binds of the
// game, renderer) belongs to their own subsystems; until those exist the
// hooks keep the frame's behaviour, and only what the frame itself relies on
// is done here: the crash handler, the start-up check of host replacements
// and the game-logic library.
#include "tavel_app.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "default_image.h"
#include "kiln/filesystem.h"
#include "kiln/logging.h"
#include "kiln/ui/windowed_app_context.h"
#include "platform/crash_handler.h"

namespace kiln::ui {
WindowedAppCreator GetWindowedAppCreator() { return &TavelApp::Create; }
}  // namespace kiln::ui

std::unique_ptr<kiln::ui::WindowedApp> TavelApp::Create(kiln::ui::WindowedAppContext& context) {
  return std::make_unique<TavelApp>(context);
}

TavelApp::TavelApp(kiln::ui::WindowedAppContext& context) : KilnApp(context, "tavel", PPCImageConfig, "") {
  SetPositionalOptionNames({"command", "arg1", "arg2", "arg3"});
}

TavelApp::~TavelApp() = default;

bool TavelApp::IsCliCommand(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "mods";
}

void TavelApp::OnPreSetup(kiln::AppRuntimeConfig& config) {
  // The program presents through its own renderer: no GPU plugin unless
  // `gpu_plugin` names one.
  config.graphics_system.reset();
}

void TavelApp::OnLoadXexImage(std::string&) {
  // Every host replacement must be what its guest address dispatches to.
  std::string error;
  if (!vel::image::CheckMainReplacements(error)) {
    KILN_LOG_CRITICAL(vel, "[boot] {}", error);
    kiln::FlushLogging();
    std::_Exit(1);
  }
}

void TavelApp::OnCreateDialogs(kiln::ui::ImGuiDrawer*) {}

void TavelApp::OnShutdown() {}

void TavelApp::OnConfigurePaths(kiln::PathConfig&) { vel::platform::InstallTerminateHandler(); }

void TavelApp::OnConfigureLogging(kiln::LogConfig&) {}

std::optional<kiln::PathConfig> TavelApp::OnFinalizePaths(const kiln::PathConfig& config, ResumeFn resume) {
  return KilnApp::OnFinalizePaths(config, std::move(resume));
}

void TavelApp::OnConfigureFonts(ImFontAtlas*) {}

void TavelApp::OnConfigureStyle(ImGuiStyle&, kiln::ui::Style&) {}

void TavelApp::OnPostInitLogging() {}

void TavelApp::OnPreLaunchModule() {
  vel::platform::InstallCrashHandler();
  const std::filesystem::path library = kiln::filesystem::GetExecutableFolder() / "libtavel_GameLogic.so";
  if (dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) return;
  if (dlopen(library.c_str(), RTLD_NOW)) {
    KILN_LOG_INFO(vel, "[boot] game logic module opened from {}", library.string());
  } else {
    const char* error = dlerror();
    KILN_LOG_WARN(vel, "[boot] cannot open the game logic module {}: {}", library.string(), error ? error : "");
  }
}

std::unique_ptr<kiln::ui::ImmediateDrawer> TavelApp::OnCreateImmediateDrawer() {
  return KilnApp::OnCreateImmediateDrawer();
}

void TavelApp::OnWindowPixelSizeChanged(uint32_t, uint32_t) {}

bool TavelApp::OnWindowCloseRequested() { return KilnApp::OnWindowCloseRequested(); }

std::unique_ptr<kiln::ui::ImGuiDialog> TavelApp::CreateAchievementNotificationDialog() {
  return KilnApp::CreateAchievementNotificationDialog();
}
