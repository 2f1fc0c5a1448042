// Synchronous and overlapped ReadFile/WriteFile, GetOverlappedResult,
// DeleteFileA and the find functions, over the handles of files.cpp.
//
// An overlapped transfer is done before the call returns: the record's status
// word gets the system status (0, or end of file, or a device error), its
// length word the bytes moved, and its event is set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/system/kernel_state.h"
#include "kiln/vfs.h"
#include "vel/be.h"
#include "vel/mem.h"
#include "xdk/file_object.h"
#include "xdk/overlapped.h"
#include "xdk/support.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_files.h"
#include "xdk/xdk_strings.h"

namespace xdk {

namespace {

using kiln::memory::Store;

// OVERLAPPED of the file functions: status, bytes, offset low and high, event.
struct FileOverlapped {
  vel::be<uint32_t> internal, internalHigh, offset, offsetHigh, event;
};
static_assert(offsetof(FileOverlapped, event) == 16);
static_assert(sizeof(FileOverlapped) == 20);

// Moves count bytes between guest memory and the file at offset; stops at the
// end of the file. Returns the bytes moved; error is 0, or 30/29 for a fault.
uint32_t MoveBytes(uint8_t* base, XFile& file, bool write, uint32_t buffer, uint32_t count, int64_t offset,
                   uint32_t& error) {
  uint32_t done = 0;
  error = 0;
  while (done < count) {
    uint32_t run = ContiguousRun(buffer + done, count - done);
    uint8_t* host = kiln::memory::Translate(base, buffer + done);
    ssize_t n = write ? ::pwrite(file.fd(), host, run, offset + done) : ::pread(file.fd(), host, run, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = write ? (errno == ENOSPC ? kErrorDiskFull : kErrorWriteFault) : kErrorReadFault;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

uint32_t StatusOf(uint32_t error) {
  switch (error) {
    case 0: return kStatusSuccess;
    case kErrorHandleEof: return kStatusEndOfFile;
    case kErrorDiskFull: return kStatusDiskFull;
    default: return kStatusDeviceError;
  }
}

uint32_t ErrorOf(uint32_t status) {
  switch (status) {
    case kStatusSuccess: return 0;
    case kStatusEndOfFile: return kErrorHandleEof;
    case kStatusDiskFull: return kErrorDiskFull;
    case kStatusPending: return kErrorIoIncomplete;
    default: return kErrorReadFault;
  }
}

// ReadFile and WriteFile: (handle, buffer, count, bytes out, overlapped).
void ReadOrWrite(PPCContext& ctx, uint8_t* base, bool write) {
  uint32_t handle = ctx.r3.u32, buffer = ctx.r4.u32, count = ctx.r5.u32, done_out = ctx.r6.u32, overlapped = ctx.r7.u32;
  ctx.r3.u64 = 0;
  if (done_out >= 0x1000) Store<uint32_t>(base, done_out, 0);
  auto file = LookupFile(handle);
  if (!file) return SetLastError(kErrorInvalidHandle);
  if (write ? !file->writable() : !file->readable()) return SetLastError(kErrorAccessDenied);
  if (count != 0 && buffer < 0x1000) return SetLastError(kErrorInvalidParameter);
  uint32_t error = 0, done = 0;
  if (overlapped >= 0x1000) {
    auto* o = vel::mem::at<FileOverlapped>(overlapped);
    int64_t offset = static_cast<int64_t>(uint64_t(o->offsetHigh) << 32 | o->offset);
    done = MoveBytes(base, *file, write, buffer, count, offset, error);
    if (!write && error == 0 && done == 0 && count != 0) error = kErrorHandleEof;
    o->internal = StatusOf(error);
    o->internalHigh = done;
    SignalEventHandle(o->event);
  } else {
    std::lock_guard lock(file->lock());
    done = MoveBytes(base, *file, write, buffer, count, file->position, error);
    file->position += done;
  }
  if (done_out >= 0x1000) Store<uint32_t>(base, done_out, done);
  if (error != 0) return SetLastError(error);
  ctx.r3.u64 = 1;
}

// Matches a name against a pattern of '*' and '?' without regard to case.
bool Matches(std::string_view pattern, std::string_view name) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A search handle: the matching entries, taken one by one.
class XFindHandle : public kiln::system::XObject {
 public:
  explicit XFindHandle(std::vector<std::filesystem::path> entries) : XObject(Type::kFile), entries_(std::move(entries)) {}
  bool Next(std::filesystem::path& out) {
    std::lock_guard lock(mutex_);
    if (next_ >= entries_.size()) return false;
    out = entries_[next_++];
    return true;
  }

 protected:
  bool TryAcquireLocked() override { return true; }

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> entries_;
  size_t next_ = 0;
};

// WIN32_FIND_DATAA as the console lays it out: attributes, creation, access
// and write times, size high and low, name[260].
constexpr uint32_t kFindName = 36;
constexpr uint32_t kFindRecordSize = 296;

bool FillFindData(uint8_t* base, uint32_t record, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  FillGuest(base, record, 0, kFindRecordSize);
  Store<uint32_t>(base, record, S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal);
  StoreFileTime(base, record + 4, ToFileTime(st.st_ctim));
  StoreFileTime(base, record + 12, ToFileTime(st.st_atim));
  StoreFileTime(base, record + 20, ToFileTime(st.st_mtim));
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  Store<uint32_t>(base, record + 28, static_cast<uint32_t>(size >> 32));
  Store<uint32_t>(base, record + 32, static_cast<uint32_t>(size));
  std::string name = path.filename().string().substr(0, 259);
  for (size_t i = 0; i < name.size(); ++i) Store<uint8_t>(base, record + kFindName + uint32_t(i), uint8_t(name[i]));
  return true;
}

}  // namespace

// BOOL ReadFile(handle, buffer, count, DWORD* read, OVERLAPPED*): without an
// overlapped record reads at the handle's position and moves it (0 bytes at
// the end, success). With one, reads at its offset and completes it; a read
// at or past the end fails with 38.
KILN_GUEST_FUNCTION(ReadFile, 0) { ReadOrWrite(ctx, base, false); }

// BOOL WriteFile(handle, buffer, count, DWORD* written, OVERLAPPED*).
KILN_GUEST_FUNCTION(WriteFile, 0) { ReadOrWrite(ctx, base, true); }

// BOOL GetOverlappedResult(handle, OVERLAPPED*, DWORD* bytes, BOOL wait): the
// bytes of a completed transfer; 0 with the transfer's error as last error.
KILN_GUEST_FUNCTION(GetOverlappedResult, 0) {
  uint32_t overlapped = ctx.r4.u32, bytes_out = ctx.r5.u32;
  ctx.r3.u64 = 0;
  if (overlapped < 0x1000) return SetLastError(kErrorInvalidParameter);
  auto* o = vel::mem::at<FileOverlapped>(overlapped);
  if (bytes_out >= 0x1000) Store<uint32_t>(base, bytes_out, o->internalHigh);
  uint32_t error = ErrorOf(o->internal);
  if (error != 0) return SetLastError(error);
  ctx.r3.u64 = 1;
}

// BOOL DeleteFileA(path): 0 with 2 for a missing file, 5 for a folder.
KILN_GUEST_FUNCTION(DeleteFileA, 0) {
  uint32_t path_address = ctx.r3.u32;
  ctx.r3.u64 = 0;
  if (path_address < 0x1000) return SetLastError(kErrorInvalidParameter);
  std::string path = ReadGuestString(base, path_address, 4096);
  auto host = kiln::vfs::Resolve(path);
  if (!host) return SetLastError(kErrorFileNotFound);
  std::error_code ec;
  if (std::filesystem::is_directory(*host, ec)) return SetLastError(kErrorAccessDenied);
  if (::unlink(host->c_str()) != 0) return SetLastError(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
  ctx.r3.u64 = 1;
}

// HANDLE FindFirstFileA(pattern, WIN32_FIND_DATAA*): the folder's entries
// whose names match the last component ('*', '?', any case), by name.
// 0xFFFFFFFF with 2 (no match) or 3 (no folder).
KILN_GUEST_FUNCTION(FindFirstFileA, 0) {
  uint32_t pattern_address = ctx.r3.u32, record = ctx.r4.u32;
  ctx.r3.u64 = kInvalidHandleValue;
  if (pattern_address < 0x1000 || record < 0x1000) return SetLastError(kErrorInvalidParameter);
  std::string pattern = ReadGuestString(base, pattern_address, 4096);
  size_t cut = pattern.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? pattern.substr(0, pattern.find(':') + 1) : pattern.substr(0, cut);
  std::string wanted = cut == std::string::npos ? pattern.substr(pattern.find(':') + 1) : pattern.substr(cut + 1);
  auto host = kiln::vfs::Resolve(folder.empty() ? "game:" : folder);
  std::error_code ec;
  if (!host || !std::filesystem::is_directory(*host, ec)) return SetLastError(kErrorPathNotFound);
  std::vector<std::filesystem::path> entries;
  for (auto it = std::filesystem::directory_iterator(*host, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (Matches(wanted, it->path().filename().string())) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  auto find = std::make_shared<XFindHandle>(std::move(entries));
  std::filesystem::path first;
  if (!find->Next(first) || !FillFindData(base, record, first)) return SetLastError(kErrorFileNotFound);
  uint32_t handle = Kernel().AddHandle(find);
  if (handle == 0) return SetLastError(kErrorNoSystemResources);
  ctx.r3.u64 = handle;
}

// BOOL FindNextFileA(handle, WIN32_FIND_DATAA*): 0 with 18 after the last.
KILN_GUEST_FUNCTION(FindNextFileA, 0) {
  uint32_t handle = ctx.r3.u32, record = ctx.r4.u32;
  ctx.r3.u64 = 0;
  auto find = Kernel().LookupAs<XFindHandle>(handle);
  if (!find || record < 0x1000) return SetLastError(!find ? kErrorInvalidHandle : kErrorInvalidParameter);
  std::filesystem::path next;
  while (find->Next(next)) {
    if (FillFindData(base, record, next)) {
      ctx.r3.u64 = 1;
      return;
    }
  }
  SetLastError(kErrorNoMoreFiles);
}

// BOOL FindClose(handle).
KILN_GUEST_FUNCTION(FindClose, 0) {
  uint32_t handle = ctx.r3.u32;
  bool ok = Kernel().LookupAs<XFindHandle>(handle) != nullptr && Kernel().RemoveHandle(handle);
  if (!ok) SetLastError(kErrorInvalidHandle);
  ctx.r3.u64 = ok ? 1 : 0;
}

}  // namespace xdk
