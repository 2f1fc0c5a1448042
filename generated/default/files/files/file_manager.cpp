// The file manager: one file object per device path, shared by every
// stream that opens it; the package stream cache; the file layer's start-up.
#include "base/record.h"
#include "base/recursive_lock.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;

STFileMgr* Mgr() { return vel::mem::at<STFileMgr>(vel::files::kFileMgr); }
uint32_t MgrField(size_t offset) { return vel::files::kFileMgr + uint32_t(offset); }

// The file's name is the path (exact bytes), or a .pak path's .pkz twin.
bool MgrNameMatches(uint8_t* base, uint32_t file, const std::string& path) {
  std::string name;
  for (uint32_t i = 0; i < vel::files::kPathBytes; ++i) {
    char c = char(Load<uint8_t>(base, file + 8 + i));
    if (!c) break;
    name.push_back(c);
  }
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".pak") == 0) {
    std::string twin = path.substr(0, path.size() - 3) + "pkz";
    if (twin == name) return true;
  }
  return name == path;
}

std::string MgrText(uint8_t* base, uint32_t address) {
  std::string s;
  for (uint32_t i = 0; i < vel::files::kPathBytes; ++i) {
    char c = char(Load<uint8_t>(base, address + i));
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

// Resolves a game path into a 260-byte buffer; the device path is the key.
std::string MgrResolve(PPCContext& ctx, uint8_t* base, uint32_t path, uint32_t buffer) {
  vel::guest::Call<uint32_t>(&vel_STFile_ResolvePath, ctx, base, path, buffer);
  return MgrText(base, buffer);
}

// The listed file whose name matches a resolved path, or 0 (call under
// the open-file lock).
uint32_t MgrFindListed(uint8_t* base, const std::string& key) {
  if (key.empty()) return 0;
  for (uint32_t at = Mgr()->openFiles; at != 0; at = vel::mem::at<STDiskFile>(at)->next) {
    if (MgrNameMatches(base, at, key)) return at;
  }
  return 0;
}

}  // namespace

// (path, open flags, mode) -> the file object of the path's device path,
// with one more reference. A file already listed is shared (an idle one gets
// its buffers back, slot 7); a new one is put at the head of the list: a
// cached file when open flag 0x08 asks for it and caching is on, else a
// disk file. A path that does not resolve into 260 bytes gets a file with an
// empty name, which no open finds.
KILN_GUEST_FUNCTION(vel_STFileMgr_OpenFile, 0) {
  uint32_t path = ctx.r3.u32, flags = ctx.r4.u32, mode = ctx.r5.u32;
  vel::guest::StackFrame frame(ctx, base, vel::files::kPathBytes);
  uint32_t resolved = frame.local(0);
  std::string key = MgrResolve(ctx, base, path, resolved);
  uint32_t lock = MgrField(offsetof(STFileMgr, openFileLock));
  vel::base::Lock(ctx, base, lock);
  uint32_t file = MgrFindListed(base, key);
  if (file != 0) {
    if (vel::mem::AtomicAdd32(base, file + uint32_t(offsetof(STFile, refs)), 1) == 1) {
      vel::guest::CallVirtual(ctx, base, file, vel::files::slot::kAllocBuffers);
    }
  } else {
    bool cached = (flags & 0x08) != 0 && vel::base::AtomicLoad8(&Mgr()->cacheEnabled) == 1;
    const auto& pool = cached ? vel::files::kCachedFilePool : vel::files::kDiskFilePool;
    Call(&vel_MMMemoryMgr_PushHeapTag, ctx, base, 0u);
    file = vel::guest::CallAt<uint32_t>(pool.alloc, ctx, base);
    Call(&vel_MMMemoryMgr_PopHeapTag, ctx, base);
    if (file != 0) {
      Call(cached ? &vel_STFile_Init : &vel_STDiskFile_Construct, ctx, base, file, resolved, mode);
      vel::mem::at<STDiskFile>(file)->next = Mgr()->openFiles;
      Mgr()->openFiles = file;
      vel::mem::AtomicAdd32(base, file + uint32_t(offsetof(STFile, refs)), 1);
    }
  }
  // Stamped under the lock: workers open files too (a cached file's copy),
  // and the eviction reads the stamps under it.
  if (file != 0) {
    vel::mem::at<STFile>(file)->openSerial = uint32_t(Mgr()->openSerial);
    Mgr()->openSerial = uint32_t(Mgr()->openSerial) + 1;
  }
  vel::base::Unlock(ctx, base, lock);
  if (file != 0) Call(&vel_STFileMgr_DropCachedStream, ctx, base, file);
  ctx.r3.u64 = file;
}

// (file): a cached package stream on this file leaves the stream cache and
// is closed (slot 5 of the stream) and deleted (slot 0 with 1) after the
// lock is released.
KILN_GUEST_FUNCTION(vel_STFileMgr_DropCachedStream, 0) {
  uint32_t file = ctx.r3.u32;
  uint32_t lock = MgrField(offsetof(STFileMgr, streamLock));
  vel::base::Lock(ctx, base, lock);
  uint32_t stream = 0;
  auto* m = Mgr();
  uint32_t count = m->streamCount;
  for (uint32_t i = count; i-- > 0;) {
    uint32_t s = m->streams[i];
    if (vel::mem::at<STIOStream>(s)->file != file) continue;
    stream = s;
    for (uint32_t k = i + 1; k < count; ++k) m->streams[k - 1] = uint32_t(m->streams[k]);
    m->streams[count - 1] = 0;
    m->streamCount = count - 1;
    break;
  }
  vel::base::Unlock(ctx, base, lock);
  if (stream != 0) {
    vel::guest::CallVirtual(ctx, base, stream, 5);
    vel::guest::CallVirtual(ctx, base, stream, 0, 1u);
  }
}

// (path, buffer, existed out) -> the file opened for reading and writing
// (open mode 3), or 0 when that open fails. The path resolves into buffer.
KILN_GUEST_FUNCTION(vel_STFile_OpenStream, 0x821BC200) {
  uint32_t path = ctx.r3.u32, buffer = ctx.r4.u32, existed = ctx.r5.u32;
  Call<uint32_t>(&vel_STFile_ResolvePath, ctx, base, path, buffer);
  uint32_t file = Call<uint32_t>(&vel_STFileMgr_OpenFile, ctx, base, path, 0u, 0xFFFFFFFFu);
  if (file == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t exists = vel::guest::CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kExists, file + 8) & 0xFF;
  if (existed != 0) Store<uint8_t>(base, existed, exists ? 1 : 0);
  uint32_t r = vel::guest::CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kOpen, 3u);
  if (r != 0) {
    Call(&vel_STFile_Release, ctx, base, file);
    file = 0;
  }
  ctx.r3.u64 = file;
}

