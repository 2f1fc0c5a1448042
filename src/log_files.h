// The numbered log files "tavel_NNN.log": where they lie and which one a run
// writes, keeping the nine newest of the older ones.
#pragma once

#include <filesystem>

namespace vel::startup {

inline constexpr size_t kKeptLogFiles = 9;

// Inside an application bundle with HOME set: HOME/Library/Logs/tavel;
// otherwise "logs" beside the executable.
std::filesystem::path LogFolder(const std::filesystem::path& program_dir);

// Creates the folder (errors ignored), deletes all but the nine last of its
// "tavel_*.log" files (numbered ones in order of their number, then the
// others by name) and returns the file after the highest
// number found: folder/tavel_{highest + 1:03d}.log.
std::filesystem::path RotateLogFiles(const std::filesystem::path& folder);

}  // namespace vel::startup
