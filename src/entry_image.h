// The game's entry executable, found whatever the case of its file name.
#pragma once

#include <filesystem>
#include <string>

namespace vel::startup {

// guest_path stays when game_folder/default.xex is a regular file, or when no
// entry of the folder matches; otherwise it becomes "game:\" + the first
// regular file (in directory order) whose name, lower-cased, is
// "default.xex". True when the path changed.
bool FindEntryImage(const std::filesystem::path& game_folder, std::string& guest_path);

}  // namespace vel::startup
