// The utility-drive cache's two threads: the mount thread (mounts the drive,
// registers drive Z, loads the cache index and turns caching on) and the
// saver thread (writes the cache index back every 20 seconds).
#include <atomic>

#include "base/record.h"
#include "base/thread.h"
#include "base/thread_data.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/xdk.h"
#include "xdk/xdk_content.h"
#include "xdk/xdk_file_io.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;
using vel::guest::Call;

// XMountUtilityDrive's arguments: no clean format, 32 KiB clusters, 128 KiB
// of file cache.
constexpr uint32_t kMountClusterBytes = 32768, kMountFileCacheBytes = 131072;
// Index result that asks for the index file to be deleted.
constexpr uint32_t kIndexUnusable = 2;

std::atomic<uint32_t> g_mount_thread_class{0};

STFileMgr* ThreadsMgr(uint32_t mgr) { return vel::mem::at<STFileMgr>(mgr); }

uint32_t ThreadsStack(uint8_t* base) { return Load<uint32_t>(base, vel::base::kStackExtraWord) + 0x4000; }

// The mount thread's class table (the image's own is not known here): laid
// out once in engine memory.
uint32_t MountThreadClass(PPCContext& ctx, uint8_t* base) {
  if (uint32_t table = g_mount_thread_class.load(std::memory_order_acquire)) return table;
  uint32_t table = vel::memory::Alloc(ctx, base, 8, 16);
  Store<uint32_t>(base, table, vel::guest::AddressOf(&vel_STCacheMountThread_DeletingDtor));
  Store<uint32_t>(base, table + 4, vel::guest::AddressOf(&vel_STCacheMountThread_Main));
  g_mount_thread_class.store(table, std::memory_order_release);
  return table;
}

}  // namespace

namespace vel::files {

void StartCacheMountThread(PPCContext& ctx, uint8_t* base) {
  // A new image's start-up lays the table out again in its own memory.
  g_mount_thread_class.store(0, std::memory_order_release);
  uint32_t object = vel::memory::Alloc(ctx, base, sizeof(BUThreadImp), 16);
  if (object == 0) return;
  auto* t = vel::mem::at<BUThreadImp>(object);
  vel::base::InitThreadObject(*t, MountThreadClass(ctx, base));
  t->userWord = kFileMgr;
  Store<uint32_t>(base, kMountThreadWord, object);
  Call<uint32_t>(&vel_Thread_Create, ctx, base, object, 0xFFFFFFFFu, ThreadsStack(base), 0u);
  if (uint32_t handle = t->handle) Call<uint32_t>(&xdk::XSetThreadProcessor, ctx, base, handle, 4u);
}

}  // namespace vel::files

// (file manager): mounts the utility drive (a failure leaves caching off),
// registers drive Z on the drive's path, and loads the cache index. A usable
// index turns caching on and starts the saver thread (priority -2, the
// engine's thread stack plus 16 KiB); an unusable one is deleted (and the
// drive flushed) so the next run starts empty; caching stays off then.
KILN_GUEST_FUNCTION(vel_STFileMgr_MountCache, 0) {
  uint32_t mgr = ctx.r3.u32;
  auto* m = ThreadsMgr(mgr);
  if (Call<uint32_t>(&xdk::XMountUtilityDrive, ctx, base, 0u, kMountClusterBytes, kMountFileCacheBytes) != 0) {
    vel::base::AtomicStore8(&m->cacheEnabled, 0);
    return;
  }
  Call(&vel_STFile_SetDriveRoot, ctx, base, uint32_t('Z'), vel::files::kCacheDrivePath);
  vel::guest::StackFrame frame(ctx, base, 2 * vel::files::kPathBytes);
  uint32_t index_path = frame.local(0), bitmap_path = frame.local(vel::files::kPathBytes);
  Store<uint8_t>(base, index_path, 0);
  Store<uint8_t>(base, bitmap_path, 0);
  uint32_t result = Call<uint32_t>(&vel_STCache_LoadCatalogue, ctx, base, mgr, index_path, bitmap_path);
  if (result == 0) {
    vel::base::AtomicStore8(&m->cacheEnabled, 1);
    vel::base::AtomicStore8(&m->saverThread.stop, 0);
    uint32_t saver = mgr + uint32_t(offsetof(STFileMgr, saverThread));
    Call<uint32_t>(&vel_Thread_Create, ctx, base, saver, 0xFFFFFFFEu, ThreadsStack(base), 0u);
    return;
  }
  if (result == kIndexUnusable && Call<uint32_t>(&xdk::DeleteFileA, ctx, base, index_path) != 0) {
    Call<uint32_t>(&xdk::XFlushUtilityDrive, ctx, base);
  }
}

// (thread object) -> 0: the mount thread's run function.
KILN_GUEST_FUNCTION(vel_STCacheMountThread_Main, 0) {
  uint32_t mgr = vel::mem::at<BUThreadImp>(ctx.r3.u32)->userWord;
  Call(&vel_STFileMgr_MountCache, ctx, base, mgr);
  ctx.r3.u64 = 0;
}

// (thread object, flags): stops and joins the mount thread, leaves the
// object as the thread base class and frees it with bit 0 of flags.
KILN_GUEST_FUNCTION(vel_STCacheMountThread_DeletingDtor, 0) {
  uint32_t object = ctx.r3.u32, flags = ctx.r4.u32;
  auto* t = vel::mem::at<BUThreadImp>(object);
  vel::base::AtomicStore8(&t->stop, 1);
  Call(&vel_ThreadHandle_WaitAndClose, ctx, base, object);
  t->classTable = vel::base::kThreadBaseClass;
  if (flags & 1) vel::memory::FreeUser(ctx, base, object);
  ctx.r3.u64 = object;
}

// (saver thread object, the file manager's +0xE8) -> 0: until its stop byte
// is set, sleeps a second at a time and every 20th second saves the cached
// files' bitmaps into the index, writes the index files and flushes the
// drive. The index images are built in host memory, so the thread needs no
// scratch stack of its own.
KILN_GUEST_FUNCTION(vel_STFileMgr_CacheSaverMain, 0) {
  auto* t = vel::mem::at<BUThreadHead>(ctx.r3.u32);
  uint32_t slept = 0;
  while (vel::base::AtomicLoad8(&t->stop) == 0) {
    Call(&xdk::Sleep, ctx, base, 1000u);
    if (++slept < vel::files::kCacheSavePeriod || vel::base::AtomicLoad8(&t->stop) != 0) continue;
    Call(&vel_STFileMgr_SaveBitmaps, ctx, base);
    Call(&vel_STFileMgr_SaveCacheIndex, ctx, base);
    Call<uint32_t>(&xdk::XFlushUtilityDrive, ctx, base);
    slept = 0;
  }
  ctx.r3.u64 = 0;
}

namespace {
// The saver thread's class: its run function in slot 1 (the embedded object
// is torn down by the file manager's shutdown, never deleted through slot 0).
const kiln::ImageClassSlot kSaverThreadSlots[] = {{nullptr, 0}, {&vel_STFileMgr_CacheSaverMain, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("STFileMgr saver thread", vel::files::kSaverThreadClass, kSaverThreadSlots);
