#include "paths.h"

#include <sys/stat.h>

#include <cerrno>

#include "installer/installer.h"
#include "kiln/logging.h"

namespace vel::startup {

std::string SanitizeProfileName(std::string_view name) {
  std::string kept;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || c == '/' || c == ':' || c == '\\') continue;
    kept.push_back(c);
  }
  const size_t first = kept.find_first_not_of(". ");
  if (first == std::string::npos) return "default";
  const size_t last = kept.find_last_not_of(". ");
  return kept.substr(first, last - first + 1);
}

ProfileLayout LayoutFor(const std::filesystem::path& install_root, std::string_view profile) {
  ProfileLayout layout;
  layout.profile_folder = install_root / "profiles" / std::string(profile);
  layout.cache_root = layout.profile_folder / "cache";
  layout.settings_file = layout.profile_folder / "tavel.toml";
  return layout;
}

RecordUse CheckInstallRecord(const std::optional<installer::InstallConfig>& record, bool repair_requested) {
  if (!record) return RecordUse::kNoRecord;
  const bool present = installer::InstallIsPresent(*record);
  if (present && record->schema_version == installer::kInstallSchemaVersion && !repair_requested) {
    return RecordUse::kUse;
  }
  if (repair_requested) {
    KILN_LOG_INFO(vel, "[install] --repair: opening the installer in repair mode on {}", record->install_root.string());
    return RecordUse::kRepairRequested;
  }
  if (present) {
    KILN_LOG_INFO(vel, "[install] the record schema {} differs from {}; opening the installer in repair mode on {}",
                  record->schema_version, installer::kInstallSchemaVersion, record->install_root.string());
    return RecordUse::kOtherSchema;
  }
  KILN_LOG_WARN(vel, "[install] the record names {} but it holds no Default.xex; opening the installer",
                record->game_data_path().string());
  return RecordUse::kNotPresent;
}

bool WizardRepairMode(const std::optional<installer::InstallConfig>& record) {
  std::error_code ec;
  return record && std::filesystem::is_directory(record->install_root, ec);
}

std::optional<std::filesystem::path> GameFolderWithImage(const std::filesystem::path& candidate) {
  if (candidate.empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate / "Default.xex", ec)) return std::nullopt;
  std::filesystem::path absolute = std::filesystem::absolute(candidate, ec);
  if (ec) return std::nullopt;
  return absolute;
}

std::error_code GameFolderError(const std::filesystem::path& candidate) {
  if (candidate.empty()) return {};
  struct stat info {};
  if (::stat((candidate / "Default.xex").c_str(), &info) == 0 || errno == ENOENT) return {};
  return {errno, std::generic_category()};
}

}  // namespace vel::startup
