// Opening and closing file objects over console file handles, and the
// error state a system error leaves.
#include <string>

#include "base_routines/base_routines.h"
#include "base/record.h"
#include "base/recursive_lock.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/vfs.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_file_io.h"
#include "xdk/xdk_files.h"

// Paths of downloadable content begin with these 4 characters (the root
// name format of the content manager is "dlc_%d").
KILN_IMAGE_STRING("downloadable-content path prefix", vel::files::kDlcPathPrefix, "dlc_");

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;
using vel::guest::CallAt;

struct FileOpenParams {
  uint32_t access, creation, flags;
};
// Console parameters of open modes 1 (read), 2 (write) and 3 (both).
constexpr FileOpenParams kFileOpenParams[3] = {
    {0x80000000u, 3, 0x28000080u},
    {0x40000000u, 2, 0x88000080u},
    {0xC0000000u, 4, 0x88000080u},
};

STDiskFile* FileOpenRec(uint32_t file) { return vel::mem::at<STDiskFile>(file); }

std::string FileOpenName(uint8_t* base, uint32_t file) {
  std::string s;
  for (uint32_t i = 0; i < vel::files::kPathBytes; ++i) {
    char c = static_cast<char>(Load<uint8_t>(base, file + 8 + i));
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

// The path names a drive ("x:" before any separator) that nobody mounted.
void FileOpenReportDrive(const std::string& path) {
  size_t colon = path.find(':');
  if (colon == std::string::npos || path.find_first_of("\\/") < colon) return;
  std::string drive = path.substr(0, colon);
  if (!kiln::vfs::MountPoint(drive)) KILN_LOG_WARN(core, "[file] {}: the drive {}: is not mounted", path, drive);
}

bool FileOpenIsDlcPath(uint8_t* base, uint32_t file) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (Load<uint8_t>(base, vel::files::kDlcPathPrefix + i) != Load<uint8_t>(base, file + 8 + i)) return false;
  }
  return true;
}

uint32_t FileOpenCreate(PPCContext& ctx, uint8_t* base, uint32_t file, const FileOpenParams& p) {
  return Call<uint32_t>(&xdk::CreateFileA, ctx, base, file + 8, p.access, 3u, 0u, p.creation, p.flags, 0u);
}

}  // namespace

namespace vel::files {

// Waits for the downloadable-content package that the file's path names
// while its mount is requested (mount state 1), every 100 ms, giving up when
// the engine's abort byte is set. True when the package became mounted
// while it was waited for.
bool WaitForContentMount(PPCContext& ctx, uint8_t* base, uint32_t file) {
  if (!FileOpenIsDlcPath(base, file)) return false;
  uint32_t record = CallAt<uint32_t>(kDlcFindByPath, ctx, base, file + 8);
  if (record == 0) return false;
  bool waited = false;
  while (vel::mem::AtomicLoad32(base, record + kDlcMountState) == 1 && Load<uint8_t>(base, kAbortByte) == 0) {
    waited = true;
    if (CallAt<uint32_t>(kDlcPollMount, ctx, base, record) & 0xFF) return true;
    Call(&xdk::Sleep, ctx, base, 100u);
  }
  return waited && (CallAt<uint32_t>(kDlcPollMount, ctx, base, record) & 0xFF) != 0;
}

}  // namespace vel::files

// (file, system error): 2, 3 and 15 give 2 (not found), 38 gives 4 (end of
// file), anything else 3; stored in the file and returned.
KILN_GUEST_FUNCTION(vel_STFile_SetErrorStatus, 0x821BCD78) {
  uint32_t file = ctx.r3.u32, error = ctx.r4.u32;
  uint32_t state = (error == 2 || error == 3 || error == 15) ? vel::files::status::kNotFound
                   : error == 38                             ? vel::files::status::kEndOfFile
                                                             : vel::files::status::kIoError;
  vel::base::RelaxedStore(FileOpenRec(file)->file.errorState, state);
  ctx.r3.u64 = state;
}

// (file, mode): opens the path at +8 with the mode's console parameters.
KILN_GUEST_FUNCTION(vel_STFile_OpenCore, 0x821BCAB0) {
  uint32_t file = ctx.r3.u32, mode = ctx.r4.u32;
  auto* f = FileOpenRec(file);
  uint32_t plain = mode & ~vel::files::kModeQuiet;
  if (plain < 1 || plain > 3) {
    ctx.r3.u64 = Call<uint32_t>(&vel_STFile_SetErrorStatus, ctx, base, file, 87u);
    return;
  }
  const FileOpenParams& p = kFileOpenParams[plain - 1];
  f->handle = FileOpenCreate(ctx, base, file, p);
  if (f->handle == vel::files::kNoHandle && vel::files::WaitForContentMount(ctx, base, file)) {
    f->handle = FileOpenCreate(ctx, base, file, p);
  }
  if (f->handle == vel::files::kNoHandle) {
    if (mode & vel::files::kModeQuiet) {
      vel::base::RelaxedStore(f->file.errorState, vel::files::status::kQuietFailure);
      ctx.r3.u64 = vel::files::status::kQuietFailure;
      return;
    }
    uint32_t error = Call<uint32_t>(&xdk::GetLastError, ctx, base);
    FileOpenReportDrive(FileOpenName(base, file));
    ctx.r3.u64 = Call<uint32_t>(&vel_STFile_SetErrorStatus, ctx, base, file, error);
    return;
  }
  vel::guest::StackFrame frame(ctx, base, 48);
  uint32_t info = frame.local(0), high = frame.local(40);
  if (Call<uint32_t>(&xdk::GetFileAttributesExA, ctx, base, file + 8, 0u, info) != 0) {
    f->writeTime[0] = Load<uint32_t>(base, info + 20);
    f->writeTime[1] = Load<uint32_t>(base, info + 24);
  }
  if (f->file.size == ~0ull) {
    Store<uint32_t>(base, high, 0);
    uint32_t low = Call<uint32_t>(&xdk::GetFileSize, ctx, base, uint32_t(f->handle), high);
    f->file.size = uint64_t(Load<uint32_t>(base, high)) << 32 | low;
  }
  SetFilePosition(f->file, 0);
  vel::base::RelaxedStore(f->file.errorState, vel::files::status::kOk);
  ctx.r3.u64 = 0;
}

