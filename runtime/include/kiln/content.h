// Content devices: the console's storage devices (hard disk, memory units)
// over host folders, the content packages stored on them and the utility
// drive.
//
// Each device has a host root. A content package of title T, type Y and file
// name N lies on a device root as
//   0000000000000000/<T %08X>/<Y %08X>/<N>/                   (its folder)
//   0000000000000000/<T %08X>/Headers/<Y %08X>/<N>.header     (its header)
// and exists when both do. The header is the 328-byte content record (device,
// type, display name, file name, title identifier at +320) followed by a
// 4-byte word in host order (license bits). The installer and the mod manager
// write packages in this form; everything here reads and writes it.
//
// Creating (or opening) a package mounts its folder in kiln::vfs as the drive
// its root name names ("save" -> "save:"); closing unmounts it. Every function
// is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiln {
struct PathConfig;
}

namespace kiln::content {

inline constexpr uint32_t kDeviceTypeHardDisk = 1;
inline constexpr uint32_t kDeviceTypeMemoryUnit = 2;
// The hard disk on the profile folder.
inline constexpr uint32_t kHardDiskDevice = 1;

// Console error codes the operations answer.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;

// Dispositions of Create.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
// What Create did.
inline constexpr uint32_t kCreatedNew = 1;
inline constexpr uint32_t kOpenedExisting = 2;

// Record sizes: the content data record, the header's content record, the
// header file and a cross-title item (record + title identifier).
inline constexpr size_t kContentDataSize = 308;
inline constexpr size_t kHeaderRecordSize = 328;
inline constexpr size_t kHeaderFileSize = 332;
inline constexpr size_t kCrossTitleItemSize = 312;
inline constexpr size_t kFileNameBytes = 42;
inline constexpr size_t kDisplayNameUnits = 128;

struct Device {
  uint32_t id = 0;
  uint32_t type = kDeviceTypeHardDisk;
  std::filesystem::path root;
  // Free bytes reported are at most this (0: no cap).
  uint64_t free_cap = 0;
};

// One content package as the console describes it.
struct ContentData {
  uint32_t device = 0;
  uint32_t type = 0;
  std::u16string display_name;  // at most 128 units are stored
  std::string file_name;        // at most 42 bytes are used
  uint32_t title_id = 0;        // the owning title (cross-title listings)
};

// ---- Devices ----------------------------------------------------------------
// Sets up the device table of a run: device 1 (hard disk) on the profile
// folder when there is one. Called by the runtime.
void InitializeDevices(const PathConfig& paths);
// Adds or replaces a device.
void AddDevice(const Device& device);
// False when no such device was there.
bool RemoveDevice(uint32_t id);
void ClearDevices();
std::optional<Device> FindDevice(uint32_t id);
std::vector<Device> Devices();
// 0 when the device is present, else 1167.
uint32_t DeviceState(uint32_t id);
struct DeviceData {
  uint32_t type = 0;
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
};
// Type and sizes (statvfs of the root, free bytes capped); 1167 when absent.
uint32_t GetDeviceData(uint32_t id, DeviceData& out);

// ---- Content ------------------------------------------------------------------
// The title identifier operations use: the kernel's, for the running title.
uint32_t CurrentTitleId();
// Packages of a type on one device (0: every device), by device then name.
uint32_t Enumerate(uint32_t title_id, uint32_t device, uint32_t type, std::vector<ContentData>& out);
// Packages of a type of every other title on the device(s) (title in each).
uint32_t EnumerateCrossTitle(uint32_t title_id, uint32_t device, uint32_t type, std::vector<ContentData>& out);
// Creates or opens data.device's package per disposition and mounts its
// folder as root_name. created (when given) says what was done.
uint32_t Create(uint32_t title_id, const ContentData& data, std::string_view root_name, uint32_t disposition,
                uint32_t* created = nullptr);
// Unmounts root_name; 2 when it was not mounted.
uint32_t Close(std::string_view root_name);
// Deletes the package's folder and header; 2 when absent.
uint32_t Delete(uint32_t title_id, const ContentData& data);
bool Exists(uint32_t title_id, const ContentData& data);
// Host paths of a package (on its device), or nothing for an unknown device.
std::optional<std::filesystem::path> ContentFolder(uint32_t title_id, const ContentData& data);
std::optional<std::filesystem::path> HeaderFile(uint32_t title_id, const ContentData& data);

// Content record bytes (big-endian, as guest memory holds them).
void EncodeContentData(const ContentData& data, uint8_t (&out)[kContentDataSize]);
ContentData DecodeContentData(const uint8_t* record);
// The 332-byte header file of a package.
std::vector<uint8_t> EncodeHeader(const ContentData& data, uint32_t title_id, uint32_t license = 0);

// ---- Utility drive --------------------------------------------------------------
// The drive name (runtime setting, default "cache:").
std::string UtilityDriveName();
// Mounts the utility drive on the cache root; false when there is none or it
// cannot be made.
bool MountUtilityDrive();
// Writes the drive's files through to the disk (fsync); false when unmounted.
bool FlushUtilityDrive();
// Free bytes of the drive, capped by the runtime setting; nothing when it is
// not mounted.
std::optional<uint64_t> UtilityDriveFreeBytes();
// Free bytes of the folder a guest drive is mounted on, with the cap of the
// device or utility drive over it; nothing for a drive not mounted.
struct DriveSpace {
  uint64_t free_to_caller = 0, total = 0, free = 0;
};
std::optional<DriveSpace> QueryDriveSpace(std::string_view guest_path);

}  // namespace kiln::content
