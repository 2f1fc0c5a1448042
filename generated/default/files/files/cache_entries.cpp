// Cache index entries of cached files: a new entry from a file's bitmap, a
// file's bitmap restored from its entry, and the saver's copy of every
// cached file's new blocks into the index.
#include <algorithm>
#include <cstring>

#include "base/recursive_lock.h"
#include "files/files/files.h"
#include "kiln/guest_memory.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "vel/mem.h"
#include "xdk/support.h"

namespace {

using kiln::memory::Load;
using kiln::memory::Store;

STFileMgr* EntryMgr() { return vel::mem::at<STFileMgr>(vel::files::kFileMgr); }
uint32_t EntryIndexLock() { return vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, cacheIndexLock)); }
uint32_t EntryWords(uint32_t blocks) { return uint32_t((uint64_t(blocks) + 31) / 32); }

// The path of the file's cache copy, or 0 without one.
uint32_t EntryCopyName(uint32_t file) {
  uint32_t copy = vel::mem::at<STCachedFile>(file)->cacheFile;
  return copy ? copy + uint32_t(offsetof(STFile, name)) : 0;
}

// The index entry named like the text at name, or 0 (call under the index lock).
uint32_t EntryFind(uint8_t* base, uint32_t name) {
  auto* m = EntryMgr();
  uint32_t table = m->cacheIndex, count = m->cacheIndexCount;
  for (uint32_t k = 0; table != 0 && k < count; ++k) {
    uint32_t entry = Load<uint32_t>(base, table + 4 * k);
    if (entry != 0 && strncmp(reinterpret_cast<const char*>(base + entry), reinterpret_cast<const char*>(base + name),
                              vel::files::kPathBytes) == 0) {
      return entry;
    }
  }
  return 0;
}

// A zeroed block of the bitmap words of a block count (never empty).
uint32_t EntryBitmap(PPCContext& ctx, uint8_t* base, uint32_t blocks) {
  uint32_t bytes = 4 * EntryWords(blocks) + 4;
  uint32_t bits = vel::memory::Alloc(ctx, base, bytes, 16);
  if (bits) xdk::FillGuest(base, bits, 0, bytes);
  return bits;
}

void EntryCopyWords(uint8_t* base, uint32_t to, uint32_t from, uint32_t words) {
  if (to != 0 && from != 0) std::memmove(base + to, base + from, 4 * size_t(words));
}

}  // namespace

// (cached file): adds an index entry for the file's cache copy: its name,
// the source's last write time as signature, the block count and a copy of
// the bitmap, in the first empty slot or after the last one. With all 4096
// slots taken nothing is added.
KILN_GUEST_FUNCTION(vel_STFileMgr_NewCacheEntry, 0) {
  uint32_t file = ctx.r3.u32;
  auto* m = EntryMgr();
  auto* f = vel::mem::at<STCachedFile>(file);
  uint32_t name = EntryCopyName(file);
  if (m->cacheIndex == 0 || name == 0) return;
  uint32_t s = m->signatureLength, blocks = f->blockCount;
  uint32_t entry = vel::memory::Alloc(ctx, base, vel::files::kCacheEntrySize, 16);
  uint32_t signature = vel::memory::Alloc(ctx, base, s + 1, 16);
  uint32_t bits = EntryBitmap(ctx, base, blocks);
  if (entry == 0 || signature == 0 || bits == 0) return;
  xdk::FillGuest(base, entry, 0, vel::files::kCacheEntrySize);
  std::strncpy(reinterpret_cast<char*>(base + entry), reinterpret_cast<const char*>(base + name), 259);
  uint32_t date = vel::guest::CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kWriteDate);
  std::memcpy(base + signature, base + date, s);
  EntryCopyWords(base, bits, f->bitmap, EntryWords(blocks));
  Store<uint32_t>(base, entry + 260, blocks);
  Store<uint32_t>(base, entry + 264, bits);
  Store<uint32_t>(base, entry + 268, signature);
  vel::base::Lock(ctx, base, EntryIndexLock());
  uint32_t table = m->cacheIndex, count = m->cacheIndexCount, slot = 0;
  while (slot < count && Load<uint32_t>(base, table + 4 * slot) != 0) ++slot;
  if (slot < vel::files::kCacheIndexSlots) {
    Store<uint32_t>(base, table + 4 * slot, entry);
    if (slot == count) m->cacheIndexCount = count + 1;
    m->cacheIndexDirty = 1;
    entry = 0;
  }
  vel::base::Unlock(ctx, base, EntryIndexLock());
  if (entry != 0) {
    vel::memory::FreeUser(ctx, base, bits);
    vel::memory::FreeUser(ctx, base, signature);
    vel::memory::FreeUser(ctx, base, entry);
  }
}