// (file, mode): for reading (mode bit 0x02 clear) the path to open is the
// stored one or its newer compressed twin (written back into +8); then the
// open without the upper layers' flags.
KILN_GUEST_FUNCTION(vel_STFile_OpenByName, 0x821B7310) {
  uint32_t file = ctx.r3.u32, mode = ctx.r4.u32;
  if ((mode & 2) == 0) {
    vel::guest::StackFrame frame(ctx, base, vel::files::kPathBytes);
    uint32_t chosen = frame.local(0);
    Call(&FileCheck_ExistsOrNewer, ctx, base, file + 8, chosen);
    // The name is the key the file manager shares files by: it changes
    // under the open-file lock, which the manager's search holds.
    uint32_t lock = vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, openFileLock));
    vel::base::Lock(ctx, base, lock);
    uint32_t i = 0;
    for (; i + 1 < vel::files::kPathBytes; ++i) {
      uint8_t c = Load<uint8_t>(base, chosen + i);
      if (!c) break;
      Store<uint8_t>(base, file + 8 + i, c);
    }
    Store<uint8_t>(base, file + 8 + i, 0);
    vel::base::Unlock(ctx, base, lock);
  }
  ctx.r3.u64 = Call<uint32_t>(&vel_STFile_OpenCore, ctx, base, file, mode & ~vel::files::kModeUpperFlags);
}

// (file, mode): the open of a cached file; once open, its block count and a
// zeroed bitmap of (blocks + 31) / 32 words when it has none.
KILN_GUEST_FUNCTION(vel_STFile_OpenWithBlockMap, 0x821B63E8) {
  uint32_t file = ctx.r3.u32, mode = ctx.r4.u32;
  uint32_t result = Call<uint32_t>(&vel_STFile_OpenByName, ctx, base, file, mode);
  auto* c = vel::mem::at<STCachedFile>(file);
  if (result == 0) {
    uint64_t blocks = (uint64_t(c->disk.file.size) + vel::files::kBlockBytes - 1) / vel::files::kBlockBytes;
    c->blockCount = static_cast<uint32_t>(blocks);
    if (c->bitmap == 0) {
      uint32_t bytes = static_cast<uint32_t>((blocks + 31) / 32 * 4);
      uint32_t bitmap = vel::memory::Alloc(ctx, base, bytes == 0 ? 4 : bytes, 16);
      for (uint32_t i = 0; bitmap != 0 && i < bytes; ++i) Store<uint8_t>(base, bitmap + i, 0);
      c->bitmap = bitmap;
    }
    c->prefix = 0;
  }
  ctx.r3.u64 = result;
}

// (file): closes the handle when valid; handle -1, state 0, open 0.
KILN_GUEST_FUNCTION(vel_STDiskFile_Close, 0) {
  uint32_t file = ctx.r3.u32;
  auto* f = FileOpenRec(file);
  if (f->handle != vel::files::kNoHandle) Call<uint32_t>(&xdk::CloseHandle, ctx, base, uint32_t(f->handle));
  f->handle = vel::files::kNoHandle;
  vel::base::RelaxedStore(f->file.errorState, vel::files::status::kOk);
  f->file.open = 0;
}

// (cached file): the disk file's close; a file being cached also closes its
// cache stream (slot 5 of the stream at +536).
KILN_GUEST_FUNCTION(vel_STFile_Close, 0x821B64B8) {
  uint32_t file = ctx.r3.u32;
  Call(&vel_STDiskFile_Close, ctx, base, file);
  if (vel::mem::at<STCachedFile>(file)->cachingOn) vel::guest::CallVirtual(ctx, base, file + 536, 5);
}

// (file) -> the address of its last write time.
KILN_GUEST_FUNCTION(vel_STFile_GetLastWriteDate, 0x821BD130) { ctx.r3.u64 = ctx.r3.u32 + 516u; }

// (any, path) -> 1 when the C runtime's access test finds the path.
KILN_GUEST_FUNCTION(vel_STFile_IsSameFile, 0x821BCD48) {
  ctx.r3.u64 = Call<int32_t>(&xdk::access, ctx, base, ctx.r4.u32, 0u) == 0 ? 1 : 0;
}
