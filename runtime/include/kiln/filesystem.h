// Host folders of the running program.
#pragma once

#include <filesystem>

namespace kiln::filesystem {

// Absolute path of the running executable.
std::filesystem::path GetExecutablePath();
// Folder that holds the running executable.
std::filesystem::path GetExecutableFolder();
// The user's home folder (HOME, else the password database); empty when unknown.
std::filesystem::path GetUserFolder();

}  // namespace kiln::filesystem
