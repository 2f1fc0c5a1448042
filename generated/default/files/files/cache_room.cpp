// Room on the utility drive: its free space less what the cached files still
// have to copy, and eviction of idle cached files, least recently opened
// first.
#include <algorithm>

#include "base/record.h"
#include "base/recursive_lock.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_content.h"
#include "xdk/xdk_file_io.h"

// The utility drive's path, also the root of drive Z (the cache mount registers it).
KILN_IMAGE_STRING("utility drive path", vel::files::kCacheDrivePath, "cache:");

namespace {

using kiln::memory::Load;

constexpr uint64_t kRoomUnknownSize = ~uint64_t(0);

uint32_t RoomListLock() { return vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, openFileLock)); }

// A listed file that takes part in the cache with caching on.
bool RoomIsCaching(PPCContext& ctx, uint8_t* base, uint32_t file) {
  if ((vel::guest::CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kIsCached) & 0xFF) == 0) return false;
  return vel::mem::at<STCachedFile>(file)->cachingOn != 0;
}

}  // namespace

// () -> the drive's free bytes less the bytes the cached files still have to
// copy (copy size below source size), 0 when the drive cannot be asked.
// Files of unknown size count nothing; the estimate is held between 0 and
// 0xFFFFFFFF rather than cut to its low 32 bits.
KILN_GUEST_FUNCTION(vel_STCache_GetFreeSpace, 0x821BD3B0) {
  vel::guest::StackFrame frame(ctx, base, 32);
  uint32_t r = vel::guest::Call<uint32_t>(&xdk::GetDiskFreeSpaceExA, ctx, base, vel::files::kCacheDrivePath,
                                          frame.local(0), frame.local(8), frame.local(16));
  if (r == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  int64_t free = int64_t(std::min<uint64_t>(Load<uint64_t>(base, frame.local(0)), uint64_t(INT64_MAX)));
  vel::base::Lock(ctx, base, RoomListLock());
  for (uint32_t file = vel::mem::at<STFileMgr>(vel::files::kFileMgr)->openFiles; file != 0;
       file = vel::mem::at<STDiskFile>(file)->next) {
    uint32_t copy = vel::mem::at<STCachedFile>(file)->cacheFile;
    if (copy == 0 || !RoomIsCaching(ctx, base, file)) continue;
    uint64_t have = vel::mem::at<STFile>(copy)->size, want = vel::mem::at<STFile>(file)->size;
    if (have == kRoomUnknownSize || want == kRoomUnknownSize) continue;
    free += int64_t(have) - int64_t(want);
  }
  vel::base::Unlock(ctx, base, RoomListLock());
  ctx.r3.u64 = uint32_t(std::clamp<int64_t>(free, 0, 0xFFFFFFFF));
}

// (bytes needed) -> 1 once the estimated free space reaches the need, else 0
// with caching switched off. Each pass evicts the idle cached file (no
// reference) opened longest ago (the first of equal serials) when all idle
// cached files together could make the room: the object is deleted and its
// copy removed from the drive. More than 100 passes that free nothing, or no
// idle file, end the attempt.
KILN_GUEST_FUNCTION(vel_STCache_MakeRoom, 0x821BB100) {
  uint32_t need = ctx.r3.u32;
  auto* m = vel::mem::at<STFileMgr>(vel::files::kFileMgr);
  uint32_t free = vel::guest::Call<uint32_t>(&vel_STCache_GetFreeSpace, ctx, base);
  vel::guest::StackFrame frame(ctx, base, 2 * vel::files::kPathBytes);
  uint32_t copy_path = frame.local(0), resolved = frame.local(vel::files::kPathBytes);
  for (uint32_t passes = 0; free < need; ++passes) {
    vel::base::Lock(ctx, base, RoomListLock());
    uint32_t candidate = 0, candidate_link = 0;
    uint64_t sum = 0;
    uint32_t link = vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, openFiles));
    for (uint32_t file = Load<uint32_t>(base, link); file != 0;
         link = file + uint32_t(offsetof(STDiskFile, next)), file = Load<uint32_t>(base, link)) {
      auto* f = vel::mem::at<STFile>(file);
      if (f->refs != 0 || !RoomIsCaching(ctx, base, file)) continue;
      if (f->size != kRoomUnknownSize) sum += f->size;
      if (candidate == 0 || f->openSerial < vel::mem::at<STFile>(candidate)->openSerial) {
        candidate = file;
        candidate_link = link;
      }
    }
    if (candidate == 0 || sum + free < need) {
      vel::base::Unlock(ctx, base, RoomListLock());
      break;
    }
    kiln::memory::Store<uint32_t>(base, candidate_link, vel::mem::at<STDiskFile>(candidate)->next);
    vel::base::Unlock(ctx, base, RoomListLock());
    vel::guest::Call(&vel_STFile_GetCachePath, ctx, base, candidate + uint32_t(offsetof(STFile, name)), copy_path);
    vel::guest::CallVirtual(ctx, base, candidate, vel::files::slot::kDelete, 1u);
    if (vel::guest::Call<uint32_t>(&vel_STFile_ResolvePath, ctx, base, copy_path, resolved) != 0 &&
        vel::guest::Call<uint32_t>(&xdk::DeleteFileA, ctx, base, resolved) == 0) {
      vel::guest::Call<uint32_t>(&xdk::GetLastError, ctx, base);
    }
    uint32_t now = vel::guest::Call<uint32_t>(&vel_STCache_GetFreeSpace, ctx, base);
    bool stuck = passes >= 100 && now == free;
    free = now;
    if (stuck && free < need) break;
  }
  if (free >= need) {
    ctx.r3.u64 = 1;
    return;
  }
  vel::base::AtomicStore8(&m->cacheEnabled, 0);
  ctx.r3.u64 = 0;
}

// A cached file's header read asks with its size whether it can be cached.
KILN_GUEST_ALIAS(vel_STFile_ShouldCache, vel_STCache_MakeRoom);
