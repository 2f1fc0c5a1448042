#include "kiln/vfs.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

namespace kiln::vfs {

namespace {

constexpr std::string_view kDefaultDrive = "game";

std::shared_mutex g_mounts_mutex;
std::map<std::string, std::filesystem::path>& Mounts() {
  static std::map<std::string, std::filesystem::path> mounts;
  return mounts;
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCase(x) == FoldCase(y);
         });
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "Game:\\" -> "game"; empty when the text is no valid drive name.
std::string DriveKey(std::string_view drive) {
  while (!drive.empty() && IsSeparator(drive.back())) drive.remove_suffix(1);
  if (!drive.empty() && drive.back() == ':') drive.remove_suffix(1);
  std::string key;
  for (char c : drive) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return {};
    key.push_back(FoldCase(c));
  }
  return key;
}

struct GuestPath {
  std::filesystem::path root;
  std::vector<std::string> components;  // below the root, "." and ".." already applied
};

// Splits a guest path into its drive's host root and its components. Nothing
// when the drive is unknown, a component holds a NUL, or ".." climbs above
// the root.
std::optional<GuestPath> Split(std::string_view guest_path) {
  std::string_view drive = kDefaultDrive;
  std::string_view rest = guest_path;
  // The drive is what stands before the first ':' of the path's first component.
  const size_t colon = guest_path.find(':');
  const size_t separator = guest_path.find_first_of("\\/");
  if (colon != std::string_view::npos && (separator == std::string_view::npos || colon < separator)) {
    drive = guest_path.substr(0, colon);
    rest = guest_path.substr(colon + 1);
  }
  const std::string key = DriveKey(drive);
  if (key.empty()) return std::nullopt;

  GuestPath out;
  {
    std::shared_lock lock(g_mounts_mutex);
    auto it = Mounts().find(key);
    if (it == Mounts().end()) return std::nullopt;
    out.root = it->second;
  }

  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (part == "..") {
      if (out.components.empty()) return std::nullopt;  // would leave the drive's root
      out.components.pop_back();
      continue;
    }
    out.components.emplace_back(part);
  }
  return out;
}

// The entry of folder whose name equals name without regard to case: the
// exact name when it exists, else the first matching name in sorted order (so
// the choice does not depend on the order the folder lists its entries).
std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::path exact = folder / name;
  if (std::filesystem::symlink_status(exact, ec).type() != std::filesystem::file_type::not_found && !ec) {
    return exact;
  }
  std::optional<std::string> best;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (EqualsIgnoringCase(entry, name) && (!best || entry < *best)) best = std::move(entry);
  }
  if (!best) return std::nullopt;
  return folder / *best;
}

bool IsFolder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The host path of the first count components, each matched in its folder.
std::optional<std::filesystem::path> Walk(const GuestPath& path, size_t count) {
  std::filesystem::path host = path.root;
  if (!IsFolder(host)) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && !IsFolder(host)) return std::nullopt;
    auto next = FindEntry(host, path.components[i]);
    if (!next) return std::nullopt;
    host = std::move(*next);
  }
  return host;
}

}  // namespace

bool Mount(std::string_view drive, const std::filesystem::path& host_root) {
  std::string key = DriveKey(drive);
  if (key.empty()) return false;
  std::unique_lock lock(g_mounts_mutex);
  Mounts()[std::move(key)] = host_root;
  return true;
}

void MountGameData(const std::filesystem::path& game_data_root) {
  Mount("game", game_data_root);
  Mount("d", game_data_root);
}

bool Unmount(std::string_view drive) {
  const std::string key = DriveKey(drive);
  std::unique_lock lock(g_mounts_mutex);
  return !key.empty() && Mounts().erase(key) > 0;
}

void UnmountAll() {
  std::unique_lock lock(g_mounts_mutex);
  Mounts().clear();
}

std::optional<std::filesystem::path> MountPoint(std::string_view drive) {
  const std::string key = DriveKey(drive);
  std::shared_lock lock(g_mounts_mutex);
  auto it = Mounts().find(key);
  if (key.empty() || it == Mounts().end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> Resolve(std::string_view guest_path) {
  auto path = Split(guest_path);
  if (!path) return std::nullopt;
  return Walk(*path, path->components.size());
}

std::optional<std::filesystem::path> ResolveForCreate(std::string_view guest_path) {
  auto path = Split(guest_path);
  if (!path || path->components.empty()) return std::nullopt;  // the root itself is never created
  auto parent = Walk(*path, path->components.size() - 1);
  if (!parent || !IsFolder(*parent)) return std::nullopt;
  const std::string& name = path->components.back();
  if (auto existing = FindEntry(*parent, name)) return existing;
  return *parent / name;
}

}  // namespace kiln::vfs
