// Console loader services beyond LoadLibraryA: module exports by ordinal, the
// process command line, the launch data that titles hand to each other and
// the launch of another image.
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>

#include "kiln/function_registry.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/memory.h"
#include "kiln/runtime.h"
#include "kiln/system/kernel_state.h"
#include "xdk/support.h"
#include "xdk/xdk_strings.h"
#include "xdk/xdk_system.h"

namespace xdk {

namespace {

struct LoaderState {
  std::mutex mutex;
  std::string command_line;
  const void* command_line_owner = nullptr;  // the runtime the guest copy belongs to
  uint32_t command_line_address = 0;
  std::optional<std::vector<uint8_t>> launch_data;   // handed over by the launching title
  std::optional<std::vector<uint8_t>> stored_data;   // stored by this title for the next one
  std::vector<LaunchRequest> launches;
};

LoaderState& LoaderData() {
  static LoaderState state;
  return state;
}

// An export's record name: the module's name, an underscore and the ordinal
// in four decimal digits ("GameLogic_0002"); the module name carries no
// underscore, so engine functions ("vel_X_Y") never match.
bool IsExportName(std::string_view name, uint32_t ordinal) {
  size_t underscore = name.find('_');
  if (underscore == 0 || underscore == std::string_view::npos || name.size() != underscore + 5) return false;
  uint32_t value = 0;
  for (char c : name.substr(underscore + 1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + uint32_t(c - '0');
  }
  return value == ordinal;
}

uint32_t RecordAddress(const kiln::GuestFunctionRecord& record) {
  return record.guest_address ? record.guest_address : kiln::runtime::GuestAddressOf(record.entry);
}

}  // namespace

void SetCommandLine(std::string text) {
  LoaderState& s = LoaderData();
  std::lock_guard lock(s.mutex);
  s.command_line = std::move(text);
  s.command_line_owner = nullptr;
  s.command_line_address = 0;
}

void SetLaunchData(std::vector<uint8_t> data) {
  std::lock_guard lock(LoaderData().mutex);
  LoaderData().launch_data = std::move(data);
}

void ClearLaunchData() {
  std::lock_guard lock(LoaderData().mutex);
  LoaderData().launch_data.reset();
}

std::optional<std::vector<uint8_t>> StoredLaunchData() {
  std::lock_guard lock(LoaderData().mutex);
  return LoaderData().stored_data;
}

std::vector<LaunchRequest> LaunchRequests() {
  std::lock_guard lock(LoaderData().mutex);
  return LoaderData().launches;
}

void ResetLoaderServices() {
  LoaderState& s = LoaderData();
  std::lock_guard lock(s.mutex);
  s.command_line.clear();
  s.command_line_owner = nullptr;
  s.command_line_address = 0;
  s.launch_data.reset();
  s.stored_data.reset();
  s.launches.clear();
}

// FARPROC GetProcAddress(HMODULE module, LPCSTR name): a value below 0x10000
// is an ordinal. A module's exports are its functions named after the
// module with the ordinal appended (see IsExportName); a name is looked up
// among the module's function names. 0 with error 127 when there is none.
KILN_GUEST_FUNCTION(GetProcAddress, 0) {
  uint32_t module = ctx.r3.u32, which = ctx.r4.u32;
  const kiln::PPCImageInfo* image = Kernel().ModuleImage(module);
  uint32_t found = 0;
  if (image && image->records) {
    std::string name = which >= 0x10000 ? ReadGuestString(base, which, 1024) : std::string();
    for (uint32_t i = 0; i < image->record_count && found == 0; ++i) {
      const kiln::GuestFunctionRecord& r = image->records[i];
      if (!r.name) continue;
      bool match = which < 0x10000 ? IsExportName(r.name, which) : name == r.name;
      if (match) found = RecordAddress(r);
    }
  }
  if (found == 0) SetLastError(kErrorProcNotFound);
  ctx.r3.u64 = found;
}

// LPSTR GetCommandLineA(): the process's command line, kept in guest memory
// for the life of the runtime.
KILN_GUEST_FUNCTION(GetCommandLineA, 0) {
  LoaderState& s = LoaderData();
  std::lock_guard lock(s.mutex);
  kiln::Runtime* runtime = kiln::Runtime::instance();
  if (s.command_line_owner != runtime || s.command_line_address == 0) {
    uint32_t size = static_cast<uint32_t>(s.command_line.size() + 1);
    uint32_t address = Kernel().memory().virtual_heap().Alloc(size, 16);
    if (address != 0) {
      std::memcpy(kiln::memory::Translate(base, address), s.command_line.c_str(), size);
      s.command_line_owner = runtime;
    }
    s.command_line_address = address;
  }
  ctx.r3.u64 = s.command_line_address;
}

// DWORD XamLoaderGetLaunchDataSize(DWORD* size): 0 and the size of the data
// the launching title left, or 1168 and size 0 when it left none.
KILN_GUEST_FUNCTION(XamLoaderGetLaunchDataSize, 0) {
  uint32_t out = ctx.r3.u32;
  LoaderState& s = LoaderData();
  std::lock_guard lock(s.mutex);
  uint32_t size = s.launch_data ? static_cast<uint32_t>(s.launch_data->size()) : 0;
  if (out >= 0x1000) kiln::memory::Store<uint32_t>(base, out, size);
  ctx.r3.u64 = s.launch_data ? 0 : kErrorNotFound;
}

// DWORD XamLoaderGetLaunchData(void* buffer, DWORD size): copies at most size
// bytes of the launch data; 1168 when there is none.
KILN_GUEST_FUNCTION(XamLoaderGetLaunchData, 0) {
  uint32_t buffer = ctx.r3.u32, size = ctx.r4.u32;
  LoaderState& s = LoaderData();
  std::lock_guard lock(s.mutex);
  if (!s.launch_data) {
    ctx.r3.u64 = kErrorNotFound;
    return;
  }
  if (buffer < 0x1000 && size != 0) {
    ctx.r3.u64 = kErrorInvalidParameter;
    return;
  }
  uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(s.launch_data->size()));
  for (uint32_t i = 0; i < n; ++i) *kiln::memory::Translate(base, buffer + i) = (*s.launch_data)[i];
  ctx.r3.u64 = 0;
}

// DWORD XamLoaderSetLaunchData(const void* data, DWORD size): keeps up to
// 1020 bytes for the next title; larger data is refused.
KILN_GUEST_FUNCTION(XamLoaderSetLaunchData, 0) {
  uint32_t data = ctx.r3.u32, size = ctx.r4.u32;
  if (size > kMaxLaunchData || (data < 0x1000 && size != 0)) {
    ctx.r3.u64 = kErrorInvalidParameter;
    return;
  }
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = *kiln::memory::Translate(base, data + i);
  std::lock_guard lock(LoaderData().mutex);
  LoaderData().stored_data = std::move(bytes);
  ctx.r3.u64 = 0;
}

// DWORD XLaunchNewImage(LPCSTR path, DWORD flags): on the console this ends
// the title and starts the image (the dashboard for an empty path). Only
// this title's own image exists here, so the request is recorded and logged
// and the call returns 50; the title then ends through its normal exit path.
KILN_GUEST_FUNCTION(XLaunchNewImage, 0) {
  LaunchRequest request{ctx.r3.u32 < 0x1000 ? std::string() : ReadGuestString(base, ctx.r3.u32, 260), ctx.r4.u32};
  KILN_LOG_INFO(core, "[boot] launch of image \"{}\" (flags {:#x}) requested; the title ends instead",
                request.path, request.flags);
  {
    std::lock_guard lock(LoaderData().mutex);
    LoaderData().launches.push_back(std::move(request));
  }
  ctx.r3.u64 = kErrorNotSupported;
}

}  // namespace xdk
