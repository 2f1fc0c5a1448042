// Settings declared by the application frame and TavelApp, and the command
// that saves the profile's settings.
#include "kiln/logging.h"
#include "settings/settings.h"

namespace {

void SaveSettingsCommand(const std::string&) {
  std::filesystem::path path = vel::settings::ProfileSettingsPath();
  if (path.empty()) {
    KILN_LOG_WARN(core, "[settings] no profile config to save to");
    return;
  }
  if (vel::settings::SaveProfileConfig(path)) KILN_LOG_INFO(core, "[settings] saved to {}", path.string());
}

}  // namespace

KILN_DEFINE_string(gpu_plugin, "",
                   "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU emulation", "GPU",
                   ::kiln::cvar::kLifecycleLaunch);
KILN_DEFINE_string(profile, "default", "Active profile name", "HollowClock/Config", ::kiln::cvar::kLifecycleLaunch);
KILN_DEFINE_bool(repair, false, "Open installer in repair mode", "HollowClock/Config");
KILN_DEFINE_bool(vel_no_installer, false, "Never open the installer", "HollowClock/Config");
KILN_DEFINE_bool(uninstall, false, "Uninstall and keep saves", "HollowClock/Config");
KILN_DEFINE_bool(vel_achievement_notifications, true, "Show achievement pop-ups", "HollowClock/Config");
KILN_DEFINE_bool(vel_background_input, false, "Controller works in background", "HollowClock/Input");
KILN_DEFINE_string(vel_language, "auto", "Language the game uses", "HollowClock/Config",
                   ::kiln::cvar::kLifecycleRestart);
KILN_DEFINE_command(vel_save_settings, SaveSettingsCommand, "Save settings to profile", "HollowClock/Config");
