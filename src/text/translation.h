// Translations of the game's text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vel::text {

// False when the game folder has no translation for the tag.
bool LoadTranslation(const std::filesystem::path& game_folder, std::string_view tag);
size_t TranslatedLines();

}  // namespace vel::text
