// Settings of the application frame and TavelApp, runtime setting defaults,
// and the profile's settings file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kiln/cvar.h"

KILN_DECLARE_string(gpu_plugin);
KILN_DECLARE_string(profile);
KILN_DECLARE_bool(repair);
KILN_DECLARE_bool(vel_no_installer);
KILN_DECLARE_bool(uninstall);
KILN_DECLARE_bool(vel_achievement_notifications);
KILN_DECLARE_bool(vel_background_input);
KILN_DECLARE_string(vel_language);
KILN_DECLARE_command(vel_save_settings);

namespace vel::settings {

// Category of settings that only take effect from the command line or the
// environment; they are never written to the settings file.
inline constexpr std::string_view kDebugCategory = "HollowClock/Debug";

// Changes a registered setting's default. The setting follows the new default
// only while it still holds its old one.
void SetCvarDefault(std::string_view name, const std::string& value);

// Writes the current settings into the file (through file + ".tmp", renamed
// over it). Values that came from the command line or the environment keep
// the file's earlier line; debug settings are never written. A file that does
// not parse is first kept as file + ".bad".
// False when it could not (a warning says why); the old file then stays.
bool SaveProfileConfig(const std::filesystem::path& file);

// The current profile's settings file; empty until an install root is used.
void SetProfileSettingsPath(std::filesystem::path path);
std::filesystem::path ProfileSettingsPath();

// Tests only: runs after the temporary file is complete, before it replaces
// the settings file (null: nothing).
void SetBeforeReplaceHookForTesting(void (*hook)(const std::filesystem::path& temporary));

}  // namespace vel::settings
