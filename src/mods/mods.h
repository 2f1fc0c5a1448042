// The mod manager as start-up uses it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vel::mods {

struct LanguageMod {
  std::string name;
  std::string language_value;  // the text to store in vel_language
  std::string language_name;   // as shown to the user
  bool asked = false;
};

void Initialize(const std::filesystem::path& install_root, const std::filesystem::path& game_folder,
                const std::filesystem::path& profile_folder);
void LanguageAsked(std::string_view name);
std::vector<LanguageMod> LanguageMods();
// The `mods` command line; its exit code.
int RunCli(std::vector<std::string> args);

}  // namespace vel::mods
