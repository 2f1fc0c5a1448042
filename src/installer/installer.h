// The installer as start-up uses it: the install record, the wizard, the
// program's own package files, downloadable content and the uninstaller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ImFontAtlas;

namespace kiln::ui {
class ImGuiDialog;
class ImGuiDrawer;
class ImmediateDrawer;
class WindowedAppContext;
}  // namespace kiln::ui

namespace vel::installer {

inline constexpr uint32_t kInstallSchemaVersion = 1;

struct InstallConfig {
  std::filesystem::path install_root;
  std::string disc_fingerprint;
  uint32_t schema_version = kInstallSchemaVersion;
  std::string program_version;
  std::filesystem::path game_data_path() const { return install_root / "game"; }
};

struct WizardChoices {
  std::vector<std::pair<std::string, std::string>> settings;  // setting name, value
  bool create_shortcut = false;
};

using WizardDone = std::function<void(bool accepted, const InstallConfig&, const WizardChoices&)>;

void AdoptLegacyUserData(const std::filesystem::path& profile_folder);
std::filesystem::path DefaultInstallRoot();
void InitInstallerFonts(ImFontAtlas* atlas);
// The wizard dialog, added to the drawer; null when it cannot be shown.
std::unique_ptr<kiln::ui::ImGuiDialog> InstallerWizard(kiln::ui::ImGuiDrawer* drawer,
                                                       kiln::ui::ImmediateDrawer* immediate,
                                                       kiln::ui::WindowedAppContext& context,
                                                       const std::filesystem::path& proposed_root, bool repair,
                                                       const InstallConfig* existing, WizardDone done);
bool InstallIsPresent(const InstallConfig& config);
void PublishDlc(const std::filesystem::path& dlc_folder, const std::filesystem::path& game_folder,
                const std::filesystem::path& profile_folder);
// None when no record exists or it cannot be read.
std::optional<InstallConfig> ReadInstallRegistry();
// Removes the install but keeps the saves; the caller then ends the process.
void RunUninstall();
bool WriteInstallRegistry(const InstallConfig& config);
void WritePortFiles(const std::filesystem::path& game_folder);

}  // namespace vel::installer
