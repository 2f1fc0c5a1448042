// Content packages on the devices: layout, headers, enumeration, create,
// close and delete.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "content_internal.h"
#include "kiln/content.h"
#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "kiln/system/kernel_state.h"
#include "kiln/vfs.h"

namespace kiln::content {

namespace {

constexpr std::string_view kUserFolder = "0000000000000000";
constexpr size_t kTitleOffset = 320;

// Roots mounted by Create (lower-case drive key -> package folder), so Close
// never unmounts a drive it did not make. One lock for create, close and
// delete keeps two threads from making one package at once.
struct Packages {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path> mounted;
};
Packages& State() {
  static Packages packages;
  return packages;
}

std::string Hex8(uint32_t v) { return fmt::format("{:08X}", v); }


// The stored file name: its first 42 bytes, up to a NUL.
std::string StoredName(const std::string& name) {
  std::string s = name.substr(0, std::min(name.find('\0'), kFileNameBytes));
  return s;
}

// A name that stays one folder below the type folder.
bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::filesystem::path TitleFolder(const std::filesystem::path& root, uint32_t title) {
  return root / std::string(kUserFolder) / Hex8(title);
}

std::filesystem::path FolderOn(const std::filesystem::path& root, uint32_t title, uint32_t type, const std::string& name) {
  return TitleFolder(root, title) / Hex8(type) / name;
}
std::filesystem::path HeaderOn(const std::filesystem::path& root, uint32_t title, uint32_t type, const std::string& name) {
  return TitleFolder(root, title) / "Headers" / Hex8(type) / (name + ".header");
}

bool PresentOn(const std::filesystem::path& root, uint32_t title, uint32_t type, const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_directory(FolderOn(root, title, type, name), ec) &&
         std::filesystem::is_regular_file(HeaderOn(root, title, type, name), ec);
}

// Packages of one title and type on one device, by name.
void ListOn(const Device& device, uint32_t title, uint32_t type, std::vector<ContentData>& out) {
  std::error_code ec;
  std::vector<ContentData> found;
  auto folder = TitleFolder(device.root, title) / Hex8(type);
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    std::string name = it->path().filename().string();
    if (name.size() > kFileNameBytes || !PresentOn(device.root, title, type, name)) continue;
    ContentData data;
    data.device = device.id;
    data.type = type;
    data.file_name = name;
    data.title_id = title;
    // The display name comes from the header record.
    std::ifstream header(HeaderOn(device.root, title, type, name), std::ios::binary);
    uint8_t record[kHeaderRecordSize] = {};
    if (header.read(reinterpret_cast<char*>(record), sizeof record)) data.display_name = DecodeContentData(record).display_name;
    found.push_back(std::move(data));
  }
  std::sort(found.begin(), found.end(), [](const ContentData& a, const ContentData& b) { return a.file_name < b.file_name; });
  out.insert(out.end(), found.begin(), found.end());
}

std::vector<Device> DevicesFor(uint32_t device) {
  std::vector<Device> all = Devices();
  if (device == 0) return all;
  std::vector<Device> one;
  for (auto& d : all) {
    if (d.id == device) one.push_back(d);
  }
  return one;
}

void EmptyFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code rm;
    std::filesystem::remove_all(it->path(), rm);
  }
}

bool WriteHeader(const std::filesystem::path& path, const ContentData& data, uint32_t title) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  auto bytes = EncodeHeader(data, title);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace

namespace internal {
void ForgetMounts() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.mounted.clear();
}
}  // namespace internal

uint32_t CurrentTitleId() {
  auto* runtime = Runtime::instance();
  if (!runtime) return 0;
  return runtime->kernel_state().title_id();
}

void EncodeContentData(const ContentData& data, uint8_t (&out)[kContentDataSize]) {
  std::fill(std::begin(out), std::end(out), uint8_t{0});
  Put32(out, data.device);
  Put32(out + 4, data.type);
  for (size_t i = 0; i < data.display_name.size() && i < kDisplayNameUnits; ++i) {
    out[8 + 2 * i] = uint8_t(data.display_name[i] >> 8);
    out[9 + 2 * i] = uint8_t(data.display_name[i]);
  }
  std::string name = StoredName(data.file_name);
  std::copy(name.begin(), name.end(), out + 8 + 2 * kDisplayNameUnits);
}

ContentData DecodeContentData(const uint8_t* record) {
  ContentData data;
  data.device = Get32(record);
  data.type = Get32(record + 4);
  for (size_t i = 0; i < kDisplayNameUnits; ++i) {
    char16_t c = char16_t(record[8 + 2 * i] << 8 | record[9 + 2 * i]);
    if (c == 0) break;
    data.display_name.push_back(c);
  }
  const char* name = reinterpret_cast<const char*>(record + 8 + 2 * kDisplayNameUnits);
  data.file_name.assign(name, std::find(name, name + kFileNameBytes, '\0'));
  return data;
}

