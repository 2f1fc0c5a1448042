// Console drives over host folders.
//
// Guest paths name a drive and a path below it ("game:\\Data\\Level1.pkg",
// "d:/movies/intro.bik"). A drive is mounted on a host folder; lookups match
// each path component without regard to ASCII case (the console's file systems
// ignore case, the host's may not) and accept both separators. A path without
// a drive is taken relative to "game:", the title's own folder. A path whose
// ".." components would climb above the drive's root is refused: no guest
// path reaches a host file outside the mounted folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kiln::vfs {

// Mounts drive ("game", "game:" or "game:\\"; any case) on a host folder,
// replacing an earlier mount of the same drive. False for a drive name that is
// empty or holds anything but letters, digits and '_'.
bool Mount(std::string_view drive, const std::filesystem::path& host_root);
// Mounts "game:" and "d:" (the disc) on the game data root.
void MountGameData(const std::filesystem::path& game_data_root);
// False when the drive was not mounted.
bool Unmount(std::string_view drive);
void UnmountAll();
// The host folder of a drive, when mounted.
std::optional<std::filesystem::path> MountPoint(std::string_view drive);

// The host path of an existing file or folder, or nothing when the drive is
// not mounted, the path climbs out of its root, or a component does not exist.
std::optional<std::filesystem::path> Resolve(std::string_view guest_path);
// The host path at which to create the file or folder guest_path: every
// component but the last must exist as a folder; the last is the existing
// entry of that name in any case, else the name as given.
std::optional<std::filesystem::path> ResolveForCreate(std::string_view guest_path);

}  // namespace kiln::vfs
