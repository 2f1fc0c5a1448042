// Where the program, its data and the user's folders live on this host.
//
// Every function reads only the environment and the executable's location at
// the time of the call; nothing is cached. The overloads that take the
// program's folder do the same work for a folder the caller names.
#pragma once

#include <filesystem>

namespace vel::platform {

// The executable's folder.
std::filesystem::path ProgramDir();
// True when the program runs from an application bundle
// (<name>.app/Contents/MacOS/<program>).
bool InAppBundle();
bool InAppBundle(const std::filesystem::path& program_dir);
// The bundle's Contents/Resources folder inside a bundle, else the executable's folder.
std::filesystem::path DataDir();
std::filesystem::path DataDir(const std::filesystem::path& program_dir);
// The executable's own path.
std::filesystem::path LaunchPath();

// HOME; empty when unset or empty.
std::filesystem::path HomeDir();
// The variable's value when set and not empty; else HOME joined with the
// fallback when HOME is set and not empty; else an empty path.
std::filesystem::path BaseDir(const char* variable, const char* fallback);
std::filesystem::path ConfigHome();  // XDG_CONFIG_HOME, else ~/.config
std::filesystem::path DataHome();    // XDG_DATA_HOME, else ~/.local/share
std::filesystem::path StateHome();   // XDG_STATE_HOME, else ~/.local/state
// XDG_RUNTIME_DIR when set and not empty, else "/tmp".
std::filesystem::path RuntimeDir();
// A user folder from user-dirs.dirs, e.g. UserDir("XDG_DOWNLOAD_DIR", "Downloads");
// HOME joined with the fallback when the file names none; empty without HOME.
std::filesystem::path UserDir(const char* key, const char* fallback);

}  // namespace vel::platform
