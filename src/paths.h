// Profiles and the folders of an install: the profile name as the player
// gives it made safe for a folder name, the layout under an install root, and
// what start-up does with the installer's record.
#pragma once

#include <filesystem>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>

namespace vel::installer {
struct InstallConfig;
}

namespace vel::startup {

// Drops control bytes, slashes, colons and backslashes (bytes from 128 up,
// so accented letters, stay), then strips leading and trailing dots and
// blanks; an empty result is "default".
std::string SanitizeProfileName(std::string_view name);

// The folders of a profile under an install root.
struct ProfileLayout {
  std::filesystem::path profile_folder;  // root/profiles/<name>
  std::filesystem::path cache_root;      // profile folder/cache
  std::filesystem::path settings_file;   // profile folder/tavel.toml
};
ProfileLayout LayoutFor(const std::filesystem::path& install_root, std::string_view profile);

// What the installer's record allows.
enum class RecordUse {
  kNoRecord,         // nothing recorded: open the installer
  kUse,              // start the recorded install
  kRepairRequested,  // --repair: open the installer in repair mode
  kOtherSchema,      // written by another schema: open the installer in repair mode
  kNotPresent,       // the recorded game folder holds no Default.xex
};
// Decides and logs why a record that exists cannot be used.
RecordUse CheckInstallRecord(const std::optional<installer::InstallConfig>& record, bool repair_requested);

// The wizard opens in repair mode when there is a record and its install
// root is an existing folder.
bool WizardRepairMode(const std::optional<installer::InstallConfig>& record);

// A candidate game folder holding a regular file "Default.xex", made absolute.
std::optional<std::filesystem::path> GameFolderWithImage(const std::filesystem::path& candidate);
// Why the system could not look for "Default.xex" in a candidate folder
// (permission denied, a name too long, a part that is not a folder); empty
// when it could look, whether or not the file is there.
std::error_code GameFolderError(const std::filesystem::path& candidate);

}  // namespace vel::startup
