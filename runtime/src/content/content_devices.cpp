// The device table, device data and the utility drive.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "content_internal.h"
#include "kiln/content.h"
#include "kiln/cvar.h"
#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "kiln/vfs.h"

KILN_DEFINE_string(utility_drive, "cache:", "Console drive the utility-drive cache is mounted as", "Kiln/Storage");
KILN_DEFINE_int32(utility_drive_free_kib, 0, "Most free space the utility drive reports, in KiB (0: no cap)",
                  "Kiln/Storage");

namespace kiln::content {

namespace {

struct DeviceTable {
  std::mutex mutex;
  std::vector<Device> devices;  // sorted by id
  std::filesystem::path cache_root;
  bool utility_mounted = false;
  std::string utility_drive;
};

DeviceTable& Table() {
  static DeviceTable table;
  return table;
}

std::optional<DriveSpace> StatFolder(const std::filesystem::path& folder, uint64_t cap) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  DriveSpace space;
  space.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  space.free = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
  space.free_to_caller = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  if (cap != 0) {
    space.free = std::min(space.free, cap);
    space.free_to_caller = std::min(space.free_to_caller, cap);
  }
  return space;
}

uint64_t UtilityCap() {
  int32_t kib = *FLAGS_utility_drive_free_kib_storage_();
  return kib > 0 ? static_cast<uint64_t>(kib) * 1024u : 0;
}


}  // namespace

void InitializeDevices(const PathConfig& paths) {
  internal::ForgetMounts();
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  t.devices.clear();
  t.cache_root = paths.cache_root;
  t.utility_mounted = false;
  if (!paths.user_data_root.empty()) t.devices.push_back({kHardDiskDevice, kDeviceTypeHardDisk, paths.user_data_root, 0});
}

void AddDevice(const Device& device) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = std::find_if(t.devices.begin(), t.devices.end(), [&](const Device& d) { return d.id == device.id; });
  if (it != t.devices.end()) {
    *it = device;
  } else {
    t.devices.push_back(device);
    std::sort(t.devices.begin(), t.devices.end(), [](const Device& a, const Device& b) { return a.id < b.id; });
  }
}

bool RemoveDevice(uint32_t id) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = std::find_if(t.devices.begin(), t.devices.end(), [&](const Device& d) { return d.id == id; });
  if (it == t.devices.end()) return false;
  t.devices.erase(it);
  return true;
}

void ClearDevices() {
  internal::ForgetMounts();
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  t.devices.clear();
  t.cache_root.clear();
  t.utility_mounted = false;
}

std::optional<Device> FindDevice(uint32_t id) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  for (const auto& d : t.devices) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

std::vector<Device> Devices() {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  return t.devices;
}

uint32_t DeviceState(uint32_t id) { return FindDevice(id) ? kOk : kErrorDeviceNotConnected; }

uint32_t GetDeviceData(uint32_t id, DeviceData& out) {
  auto device = FindDevice(id);
  if (!device) return kErrorDeviceNotConnected;
  out = DeviceData{};
  out.type = device->type;
  std::error_code ec;
  std::filesystem::create_directories(device->root, ec);
  if (auto space = StatFolder(device->root, device->free_cap)) {
    out.total_bytes = space->total;
    out.free_bytes = space->free;
  }
  return kOk;
}

std::string UtilityDriveName() { return *FLAGS_utility_drive_storage_(); }

bool MountUtilityDrive() {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  if (t.cache_root.empty()) {
    KILN_LOG_WARN(core, "[content] no cache folder: the utility drive is not mounted");
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(t.cache_root, ec);
  if (ec || !vfs::Mount(UtilityDriveName(), t.cache_root)) {
    KILN_LOG_WARN(core, "[content] the utility drive {} cannot be mounted on {}", UtilityDriveName(), t.cache_root.string());
    return false;
  }
  t.utility_mounted = true;
  t.utility_drive = internal::DriveKey(UtilityDriveName());
  return true;
}

bool FlushUtilityDrive() {
  std::filesystem::path root;
  {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    if (!t.utility_mounted) return false;
    root = t.cache_root;
  }
  // Every file of the drive (it holds a handful) and the folder itself.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

std::optional<uint64_t> UtilityDriveFreeBytes() {
  std::filesystem::path root;
  {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    if (!t.utility_mounted) return std::nullopt;
    root = t.cache_root;
  }
  auto space = StatFolder(root, UtilityCap());
  if (!space) return std::nullopt;
  return space->free_to_caller;
}

std::optional<DriveSpace> QueryDriveSpace(std::string_view guest_path) {
  std::string_view drive = guest_path.substr(0, guest_path.find(':'));
  if (drive.size() == guest_path.size()) drive = "game";
  auto folder = vfs::MountPoint(drive);
  if (!folder) return std::nullopt;
  uint64_t cap = 0;
  {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    if (t.utility_mounted && internal::DriveKey(drive) == t.utility_drive) cap = UtilityCap();
    for (const auto& d : t.devices) {
      std::error_code ec;
      auto rel = std::filesystem::relative(*folder, d.root, ec);
      if (!ec && !rel.empty() && *rel.begin() != "..") cap = d.free_cap;
    }
  }
  return StatFolder(*folder, cap);
}

}  // namespace kiln::content