std::vector<uint8_t> EncodeHeader(const ContentData& data, uint32_t title_id, uint32_t license) {
  std::vector<uint8_t> bytes(kHeaderFileSize, 0);
  uint8_t record[kContentDataSize];
  EncodeContentData(data, record);
  std::copy(std::begin(record), std::end(record), bytes.begin());
  Put32(bytes.data() + kTitleOffset, title_id);
  std::memcpy(bytes.data() + kHeaderRecordSize, &license, 4);  // host order
  return bytes;
}

std::optional<std::filesystem::path> ContentFolder(uint32_t title_id, const ContentData& data) {
  auto device = FindDevice(data.device);
  if (!device) return std::nullopt;
  return FolderOn(device->root, title_id, data.type, StoredName(data.file_name));
}

std::optional<std::filesystem::path> HeaderFile(uint32_t title_id, const ContentData& data) {
  auto device = FindDevice(data.device);
  if (!device) return std::nullopt;
  return HeaderOn(device->root, title_id, data.type, StoredName(data.file_name));
}

bool Exists(uint32_t title_id, const ContentData& data) {
  auto device = FindDevice(data.device);
  std::string name = StoredName(data.file_name);
  return device && ValidName(name) && PresentOn(device->root, title_id, data.type, name);
}

uint32_t Enumerate(uint32_t title_id, uint32_t device, uint32_t type, std::vector<ContentData>& out) {
  auto devices = DevicesFor(device);
  if (device != 0 && devices.empty()) return kErrorDeviceNotConnected;
  for (const auto& d : devices) ListOn(d, title_id, type, out);
  return kOk;
}

uint32_t EnumerateCrossTitle(uint32_t title_id, uint32_t device, uint32_t type, std::vector<ContentData>& out) {
  auto devices = DevicesFor(device);
  if (device != 0 && devices.empty()) return kErrorDeviceNotConnected;
  for (const auto& d : devices) {
    // Title folders of the user level, in title order.
    std::set<uint32_t> titles;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(d.root / std::string(kUserFolder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string n = it->path().filename().string();
      if (n.size() != 8 || !it->is_directory(ec)) continue;
      char* end = nullptr;
      unsigned long t = std::strtoul(n.c_str(), &end, 16);
      if (end != n.c_str() + 8 || Hex8(uint32_t(t)) != n) continue;
      if (uint32_t(t) != title_id) titles.insert(uint32_t(t));
    }
    for (uint32_t t : titles) ListOn(d, t, type, out);
  }
  return kOk;
}

uint32_t Create(uint32_t title_id, const ContentData& data, std::string_view root_name, uint32_t disposition,
                uint32_t* created) {
  if (disposition < kCreateNew || disposition > kOpenAlways) return kErrorInvalidParameter;
  std::string name = StoredName(data.file_name);
  if (!ValidName(name) || internal::DriveKey(root_name).empty()) return kErrorInvalidParameter;
  auto device = FindDevice(data.device);
  if (!device) return kErrorDeviceNotConnected;
  auto folder = FolderOn(device->root, title_id, data.type, name);
  auto header = HeaderOn(device->root, title_id, data.type, name);

  auto& s = State();
  std::lock_guard lock(s.mutex);
  const bool present = PresentOn(device->root, title_id, data.type, name);
  if (disposition == kCreateNew && present) return kErrorAlreadyExists;
  if (disposition == kOpenExisting && !present) return kErrorFileNotFound;
  std::error_code ec;
  uint32_t done = kOpenedExisting;
  if (!present || disposition == kCreateAlways) {
    // A new package (or one made anew): an empty folder and its header. A
    // folder left without a header by an interrupted creation is emptied too.
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec == std::errc::no_space_on_device ? kErrorDiskFull : kErrorAccessDenied;
    EmptyFolder(folder);
    ContentData stored = data;
    stored.file_name = name;
    if (!WriteHeader(header, stored, title_id)) return kErrorAccessDenied;
    done = kCreatedNew;
  }
  if (!vfs::Mount(root_name, folder)) return kErrorInvalidParameter;
  s.mounted[internal::DriveKey(root_name)] = folder;
  if (created) *created = done;
  KILN_LOG_DEBUG(core, "[content] {} {} as {}", done == kCreatedNew ? "created" : "opened", folder.string(), root_name);
  return kOk;
}

uint32_t Close(std::string_view root_name) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.mounted.find(internal::DriveKey(root_name));
  if (it == s.mounted.end()) return kErrorFileNotFound;
  vfs::Unmount(root_name);
  s.mounted.erase(it);
  return kOk;
}

uint32_t Delete(uint32_t title_id, const ContentData& data) {
  std::string name = StoredName(data.file_name);
  if (!ValidName(name)) return kErrorInvalidParameter;
  auto device = FindDevice(data.device);
  if (!device) return kErrorDeviceNotConnected;
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (!PresentOn(device->root, title_id, data.type, name)) return kErrorFileNotFound;
  std::error_code ec;
  std::filesystem::remove_all(FolderOn(device->root, title_id, data.type, name), ec);
  std::filesystem::remove(HeaderOn(device->root, title_id, data.type, name), ec);
  return ec ? kErrorAccessDenied : kOk;
}

}  // namespace kiln::content