// (path): keeps a stream open on a package file so the file and its cache
// copy stay open. Only while caching is on, fewer than 8 streams are kept
// and no listed file has the path: a new stream (priority 0, one record)
// opens the path with open flags 0x09 (may be cached; 0x01 passed to the
// file's open), no wait, the queue chosen from the path.
KILN_GUEST_FUNCTION(vel_STFileMgr_CachePackageStream, 0) {
  uint32_t path = ctx.r3.u32;
  if (vel::base::AtomicLoad8(&Mgr()->cacheEnabled) != 1) return;
  uint32_t stream_lock = MgrField(offsetof(STFileMgr, streamLock));
  vel::base::Lock(ctx, base, stream_lock);
  if (Mgr()->streamCount < 8) {
    vel::guest::StackFrame frame(ctx, base, vel::files::kPathBytes);
    std::string key = MgrResolve(ctx, base, path, frame.local(0));
    uint32_t list_lock = MgrField(offsetof(STFileMgr, openFileLock));
    vel::base::Lock(ctx, base, list_lock);
    bool listed = MgrFindListed(base, key) != 0;
    vel::base::Unlock(ctx, base, list_lock);
    uint32_t stream = listed ? 0 : vel::memory::Alloc(ctx, base, sizeof(STIOStream), 16);
    if (stream != 0) {
      Call(&vel_STIOStream_SetWindow, ctx, base, stream, 0u, 1u);
      if (Call<uint32_t>(&vel_Stream_Open, ctx, base, stream, path, 0x09u, 0u, 0xFFFFFFFFu) != 0) {
        Mgr()->streams[Mgr()->streamCount] = stream;
        Mgr()->streamCount = Mgr()->streamCount + 1;
      } else {
        Call(&vel_STIOStream_DeletingDtor, ctx, base, stream, 1u);
      }
    }
  }
  vel::base::Unlock(ctx, base, stream_lock);
}

// () -> 1: starts the cache mount thread, then the three request workers (queues 0 and 1 at priority 0,
// the decompress queue at -1), each with the engine's thread stack plus
// 32 KiB, on hardware thread 4.
KILN_GUEST_FUNCTION(vel_STFileMgr_StartThreads, 0) {
  vel::files::StartCacheMountThread(ctx, base);
  uint32_t stack = Load<uint32_t>(base, vel::base::kStackExtraWord) + 0x8000;
  for (uint32_t q = 0; q < 3; ++q) {
    uint32_t queue = vel::files::kQueues + 72 * q;
    Call<uint32_t>(&vel_Thread_Create, ctx, base, queue, q == 2 ? 0xFFFFFFFFu : 0u, stack, 0u);
    if (uint32_t handle = vel::mem::at<STIOQueue>(queue)->thread.handle) {
      Call<uint32_t>(&xdk::XSetThreadProcessor, ctx, base, handle, 4u);
    }
  }
  ctx.r3.u64 = 1;
}

// () -> 1: the file layer's start-up: its pools, its file classes and its
// threads.
KILN_GUEST_FUNCTION(vel_STFileMgr_Init, 0x821BA930) {
  vel::files::StartPools(ctx, base);
  vel::files::LayOutFileClasses(ctx, base);
  ctx.r3.u64 = Call<uint32_t>(&vel_STFileMgr_StartThreads, ctx, base);
}
