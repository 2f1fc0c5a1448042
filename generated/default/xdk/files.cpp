// Console file functions over the runtime's virtual file system. A handle
// names an XFile kernel object holding a host descriptor; overlapped reads and
// writes are done at once and their completion routines queued for the
// calling thread, which runs them in its next alertable wait, as the console
// does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xobject.h"
#include "kiln/system/xthread.h"
#include "kiln/vfs.h"
#include "xdk/file_object.h"
#include "xdk/support.h"
#include "xdk/xdk_files.h"
#include "xdk/xdk_strings.h"

namespace xdk {

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using kiln::system::XObject;


// A stdio stream opened with fopen; the guest gets its handle as FILE*.
class XStdioFile : public XObject {
 public:
  explicit XStdioFile(std::FILE* f) : XObject(Type::kFile), file_(f) {}
  ~XStdioFile() override {
    if (file_) std::fclose(file_);
  }
  std::FILE* file() const { return file_; }
  int Close() {
    int r = file_ ? std::fclose(file_) : EOF;
    file_ = nullptr;
    return r;
  }

 protected:
  bool TryAcquireLocked() override { return true; }

 private:
  std::FILE* file_;
};

// The printf engine's output straight into a stdio stream (locked by the
// caller): padding goes out from a small block, so any field width costs
// fixed host memory. After a failed write the rest is only counted.
class StreamOutput final : public FormatOutput {
 public:
  explicit StreamOutput(std::FILE* f) : file_(f) {}
  void Write(const char* data, size_t n) override {
    if (!failed_ && n != 0 && std::fwrite(data, 1, n, file_) != n) failed_ = true;
  }
  void Fill(char c, uint64_t n) override {
    char block[4096];
    std::memset(block, c, static_cast<size_t>(std::min<uint64_t>(n, sizeof block)));
    while (n != 0 && !failed_) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, sizeof block));
      Write(block, chunk);
      n -= chunk;
    }
  }
  bool failed() const { return failed_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

uint64_t LoadFileTime(uint8_t* base, uint32_t address) {
  return Load<uint32_t>(base, address) | (static_cast<uint64_t>(Load<uint32_t>(base, address + 4)) << 32);
}

// Offset of local time from UTC at file time t, in file-time units.
int64_t LocalBias(uint64_t file_time) {
  time_t secs = static_cast<time_t>(file_time / 10000000ull) - static_cast<time_t>(kEpochDifference);
  struct tm local {};
  localtime_r(&secs, &local);
  return static_cast<int64_t>(local.tm_gmtoff) * 10000000ll;
}

uint32_t Attributes(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
}

// Overlapped transfer: done now, its completion routine queued for the caller.
void Transfer(PPCContext& ctx, uint8_t* base, bool write) {
  uint32_t handle = ctx.r3.u32, buffer = ctx.r4.u32, count = ctx.r5.u32;
  uint32_t overlapped = ctx.r6.u32, routine = ctx.r7.u32;
  auto file = LookupFile(handle);
  if (!file || overlapped == 0 || (write ? !file->writable() : !file->readable())) {
    SetLastError(!file ? kErrorInvalidHandle : (overlapped == 0 ? kErrorInvalidParameter : kErrorAccessDenied));
    ctx.r3.u64 = 0;
    return;
  }
  if (count != 0 && buffer < 4096) {
    SetLastError(kErrorInvalidParameter);
    ctx.r3.u64 = 0;
    return;
  }
  int64_t offset = static_cast<int64_t>(Load<uint32_t>(base, overlapped + kOverlappedOffset) |
                                        (static_cast<uint64_t>(Load<uint32_t>(base, overlapped + kOverlappedOffsetHigh)) << 32));
  uint32_t done = 0;
  uint32_t error = 0;
  while (done < count) {
    uint32_t run = ContiguousRun(buffer + done, count - done);
    uint8_t* host = kiln::memory::Translate(base, buffer + done);
    ssize_t n = write ? ::pwrite(file->fd(), host, run, offset + done) : ::pread(file->fd(), host, run, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = write ? kErrorWriteFault : kErrorReadFault;
      break;
    }
    if (n == 0) break;  // end of the file
    done += static_cast<uint32_t>(n);
  }
  if (!write && error == 0 && done == 0 && count != 0) error = kErrorHandleEof;
  Store<uint32_t>(base, overlapped + kOverlappedInternal, error);
  Store<uint32_t>(base, overlapped + kOverlappedInternalHigh, done);
  if (routine != 0) CurrentThread().QueueGuestCompletion(routine, error, done, overlapped);
  ctx.r3.u64 = 1;
}

}  // namespace

