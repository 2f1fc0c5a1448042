// The installer, the mod manager and the translations are not part of this
// build yet. Each entry logs so. Queries answer what is true of a build
// without them (no record can be read, no install is present, no mods, no
// translation); writes report failure. The uninstaller and the `mods`
// command line end with status 1 and say why on standard error too, because
// they are run from a terminal and a user must not read success into them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/not_built.h"
#include "installer/installer.h"
#include "kiln/logging.h"
#include "kiln/ui/imgui_drawer.h"
#include "mods/mods.h"
#include "text/translation.h"

namespace vel {

namespace {
constexpr std::string_view kInstaller = "installer";
constexpr std::string_view kMods = "mod manager";
constexpr std::string_view kText = "text module";
}  // namespace

namespace installer {

void AdoptLegacyUserData(const std::filesystem::path&) { ReportNotBuilt(kInstaller, "installer::AdoptLegacyUserData"); }
std::filesystem::path DefaultInstallRoot() {
  ReportNotBuilt(kInstaller, "installer::DefaultInstallRoot");
  return {};
}
void InitInstallerFonts(ImFontAtlas*) {}
std::unique_ptr<kiln::ui::ImGuiDialog> InstallerWizard(kiln::ui::ImGuiDrawer*, kiln::ui::ImmediateDrawer*,
                                                       kiln::ui::WindowedAppContext&, const std::filesystem::path&,
                                                       bool, const InstallConfig*, WizardDone) {
  ReportNotBuilt(kInstaller, "installer::InstallerWizard");
  return nullptr;
}
bool InstallIsPresent(const InstallConfig& config) {
  std::error_code ec;
  return std::filesystem::is_regular_file(config.game_data_path() / "Default.xex", ec);
}
void PublishDlc(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) {
  ReportNotBuilt(kInstaller, "installer::PublishDlc");
}
std::optional<InstallConfig> ReadInstallRegistry() {
  ReportNotBuilt(kInstaller, "installer::ReadInstallRegistry (no install record can be read)");
  return std::nullopt;
}
void RunUninstall() {
  ReportNotBuilt(kInstaller, "installer::RunUninstall");
  std::fprintf(stderr, "tavel: the uninstaller is not part of this build yet; nothing was removed\n");
  // The caller ends the process with 0 after an uninstall; nothing was
  // uninstalled here, so end with the start-up failure status instead.
  kiln::FlushLogging();
  std::_Exit(1);
}
bool WriteInstallRegistry(const InstallConfig&) {
  ReportNotBuilt(kInstaller, "installer::WriteInstallRegistry");
  return false;
}
void WritePortFiles(const std::filesystem::path&) { ReportNotBuilt(kInstaller, "installer::WritePortFiles"); }

}  // namespace installer

namespace mods {

void Initialize(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) {
  ReportNotBuilt(kMods, "mods::Initialize");
}
void LanguageAsked(std::string_view) { ReportNotBuilt(kMods, "mods::LanguageAsked"); }
std::vector<LanguageMod> LanguageMods() { return {}; }
int RunCli(std::vector<std::string>) {
  ReportNotBuilt(kMods, "mods::RunCli");
  std::fprintf(stderr, "tavel: the mods command needs the mod manager, which is not part of this build yet\n");
  return 1;
}

}  // namespace mods

namespace text {

bool LoadTranslation(const std::filesystem::path&, std::string_view tag) {
  // English is the game's own text: there is nothing to translate.
  if (tag != "en") ReportNotBuilt(kText, "text::LoadTranslation");
  return false;
}
size_t TranslatedLines() { return 0; }

}  // namespace text

}  // namespace vel
