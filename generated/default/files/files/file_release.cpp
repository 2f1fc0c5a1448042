// A file's references and its cached blocks.
#include "base/recursive_lock.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

// (file): drops one reference. At none left, a cached file frees its
// buffers (slot 6) and stays listed for the cache; any other file leaves the
// open-file list and is deleted (slot 0 with 1).
KILN_GUEST_FUNCTION(vel_STFile_Release, 0x821BAE30) {
  uint32_t file = ctx.r3.u32;
  if (vel::mem::AtomicAdd32(base, file + uint32_t(offsetof(STFile, refs)), -1) != 0) return;
  if ((vel::guest::CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kIsCached) & 0xFF) != 0) {
    vel::guest::CallVirtual(ctx, base, file, vel::files::slot::kFreeBuffers);
    return;
  }
  uint32_t lock = vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, openFileLock));
  vel::base::Lock(ctx, base, lock);
  uint32_t link = vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, openFiles));
  while (uint32_t at = kiln::memory::Load<uint32_t>(base, link)) {
    if (at == file) {
      kiln::memory::Store<uint32_t>(base, link, vel::mem::at<STDiskFile>(file)->next);
      break;
    }
    link = at + uint32_t(offsetof(STDiskFile, next));
  }
  vel::base::Unlock(ctx, base, lock);
  vel::guest::CallVirtual(ctx, base, file, vel::files::slot::kDelete, 1u);
}

// (cached file, offset u64): whether the block of the offset is in the
// cache copy: every block once complete, the blocks of the contiguous prefix,
// else the block's bitmap bit. Under the file's lock.
KILN_GUEST_FUNCTION(vel_STFile_FindRequest, 0) {
  uint32_t file = ctx.r3.u32;
  uint64_t offset = ctx.r4.u64;
  auto* c = vel::mem::at<STCachedFile>(file);
  if (c->blockCount == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t lock = file + uint32_t(offsetof(STCachedFile, lock));
  vel::base::Lock(ctx, base, lock);
  uint64_t block = offset / vel::files::kBlockBytes;
  bool cached = c->complete != 0 || block < uint32_t(c->prefix);
  if (!cached && block < uint32_t(c->blockCount) && c->bitmap != 0) {
    uint32_t word = kiln::memory::Load<uint32_t>(base, uint32_t(c->bitmap) + 4 * uint32_t(block / 32));
    cached = (word >> (block % 32)) & 1;
  }
  vel::base::Unlock(ctx, base, lock);
  ctx.r3.u64 = cached ? 1 : 0;
}

// (cached file, offset u64): false while caching is off; else whether the
// block holding the offset is cached.
KILN_GUEST_FUNCTION(vel_STFile_IsBlockCached, 0) {
  uint32_t file = ctx.r3.u32;
  uint64_t offset = ctx.r4.u64;
  auto* c = vel::mem::at<STCachedFile>(file);
  if (!c->cachingOn) {
    ctx.r3.u64 = 0;
    return;
  }
  uint64_t start = c->disk.file.compressed
                       ? vel::guest::Call<uint64_t>(&vel_STFile_MapPackagePos, ctx, base,
                                                    file + uint32_t(offsetof(STFile, reader)), offset)
                       : offset & ~uint64_t(vel::files::kBlockBytes - 1);
  ctx.r3.u64 = start == ~0ull ? 0 : (vel::guest::Call<uint32_t>(&vel_STFile_FindRequest, ctx, base, file, start) & 0xFF);
}