std::shared_ptr<XFile> LookupFile(uint32_t handle) { return Kernel().LookupAs<XFile>(handle); }

// HANDLE CreateFileA(path, access, share, security, disposition, flags,
// template): the guest path goes through the virtual file system. Returns
// 0xFFFFFFFF with the last error set when the file cannot be opened.
KILN_GUEST_FUNCTION(CreateFileA, 0) {
  uint32_t path_address = ctx.r3.u32, access = ctx.r4.u32, disposition = ctx.r7.u32;
  ctx.r3.u64 = kInvalidHandleValue;
  if (path_address == 0 || disposition < kCreateNew || disposition > kTruncateExisting) {
    SetLastError(kErrorInvalidParameter);
    return;
  }
  std::string path = ReadGuestString(base, path_address, 4096);
  bool creates = disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways;
  auto host = creates ? kiln::vfs::ResolveForCreate(path) : kiln::vfs::Resolve(path);
  if (!host) {
    SetLastError(creates ? kErrorPathNotFound : kErrorFileNotFound);
    return;
  }
  bool readable = (access & kGenericRead) != 0, writable = (access & kGenericWrite) != 0;
  int flags = O_CLOEXEC | (readable && writable ? O_RDWR : (writable ? O_WRONLY : O_RDONLY));
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default: break;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(*host, ec)) {
    SetLastError(kErrorAccessDenied);
    return;
  }
  int fd = ::open(host->c_str(), flags, 0644);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? kErrorFileNotFound : (errno == EEXIST ? kErrorAlreadyExists : kErrorAccessDenied));
    KILN_LOG_DEBUG(core, "[file] cannot open \"{}\": {}", path, std::strerror(errno));
    return;
  }
  uint32_t handle = Kernel().AddHandle(std::make_shared<XFile>(fd, readable, writable));
  if (handle == 0) {
    SetLastError(kErrorNoSystemResources);
    return;
  }
  ctx.r3.u64 = handle;
}

// BOOL ReadFileEx(handle, buffer, count, overlapped, completion): reads at the
// overlapped offset; the completion routine (error, bytes, overlapped) runs in
// the caller's next alertable wait. A read at or past the end completes with
// error 38 and no bytes.
KILN_GUEST_FUNCTION(ReadFileEx, 0) { Transfer(ctx, base, false); }

// BOOL WriteFileEx(handle, buffer, count, overlapped, completion).
KILN_GUEST_FUNCTION(WriteFileEx, 0) { Transfer(ctx, base, true); }