// (cached file): once the cache copy is open, takes the file's bitmap from
// its index entry. An entry of another block count is resized (cleared when
// its word count changes); one whose signature differs from the source's
// last write time is cleared. The contiguous prefix of marked blocks and
// complete follow from the restored bitmap.
KILN_GUEST_FUNCTION(vel_STFileMgr_RestoreBitmap, 0) {
  uint32_t file = ctx.r3.u32;
  auto* m = EntryMgr();
  auto* f = vel::mem::at<STCachedFile>(file);
  uint32_t name = EntryCopyName(file);
  if (name == 0) return;
  uint32_t date = vel::guest::CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kWriteDate);
  uint32_t blocks = f->blockCount, words = EntryWords(blocks), s = m->signatureLength;
  vel::base::Lock(ctx, base, EntryIndexLock());
  uint32_t entry = EntryFind(base, name);
  if (entry == 0) {
    vel::base::Unlock(ctx, base, EntryIndexLock());
    return;
  }
  uint32_t old_blocks = Load<uint32_t>(base, entry + 260);
  if (old_blocks != blocks) {
    if (EntryWords(old_blocks) != words) {
      uint32_t bits = EntryBitmap(ctx, base, blocks);
      if (bits == 0) {
        vel::base::Unlock(ctx, base, EntryIndexLock());
        return;
      }
      vel::memory::FreeUser(ctx, base, Load<uint32_t>(base, entry + 264));
      Store<uint32_t>(base, entry + 264, bits);
    }
    Store<uint32_t>(base, entry + 260, blocks);
    m->cacheIndexDirty = 1;
  }
  uint32_t signature = Load<uint32_t>(base, entry + 268);
  if (signature != 0 && std::memcmp(base + signature, base + date, s) != 0) {
    std::memcpy(base + signature, base + date, s);
    xdk::FillGuest(base, Load<uint32_t>(base, entry + 264), 0, 4 * words);
    m->cacheIndexDirty = 1;
  }
  uint32_t entry_bits = Load<uint32_t>(base, entry + 264);
  uint32_t lock = file + uint32_t(offsetof(STCachedFile, lock));
  vel::base::Lock(ctx, base, lock);
  EntryCopyWords(base, f->bitmap, entry_bits, words);
  vel::base::Unlock(ctx, base, EntryIndexLock());
  uint32_t prefix = 0;
  for (uint32_t bits = f->bitmap; bits != 0 && prefix < blocks; ++prefix) {
    if ((Load<uint32_t>(base, bits + 4 * (prefix / 32)) >> (prefix % 32) & 1) == 0) break;
  }
  f->prefix = prefix;
  f->complete = prefix == blocks ? 1 : 0;
  vel::base::Unlock(ctx, base, lock);
}

// (): for every listed cached file with new blocks, copies its bitmap into
// its index entry (or adds one) and clears new blocks. Only the words both
// bitmaps hold are copied.
KILN_GUEST_FUNCTION(vel_STFileMgr_SaveBitmaps, 0) {
  auto* m = EntryMgr();
  uint32_t files_lock = vel::files::kFileMgr + uint32_t(offsetof(STFileMgr, openFileLock));
  vel::base::Lock(ctx, base, files_lock);
  for (uint32_t file = m->openFiles; file != 0; file = vel::mem::at<STDiskFile>(file)->next) {
    auto* f = vel::mem::at<STCachedFile>(file);
    if ((vel::guest::CallVirtual<uint32_t>(ctx, base, file, vel::files::slot::kIsCached) & 0xFF) == 0) continue;
    if (f->newBlocks == 0) continue;
    uint32_t name = EntryCopyName(file);
    vel::base::Lock(ctx, base, EntryIndexLock());
    uint32_t entry = name ? EntryFind(base, name) : 0;
    if (entry != 0) {
      uint32_t words = std::min(EntryWords(Load<uint32_t>(base, entry + 260)), EntryWords(f->blockCount));
      EntryCopyWords(base, Load<uint32_t>(base, entry + 264), f->bitmap, words);
      m->cacheIndexDirty = 1;
    }
    vel::base::Unlock(ctx, base, EntryIndexLock());
    if (entry == 0 && name != 0) vel::guest::Call(&vel_STFileMgr_NewCacheEntry, ctx, base, file);
    f->newBlocks = 0;
  }
  vel::base::Unlock(ctx, base, files_lock);
}