// DWORD GetFileSize(handle, DWORD* high): low 32 bits; 0xFFFFFFFF for a bad handle.
KILN_GUEST_FUNCTION(GetFileSize, 0) {
  auto file = LookupFile(ctx.r3.u32);
  uint32_t high_out = ctx.r4.u32;
  struct stat st {};
  if (!file || ::fstat(file->fd(), &st) != 0) {
    SetLastError(kErrorInvalidHandle);
    ctx.r3.u64 = 0xFFFFFFFFu;
    return;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (high_out) Store<uint32_t>(base, high_out, static_cast<uint32_t>(size >> 32));
  ctx.r3.u64 = static_cast<uint32_t>(size);
}

// DWORD SetFilePointer(handle, LONG low, LONG* high, method 0 begin / 1
// current / 2 end): the new position's low word; 0xFFFFFFFF on failure.
KILN_GUEST_FUNCTION(SetFilePointer, 0) {
  auto file = LookupFile(ctx.r3.u32);
  uint32_t high_ptr = ctx.r5.u32, method = ctx.r6.u32;
  if (!file || method > 2) {
    SetLastError(file ? kErrorInvalidParameter : kErrorInvalidHandle);
    ctx.r3.u64 = 0xFFFFFFFFu;
    return;
  }
  int64_t distance = high_ptr ? static_cast<int64_t>((static_cast<uint64_t>(Load<uint32_t>(base, high_ptr)) << 32) |
                                                     ctx.r4.u32)
                              : static_cast<int64_t>(ctx.r4.s32);
  std::lock_guard<std::mutex> guard(file->lock());
  int64_t origin = 0;
  if (method == 1) origin = file->position;
  if (method == 2) {
    struct stat st {};
    ::fstat(file->fd(), &st);
    origin = st.st_size;
  }
  int64_t target = origin + distance;
  if (target < 0) {
    SetLastError(131);  // ERROR_NEGATIVE_SEEK
    ctx.r3.u64 = 0xFFFFFFFFu;
    return;
  }
  file->position = target;
  if (high_ptr) Store<uint32_t>(base, high_ptr, static_cast<uint32_t>(static_cast<uint64_t>(target) >> 32));
  ctx.r3.u64 = static_cast<uint32_t>(target);
}

// DWORD GetFileAttributesA(path): 0x10 for a folder, 0x80 for a file,
// 0xFFFFFFFF with error 2 when the path does not resolve.
KILN_GUEST_FUNCTION(GetFileAttributesA, 0) {
  auto host = kiln::vfs::Resolve(ReadGuestString(base, ctx.r3.u32, 4096));
  struct stat st {};
  if (ctx.r3.u32 == 0 || !host || ::stat(host->c_str(), &st) != 0) {
    SetLastError(kErrorFileNotFound);
    ctx.r3.u64 = kInvalidFileAttributes;
    return;
  }
  ctx.r3.u64 = Attributes(st);
}

// BOOL GetFileAttributesExA(path, level, record): for the standard level (0)
// fills the 36-byte record (attributes; creation, last-access and last-write
// times as low, high words; size high, size low) and returns 1; otherwise
// returns 0 and writes nothing.
KILN_GUEST_FUNCTION(GetFileAttributesExA, 0x82249DE8) {
  uint32_t path = ctx.r3.u32, level = ctx.r4.u32, record = ctx.r5.u32;
  if (path == 0 || level != 0) {
    SetLastError(kErrorInvalidParameter);
    ctx.r3.u64 = 0;
    return;
  }
  auto host = kiln::vfs::Resolve(ReadGuestString(base, path, 4096));
  struct stat st {};
  if (!host || ::stat(host->c_str(), &st) != 0) {
    SetLastError(kErrorFileNotFound);
    ctx.r3.u64 = 0;
    return;
  }
  if (record == 0) {
    SetLastError(kErrorInvalidParameter);
    ctx.r3.u64 = 0;
    return;
  }
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  Store<uint32_t>(base, record, Attributes(st));
  StoreFileTime(base, record + 4, ToFileTime(st.st_ctim));
  StoreFileTime(base, record + 12, ToFileTime(st.st_atim));
  StoreFileTime(base, record + 20, ToFileTime(st.st_mtim));
  Store<uint32_t>(base, record + 28, static_cast<uint32_t>(size >> 32));
  Store<uint32_t>(base, record + 32, static_cast<uint32_t>(size));
  ctx.r3.u64 = 1;
}

// LONG CompareFileTime(const FILETIME* a, const FILETIME* b): -1, 0 or 1.
KILN_GUEST_FUNCTION(CompareFileTime, 0) {
  uint64_t a = LoadFileTime(base, ctx.r3.u32), b = LoadFileTime(base, ctx.r4.u32);
  ctx.r3.s64 = a < b ? -1 : (a > b ? 1 : 0);
}

// BOOL FileTimeToLocalFileTime(in, out) and LocalFileTimeToFileTime(in, out):
// shift by the host's offset from UTC.
KILN_GUEST_FUNCTION(FileTimeToLocalFileTime, 0) {
  uint64_t t = LoadFileTime(base, ctx.r3.u32);
  StoreFileTime(base, ctx.r4.u32, t + static_cast<uint64_t>(LocalBias(t)));
  ctx.r3.u64 = 1;
}
KILN_GUEST_FUNCTION(LocalFileTimeToFileTime, 0) {
  uint64_t t = LoadFileTime(base, ctx.r3.u32);
  StoreFileTime(base, ctx.r4.u32, t - static_cast<uint64_t>(LocalBias(t)));
  ctx.r3.u64 = 1;
}

// BOOL CreateDirectoryA(path, security): 0 with error 183 when it exists, 3
// when its parent does not.
KILN_GUEST_FUNCTION(CreateDirectoryA, 0) {
  std::string path = ReadGuestString(base, ctx.r3.u32, 4096);
  ctx.r3.u64 = 0;
  if (kiln::vfs::Resolve(path)) {
    SetLastError(kErrorAlreadyExists);
    return;
  }
  auto host = kiln::vfs::ResolveForCreate(path);
  if (!host || ::mkdir(host->c_str(), 0755) != 0) {
    SetLastError(kErrorPathNotFound);
    return;
  }
  ctx.r3.u64 = 1;
}

// FILE* fopen(path, mode): the C runtime's stream over the virtual file
// system; "r" needs an existing file, "w" and "a" create it. 0 on failure.
KILN_GUEST_FUNCTION(fopen, 0) {
  std::string path = ReadGuestString(base, ctx.r3.u32, 4096);
  std::string mode = ReadGuestString(base, ctx.r4.u32, 16);
  ctx.r3.u64 = 0;
  if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return;
  auto host = mode[0] == 'r' ? kiln::vfs::Resolve(path) : kiln::vfs::ResolveForCreate(path);
  if (!host) return;
  std::FILE* f = std::fopen(host->c_str(), mode.c_str());
  if (!f) return;
  ctx.r3.u64 = Kernel().AddHandle(std::make_shared<XStdioFile>(f));
}

// int fprintf(FILE* stream, const char* format, ...): characters written or -1.
KILN_GUEST_FUNCTION(fprintf, 0) {
  auto file = Kernel().LookupAs<XStdioFile>(ctx.r3.u32);
  if (!file || !file->file()) {
    ctx.r3.s64 = -1;
    return;
  }
  // The stream stays locked while the text is produced, so it lands whole
  // between other threads' writes, as one write would.
  std::FILE* f = file->file();
  StreamOutput out(f);
  ::flockfile(f);
  uint64_t len = FormatGuestTo(base, ctx.r4.u32, VariadicSlots(ctx, base, 5), out);
  ::funlockfile(f);
  // The result is an int: a count it cannot hold is reported as a failure,
  // as the C library does, rather than as some other number.
  ctx.r3.s64 = out.failed() || len > 0x7FFFFFFF ? -1 : static_cast<int64_t>(len);
}

// int fclose(FILE* stream): 0, or -1 (EOF) for a stream that is not open.
KILN_GUEST_FUNCTION(fclose, 0) {
  uint32_t handle = ctx.r3.u32;
  auto file = Kernel().LookupAs<XStdioFile>(handle);
  if (!file) {
    ctx.r3.s64 = -1;
    return;
  }
  int r = file->Close();
  Kernel().RemoveHandle(handle);
  ctx.r3.s64 = r == 0 ? 0 : -1;
}

}  // namespace xdk
